// Shared pieces of the site dialog suites: the shared throwaway stack (real
// Apache, MariaDB and PHP), the panel's site manager and service controller
// over it, recorded message boxes, a stand-in desktop opener, and functions
// that act in real windows under Xvfb.
#pragma once

#include "bg/bg_worker.h"

#include "support/gui_driver.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class velSiteManager;
class velSvcController;
class wxCheckBox;
class wxDialog;
class wxTextCtrl;
class wxWindow;

struct RecordedBox {
    std::string message, caption;
    long style;
};

// The message boxes shown since the fixture began.
std::vector<RecordedBox>& Boxes();

// A wx assertion as a test failure (instead of a modal box that stalls).
void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg);

// Runs the GUI's queues until `done` holds; `seconds` only bounds a hang.
using gui::PumpUntil;
using gui::Settle;

// A text typed into a field: the control's value and its text event.
void Type(wxTextCtrl* field, const wxString& text);
// A check box ticked or unticked by the user: its value and its event.
void Tick(wxCheckBox* box, bool value);
// A button pressed: its event, as the control reports a click.
void Press(wxWindow* button);

// Calls `runModal`, which shows a dialog modally; once a modal dialog for
// which `isTarget` holds is up, `script` acts in it, and the dialog is ended
// with Cancel if the script left it open. `ran` tells whether it came up.
void RunInModal(const std::function<bool(wxWindow*)>& isTarget, const std::function<void(wxDialog&)>& script,
                const std::function<void()>& runModal, bool* ran = nullptr);

// The panel's objects over the shared stack, built afresh for each test, with
// message boxes recorded and wx assertions turned into failures.
class SiteEnv {
public:
    SiteEnv();
    ~SiteEnv();

    TestStack& Stack() { return *m_stack; }
    velSiteManager* Manager() { return m_mgr.get(); }
    velSvcController* Controller() { return m_ctl.get(); }
    int ApachePort() const;
    // What the desktop's opener was given, one first argument per line.
    std::vector<std::string> Opened(size_t expected) const;

    static const TempDir& Work(); // a folder that lives as long as the program

private:
    TestStack* m_stack;
    std::unique_ptr<velSiteManager> m_mgr;
    std::unique_ptr<velSvcController> m_ctl;
    velBgMessageBoxFunc m_previousBox;
    wxAssertHandler_t m_previousAssert;
};
