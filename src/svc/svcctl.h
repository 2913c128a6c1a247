// velSvcController: the one object through which the program starts, stops,
// restarts and queries the stack's two services.
//
// A worker thread carries out one queued operation at a time; everything it
// does is reported as events posted to one event sink (the main window):
//   ccEVT_CTL_STATUS  not idle when the worker begins a queued operation,
//                     idle when it is done and accepts the next one;
//   ccEVT_SVC_INFO    a service's new status (also for changes the watcher
//                     sees from outside the program);
//   ccEVT_CTL_ERROR   an operation failed (after both services' real status).
//
// Threads: construction, destruction, SetEventSink, PerformOperation and its
// wrappers belong to the GUI thread. Restart and GetStatus may be called from
// any thread (they block for the service transition). Events are queued with
// AddPendingEvent and handled on the sink's thread in posting order.
// Ownership: the controller owns the service access object it is given.
#pragma once

#include "svc/svc_types.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>

class velSvcControllerInternal;

// Operation codes: four characters, like the status codes.
constexpr int SVC_OP_START = velFourCC('s', 't', 'r', 't');
constexpr int SVC_OP_STOP = velFourCC('s', 't', 'o', 'p');
constexpr int SVC_OP_GET_STATUS = velFourCC('g', 'e', 't', 'S');
constexpr int SVC_OP_RESTART = velFourCC('r', 's', 't', 'r');

// ---- events ------------------------------------------------------------------
// Plain wxEvent subclasses with id 0 (wxNotifyEvent would need the GUI
// library); nothing vetoes them and they do not propagate to parent windows.

struct CCSvcInfo {
    int svcId = SVC_ID_NONE;
    int status = SVC_STATUS_NA;
};

class CCSvcInfoEvent;
class CCCtlStatusEvent;
class CCCtlErrorEvent;

wxDECLARE_EVENT(ccEVT_SVC_INFO, CCSvcInfoEvent);
wxDECLARE_EVENT(ccEVT_CTL_STATUS, CCCtlStatusEvent);
wxDECLARE_EVENT(ccEVT_CTL_ERROR, CCCtlErrorEvent);

// Service `svcId` now has `status`.
class CCSvcInfoEvent : public wxEvent {
public:
    explicit CCSvcInfoEvent(const CCSvcInfo& info = CCSvcInfo()) : wxEvent(0, ccEVT_SVC_INFO), m_info(info) {}
    wxEvent* Clone() const override { return new CCSvcInfoEvent(*this); }

    const CCSvcInfo& GetInfo() const { return m_info; }

private:
    CCSvcInfo m_info;
};

// False: the worker has begun a queued operation; true: it has finished it.
class CCCtlStatusEvent : public wxEvent {
public:
    explicit CCCtlStatusEvent(bool idle = true) : wxEvent(0, ccEVT_CTL_STATUS), m_idle(idle) {}
    wxEvent* Clone() const override { return new CCCtlStatusEvent(*this); }

    bool IsIdle() const { return m_idle; }

private:
    bool m_idle;
};

// An operation failed; the code is always 1, the message is the exception's.
class CCCtlErrorEvent : public wxEvent {
public:
    explicit CCCtlErrorEvent(int code = 1, const wxString& message = wxString())
        : wxEvent(0, ccEVT_CTL_ERROR), m_code(code), m_message(message)
    {
    }
    wxEvent* Clone() const override { return new CCCtlErrorEvent(*this); }

    int GetCode() const { return m_code; }
    const wxString& GetMessage() const { return m_message; }

private:
    int m_code;
    wxString m_message;
};

typedef void (wxEvtHandler::*CCSvcInfoEventFunction)(CCSvcInfoEvent&);
typedef void (wxEvtHandler::*CCCtlStatusEventFunction)(CCCtlStatusEvent&);
typedef void (wxEvtHandler::*CCCtlErrorEventFunction)(CCCtlErrorEvent&);

