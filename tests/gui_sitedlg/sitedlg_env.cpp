/*
 * Builds the environment a site dialog test runs in and offers helpers that act on its controls.
 * The constructor loads the shared stack's configuration, creates the site manager and service
 * controller from it and registers both as command targets; the destructor undoes this in reverse.
 * Links the program opens go through a script on PATH into a text file, which Opened() reads back.
 */
#include "sitedlg_env.h"

#include "cfg/cfg.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include "support/mariadb_server.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filefn.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace {

// The file the stand-in desktop opener appends its first argument to.
wxString OpenedFile()
{
    return SiteEnv::Work() / "opened.txt";
}

// Puts a desktop opener on PATH that records instead of opening.
void InstallOpener()
{
    // PATH belongs to the whole process, so it is extended once, however many SiteEnv objects are
    // built.
    static bool done = false;
    if (done)
        return;
    done = true;
    static TempDir bin;
    bin.WriteFile("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + OpenedFile().utf8_string() + "\"\n");
    wxChmod(bin / "xdg-open", 0755);
    wxString path;
    wxGetEnv("PATH", &path);
    // Placed in front so that this xdg-open is found before an installed one.
    wxSetEnv("PATH", bin.Path() + ":" + path);
}

} // namespace

void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
}

const std::vector<gui::Box>& Boxes()
{
    return gui::BoxRecorder::Active()->Boxes();
}

void ClearBoxes()
{
    gui::BoxRecorder::Active()->Clear();
}

void Type(wxTextCtrl* field, const wxString& text)
{
    ASSERT_NE(nullptr, field);
    field->SetValue(text); // sends the text event, as typing does
}

void Tick(wxCheckBox* box, bool value)
{
    // A failed ASSERT only leaves this function; the calling test runs on.
    ASSERT_NE(nullptr, box);
    box->SetValue(value);
    // wxCheckBox::SetValue sends no event, so the handlers are reached by sending one by hand.
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(value ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
}

const TempDir& SiteEnv::Work()
{
    static TempDir work;
    return work;
}

SiteEnv::SiteEnv() : m_stack(&TestStack::Shared())
{
    InstallOpener();
    // Lines left by an earlier test would otherwise count towards Opened().
    if (wxFileExists(OpenedFile()))
        wxRemoveFile(OpenedFile());
    m_previousAssert = wxSetAssertHandler(FailOnWxAssert);
    MariaDbServer::BindClientLibrary();
    velConfig::LoadFrom(m_stack->Dir());
    m_mgr.reset(velSiteManager::CreateFromConfig(velConfig::Inst()->GetStatic()));
    m_ctl = std::make_unique<velSvcController>(CreateSvcControllerInternal());
    velSetCommandTargets(m_mgr.get(), m_ctl.get());
}

SiteEnv::~SiteEnv()
{
    // The targets are raw pointers, so they are cleared before their objects are destroyed.
    velSetCommandTargets(nullptr, nullptr);
    m_ctl.reset();
    m_mgr.reset();
    velConfig::ResetForTesting();
    wxSetAssertHandler(m_previousAssert);
}

int SiteEnv::ApachePort() const
{
    return velConfig::Inst()->GetDynamic().services.apachePort;
}

std::vector<std::string> SiteEnv::Opened(size_t expected) const
{
    auto read = [] {
        std::vector<std::string> lines;
        if (!wxFileExists(OpenedFile()))
            return lines;
        const std::string text = TempDir::ReadFile(OpenedFile());
        size_t start = 0;
        // Text after the last newline is left out: "a\nb" gives only "a".
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    };
    // The opener runs detached: wait for its lines.
    PumpUntil([&] { return read().size() >= expected; }, 30);
    return read();
}
