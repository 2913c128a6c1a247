#include "svc/svcctl.h"

#include "core/common.h"
#include "core/exceptions.h"
#include "core/log_file.h"
#include "svc/os_linux.h"

#include <wx/log.h>

wxDEFINE_EVENT(ccEVT_SVC_INFO, CCSvcInfoEvent);
wxDEFINE_EVENT(ccEVT_CTL_STATUS, CCCtlStatusEvent);
wxDEFINE_EVENT(ccEVT_CTL_ERROR, CCCtlErrorEvent);

velSvcController::velSvcController(velSvcControllerInternal* intCtl) : m_intCtl(intCtl)
{
    wxASSERT_MSG(intCtl != 0, "intCtl != 0");

    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR || GetThread()->Run() != wxTHREAD_NO_ERROR) {
        delete m_intCtl;
        m_intCtl = nullptr;
        CC_THROW(CCSvcCtlException, "velSvcController::velSvcController",
                 "Cannot start the service controller thread");
    }
    // The worker takes its first look at the request flags under their
    // lock, so nothing has to wait until it runs.
    m_intCtl->SetSubscriber(this);
    wxLogInfo("velSvcController started");
}

velSvcController::~velSvcController()
{
    if (m_intCtl)
        m_intCtl->SetSubscriber(nullptr);
    Terminate();
    delete m_intCtl;
}

void velSvcController::SetEventSink(wxEvtHandler* sink)
{
    wxMutexLocker lock(m_sinkMutex);
    m_eventSink.store(sink);
}

bool velSvcController::PerformOperation(int svcId, int op)
{
    wxLogMessage("velSvcController::PerformOperation() Service operation requested Op:'%s' SvcId:%d",
                 CCUtil::FourCCToString(uint32_t(op)), svcId);
    {
        wxMutexLocker lock(m_stateMutex);
        if (m_busy || m_terminating) {
            wxLogMessage("velSvcController::PerformOperation() Busy!");
            return false;
        }
        m_busy = true;
        m_queued = true;
        m_svcId = svcId;
        m_op = op;
        // The worker checks the flags under this mutex before it waits, so
        // the signal cannot be lost, and a caller never waits for an operation.
        m_requestCond.Signal();
    }
    return true;
}

bool velSvcController::ReserveRestart()
{
    wxMutexLocker lock(m_stateMutex);
    if (m_busy || m_terminating)
        return false;
    m_busy = true;
    m_syncRunning = true;
    return true;
}

void velSvcController::ReleaseRestart()
{
    wxMutexLocker lock(m_stateMutex);
    m_busy = false;
    m_syncRunning = false;
    m_syncDoneCond.Broadcast();
}

bool velSvcController::Restart(int svcId, bool reserved)
{
    if (!reserved && !ReserveRestart())
        return false;
    auto done = [this] { ReleaseRestart(); };
    try {
        WTPerformOperation(svcId, SVC_OP_RESTART, true);
    } catch (...) {
        done();
        throw;
    }
    done();
    return true;
}

int velSvcController::GetStatus(int svcId)
{
    return m_intCtl->GetStatus(svcId);
}

bool velSvcController::IsIdle()
{
    wxMutexLocker lock(m_stateMutex);
    return !m_busy;
}

bool velSvcController::Terminate()
{
    wxLogMessage("velSvcController terminate");
    {
        wxMutexLocker lock(m_stateMutex);
        if (m_terminating) {
            wxLogMessage("velSvcController is already termiating");
            return false;
        }
        m_terminating = true;
        // A Restart on another thread still uses the service access object,
        // which the destructor is about to delete.
        while (m_syncRunning)
            m_syncDoneCond.Wait();
        m_requestCond.Signal();
    }
    if (GetThread())
        GetThread()->Wait();
    wxLogMessage("velSvcController termiated successully");
    return true;
}

void velSvcController::OnSvcStatusChanged(int svcId, int status)
{
    // The watcher has noted what it reports; only the controller's own
    // events are told to it (PostInfo).
    CCSvcInfo info;
    info.svcId = svcId;
    info.status = status;
    PostEvent(CCSvcInfoEvent(info));
}