// Entries for static event tables.
#define EVT_SVC_INFO(fn) wx__DECLARE_EVT0(ccEVT_SVC_INFO, wxEVENT_HANDLER_CAST(CCSvcInfoEventFunction, fn))
#define EVT_CTL_STATUS(fn)                                                                                   \
    wx__DECLARE_EVT0(ccEVT_CTL_STATUS, wxEVENT_HANDLER_CAST(CCCtlStatusEventFunction, fn))
#define EVT_CTL_ERROR(fn) wx__DECLARE_EVT0(ccEVT_CTL_ERROR, wxEVENT_HANDLER_CAST(CCCtlErrorEventFunction, fn))

// ---- the controller ------------------------------------------------------------

class velSvcController : public wxThreadHelper, public ISvcStatusChangeSubscriber {
public:
    // Takes ownership of intCtl, starts the worker and returns once it waits
    // for work, so that no request can be lost. Throws CCSvcCtlException (and
    // deletes intCtl) when the worker thread cannot be started.
    explicit velSvcController(velSvcControllerInternal* intCtl);
    // Waits for a running operation (queued or synchronous) to end, then
    // deletes the service access object.
    ~velSvcController() override;

    velSvcController(const velSvcController&) = delete;
    velSvcController& operator=(const velSvcController&) = delete;

    // Receiver of all events; null drops them. Once it returns, no event is
    // being handed to the previous sink any more, so that sink may go away.
    void SetEventSink(wxEvtHandler* sink);

    // Queue one operation for a service id or SVC_ID_ALL. False (and nothing
    // queued) while another operation is queued or running, or after
    // Terminate. The outcome arrives only as events.
    bool Start(int svcId) { return PerformOperation(svcId, SVC_OP_START); }
    bool Stop(int svcId) { return PerformOperation(svcId, SVC_OP_STOP); }
    bool RefreshStatus(int svcId) { return PerformOperation(svcId, SVC_OP_GET_STATUS); }
    bool PerformOperation(int svcId, int op);

    // Synchronous restart on the caller's thread: a running service is
    // stopped first. Posts the service events but no idle/not-idle events.
    // False when busy; a failure is posted as an error event and rethrown.
    // `reserved`: runs on the reservation ReserveRestart made (no busy check).
    bool Restart(int svcId, bool reserved = false);

    // Holds the controller for a Restart that a thread about to start will
    // run: from now on it reports busy and Terminate waits for that Restart,
    // so the thread never outlives the controller. False (nothing held)
    // when busy or terminating. ReleaseRestart gives the hold back when the
    // thread could not be started.
    bool ReserveRestart();
    void ReleaseRestart();

    // Synchronous status query, no busy check; service errors are thrown.
    int GetStatus(int svcId);

    bool IsIdle();

    // Stops the worker after the operation under way; false when it was
    // already called. Requests are refused from then on.
    bool Terminate();

    // Watcher thread: a change made outside the program.
    void OnSvcStatusChanged(int svcId, int status) override;

protected:
    wxThread::ExitCode Entry() override;

private:
    bool WTPerformOperation(int svcId, int op, bool rethrow);
    void PostEvent(const wxEvent& event);
    void PostInfo(int svcId, int status);

    int m_svcId = SVC_ID_NONE;
    int m_op = SVC_OP_GET_STATUS;
    bool m_busy = false;
    bool m_terminating = false;
    bool m_queued = false;      // an operation waits for the worker to pick it up
    bool m_syncRunning = false; // a Restart runs on another thread
    velSvcControllerInternal* m_intCtl;

    wxMutex m_stateMutex; // guards the flags above, m_svcId and m_op
    wxCondition m_syncDoneCond{m_stateMutex};
    wxCondition m_requestCond{m_stateMutex}; // a request or termination is pending

    std::atomic<wxEvtHandler*> m_eventSink{nullptr};
    wxMutex m_sinkMutex; // held while an event is handed to the sink
};
