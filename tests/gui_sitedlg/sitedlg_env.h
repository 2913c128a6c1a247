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

// The message boxes shown since the fixture began.
const std::vector<gui::Box>& Boxes();
void ClearBoxes();

// A wx assertion as a test failure (instead of a modal box that stalls).
void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg);

using gui::PumpUntil;
using gui::Press;
using gui::RunInModal;
using gui::Settle;

// A text typed into a field: the control's value and its text event.
void Type(wxTextCtrl* field, const wxString& text);
// A check box ticked or unticked by the user: its value and its event.
void Tick(wxCheckBox* box, bool value);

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
    gui::BoxRecorder m_boxes;
    wxAssertHandler_t m_previousAssert;
};
