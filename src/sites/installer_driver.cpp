#include "sites/installer_driver.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "platform/pipe_io.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"

#include <wx/log.h>

namespace {

// The script's output is read this often while it runs.
const int READ_INTERVAL_MS = 50;
const wxChar* const PROFILE = wxS("velora");
// The same mask as the SQL trace uses for a hidden value.
const wxChar* const PASSWORD_MASK = wxS("**********");

wxString Base64Utf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return CCUtil::Base64Encode(utf8.data(), utf8.length());
}

// The output's lines one after the other, without separators.
wxString JoinedLines(const std::string& bytes)
{
    wxString lines;
    CCUtil::AppendOutputLines(bytes, lines);
    lines.Replace("\n", wxString());
    return lines;
}

} // namespace

wxBEGIN_EVENT_TABLE(velDrupalWebInstallDriver, wxEvtHandler)
    EVT_TIMER(wxID_ANY, velDrupalWebInstallDriver::OnTimer)
wxEND_EVENT_TABLE()

velDrupalWebInstallDriver::velDrupalWebInstallDriver(const wxString& phpExePath, const wxString& scriptPath,
                                                     const wxString& siteName, const wxString& userName,
                                                     const wxString& password, const wxString& email,
                                                     const wxString& baseUrl, wxEvtHandler* handler)
    : m_phpExePath(phpExePath), m_scriptPath(scriptPath), m_siteName(siteName), m_userName(userName),
      m_password(password), m_email(email), m_baseUrl(baseUrl), m_handler(handler), m_timer(this)
{
}

std::vector<wxString> velDrupalWebInstallDriver::GetArguments() const
{
    // The password itself goes to the script's standard input (see Launch).
    return {m_phpExePath,
            m_scriptPath,
            "finishinst",
            "--profile=" + Base64Utf8(PROFILE),
            "--site_name=" + Base64Utf8(m_siteName),
            "--username=" + Base64Utf8(m_userName),
            "--password=-",
            "--email=" + Base64Utf8(m_email),
            "--baseurl=" + Base64Utf8(m_baseUrl)};
}

wxString velDrupalWebInstallDriver::GetReadableCommandLine() const
{
    wxString command;
    command << "\"" << m_phpExePath << "\" \"" << m_scriptPath << "\" finishinst";
    command << " --profile=" << PROFILE;
    command << " --site_name=" << m_siteName;
    command << " --username=" << m_userName;
    command << " --password=" << PASSWORD_MASK;
    command << " --email=" << m_email;
    command << " --baseurl=" << m_baseUrl;
    return command;
}

void velDrupalWebInstallDriver::Launch()
{
    wxLogMessage("velDrupalWebInstallDriver launched");
    wxLogMessage("%s", GetReadableCommandLine());
    velExec::Options options;
    options.pipeInput = true;
    int error = 0;
    if (!m_script.Start(GetArguments(), options, error)) {
        Finish(velSITE_EVT_FAILED, "Cannot execute PHP");
        return;
    }
    // A command line can be read by every user of the machine: the password
    // (or the carried-over hash) travels through the script's standard input.
    // One short line, far below what the pipe holds, so the write never
    // waits; a script that has already ended (and closed its end) costs no
    // SIGPIPE.
    const std::string line = GetPasswordInput();
    velPipeIO::WriteSome(m_script.InputFd(), line.data(), line.size());
    m_script.CloseInput();
    m_timer.Start(READ_INTERVAL_MS);
}

std::string velDrupalWebInstallDriver::GetPasswordInput() const
{
    return std::string(Base64Utf8(m_password).utf8_str()) + "\n";
}

void velDrupalWebInstallDriver::OnTimer(wxTimerEvent& /*event*/)
{
    ReadOutput();
    int status = 0;
    if (m_script.Wait(0, status))
        ReportEnd(status); // deletes this
}

void velDrupalWebInstallDriver::ReadOutput()
{
    if (m_script.OutputFd() >= 0)
        velPipeIO::ReadAvailable(m_script.OutputFd(), m_out);
    if (m_script.ErrorFd() >= 0)
        velPipeIO::ReadAvailable(m_script.ErrorFd(), m_err);
}

void velDrupalWebInstallDriver::ReportEnd(int status)
{
    m_timer.Stop();
    ReadOutput(); // what the script wrote last
    if (status != 0)
        Finish(velSITE_EVT_FAILED, wxString::Format("Cannot execute command. (%d)\nSTDOUT: %s\nSTDERR: %s",
                                                    status, JoinedLines(m_out), JoinedLines(m_err)));
    else
        Finish(velSITE_EVT_INSTALLED, wxString());
}

void velDrupalWebInstallDriver::Finish(int code, const wxString& message)
{
    if (m_handler)
        wxQueueEvent(m_handler, new velSiteManagerEvent(code, message, velSITE_OP_CREATE));
    delete this;
}

// ---- the site manager's part -------------------------------------------------

void velSiteManager::RunWebInstaller(const velSiteWInfo& info, wxEvtHandler* handler)
{
    velSiteInfo si;
    GetSiteByHost(info.host, &si);
    const int port = velConfig::Inst()->GetDynamic().services.apachePort;
    const wxString baseUrl = wxString::Format("http://%s:%d/%s/", info.host, port, si.urlPath);
    (new velDrupalWebInstallDriver(m_phpExePath, m_setupScriptPath, info.siteName, info.username,
                                   info.password, info.email, baseUrl, handler))
        ->Launch();
}
