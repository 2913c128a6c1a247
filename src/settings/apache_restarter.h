// velApacheRestarter: restarts Apache after a site change, off the GUI
// thread, and reports the outcome to the sites page as a
// velSiteManagerEvent (velSITE_EVT_APACHE_RESTARTED, or velSITE_EVT_FAILED
// with "Apache failed to restart" when the controller is busy with another
// operation, or with the controller's message when the restart failed).
//
// A detached thread: it deletes itself once its body returns. Start it with
// Launch() on the GUI thread, which first holds the controller for the
// restart (velSvcController::ReserveRestart): from then on the controller
// reports busy and its Terminate waits for the restart, so a panel that
// quits meanwhile waits too instead of deleting the controller under the
// thread. The event reaches the handler on the GUI thread, and only while
// the handler still exists: a page closed in the meantime misses it
// instead of receiving it after its end.
#pragma once

#include <wx/thread.h>

class velSvcController;
class wxEvtHandler;
template <class T> class wxWeakRef;

class velApacheRestarter : public wxThread {
public:
    // `apachePort` is the configured port, kept for the record; the restart
    // needs none. `origin` is velSITE_OP_CREATE or velSITE_OP_EDIT and goes
    // into the event. The controller must outlive the thread (the
    // application destroys it only after waiting for its synchronous work).
    velApacheRestarter(velSvcController* svcController, wxEvtHandler* handler, int apachePort, int origin);
    ~velApacheRestarter() override;

    // Holds the controller and runs the thread; false (and the thread
    // deleted) when the thread cannot start. A busy controller is no
    // failure here: the thread then reports "Apache failed to restart".
    // After true the object is the thread's own.
    static bool Launch(velApacheRestarter* thread);

    int GetApachePort() const { return m_apachePort; }
    int GetOrigin() const { return m_origin; }

protected:
    ExitCode Entry() override;

private:
    // Hands the outcome to the GUI thread, where the handler is looked up.
    void Post(int code, const wxString& message);

    velSvcController* m_svcController;
    // Made on the GUI thread; Post hands it over to the GUI thread, which
    // reads and deletes it there.
    wxWeakRef<wxEvtHandler>* m_handler;
    int m_apachePort;
    int m_origin;
    bool m_reserved = false; // the controller is held for this restart
};
