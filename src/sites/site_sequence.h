// velSiteChangeSequence: what follows a site change once the command has
// returned, driven by the outcomes that arrive as velSiteManagerEvent:
//
//   Apache restarted after a creation -> the CMS installer runs
//   installed -> the administrator gets the latest created site's password
//                (unless the user chose custom details) -> the site becomes
//                the latest created one -> done
//   Apache restarted after an edit or a delete -> done
//   any failure -> failed, with its message
//
// The sites page starts one for each change it waits for and shows its end;
// the steps need no window. GUI thread only (the installer reports there).
// The site manager is not owned and must outlive the sequence.
#pragma once

#include "sites/site_mgr.h"

#include <wx/string.h>

class velSiteManagerEvent;
class wxEvtHandler;

class velSiteChangeSequence {
public:
    enum State {
        IDLE,    // nothing started, or the last one has ended and was taken
        WAITING, // a step runs; its outcome is still to come
        DONE,
        FAILED,
    };

    explicit velSiteChangeSequence(velSiteManager* mgr) : m_mgr(mgr) {}

    // A creation: `info` is the new site's account (with the carried-over
    // password hash unless custom). Waits for the restart.
    void StartCreate(const velSiteWInfo& info);
    // An edit or a delete: waits for the restart.
    void StartChange();

    // Takes one outcome. A step this starts (the installer) reports to
    // `handler`. Answers the state after it; an exception of a step ends
    // the sequence as FAILED with its message.
    State Handle(const velSiteManagerEvent& event, wxEvtHandler* handler);

    State GetState() const { return m_state; }
    const wxString& GetMessage() const { return m_message; }
    const velSiteWInfo& GetSiteWInfo() const { return m_info; }

private:
    State Fail(const wxString& message);

    velSiteManager* m_mgr;
    velSiteWInfo m_info;
    State m_state = IDLE;
    wxString m_message;
};