wxThread::ExitCode velSvcController::Entry()
{
    velLogThreadScope logScope; // lines written at once, in time order
    for (;;) {
        int svcId;
        int op;
        {
            // Wait on the flags rather than on the signal alone: a wake-up
            // without a request must not run the last operation again.
            wxMutexLocker lock(m_stateMutex);
            while (!m_terminating && !m_queued)
                m_requestCond.Wait();
            if (m_terminating)
                break;
            m_queued = false;
            svcId = m_svcId;
            op = m_op;
        }

        PostEvent(CCCtlStatusEvent(false));
        WTPerformOperation(svcId, op, false);

        {
            wxMutexLocker lock(m_stateMutex);
            if (m_terminating)
                break; // the controller is going away: no idle event
            m_busy = false;
        }
        PostEvent(CCCtlStatusEvent(true));
    }
    return static_cast<wxThread::ExitCode>(0);
}

bool velSvcController::WTPerformOperation(int svcId, int op, bool rethrow)
{
    // The watcher holds its reports until the operation has posted all it
    // posts, then reports whatever differs from that (a change to another
    // service made meanwhile, a server that died right after its start).
    CCSvcWatcher& watcher = m_intCtl->GetWatcher();
    watcher.Pause();
    struct Resumer {
        CCSvcWatcher& watcher;
        ~Resumer() { watcher.Resume(); }
    } resumer{watcher};
    try {
        for (int id = 0; id < SVC_COUNT; ++id) {
            if (svcId != SVC_ID_ALL && svcId != id)
                continue;
            switch (op) {
            case SVC_OP_GET_STATUS:
                PostInfo(id, m_intCtl->GetStatus(id));
                break;
            case SVC_OP_START:
                PostInfo(id, SVC_STATUS_STARTING);
                m_intCtl->Start(id);
                PostInfo(id, SVC_STATUS_RUNNING);
                break;
            case SVC_OP_STOP:
                PostInfo(id, SVC_STATUS_STOPPING);
                m_intCtl->Stop(id);
                PostInfo(id, SVC_STATUS_NOT_RUNNING);
                break;
            case SVC_OP_RESTART:
                if (m_intCtl->GetStatus(id) != SVC_STATUS_NOT_RUNNING) {
                    PostInfo(id, SVC_STATUS_STOPPING);
                    m_intCtl->Stop(id);
                    PostInfo(id, SVC_STATUS_NOT_RUNNING);
                }
                PostInfo(id, SVC_STATUS_STARTING);
                m_intCtl->Start(id);
                PostInfo(id, SVC_STATUS_RUNNING);
                break;
            default:
                wxFAIL_MSG_AT("false", __FILE__, __LINE__, "velSvcController::WTPerformOperation");
                break;
            }
        }
    } catch (const CCException& e) {
        // Correct whatever starting or stopping state the sink was last told.
        for (int id = 0; id < SVC_COUNT; ++id) {
            int status = SVC_STATUS_NA;
            try {
                status = m_intCtl->GetStatus(id);
            } catch (...) {
            }
            PostInfo(id, status);
        }
        PostEvent(CCCtlErrorEvent(1, e.GetMessage()));
        if (rethrow)
            throw;
        return false;
    }
    return true;
}

void velSvcController::PostInfo(int svcId, int status)
{
    m_intCtl->GetWatcher().Told(svcId, status);
    CCSvcInfo info;
    info.svcId = svcId;
    info.status = status;
    PostEvent(CCSvcInfoEvent(info));
}

void velSvcController::PostEvent(const wxEvent& event)
{
    // The lock lets SetEventSink(nullptr) wait for a post in flight, so the
    // old sink can be destroyed right after it.
    wxMutexLocker lock(m_sinkMutex);
    if (wxEvtHandler* sink = m_eventSink.load())
        sink->AddPendingEvent(event);
}
