/*
 * Polls the services on a thread of its own and passes state differences to a subscriber. PollAll
 * reads each state and hands it to Update, which compares it with the recorded m_state, reports it
 * and stores it; Told overwrites that record without a report, so a change announced elsewhere is
 * not announced twice. m_mutex covers the records, the subscriber and the pause and cycle counts,
 * while m_sleepMutex serves only the wait between cycles. The constructor fills the records before
 * the thread starts, and the destructor frees them after the join.
 */
#include "svc/svc_watcher.h"

#include "core/log_file.h"

#include <wx/debug.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <chrono>

namespace {
constexpr int POLL_INTERVAL_MS = 200;
}

// Records behind uiIndex move down by one, so their index no longer equals their service id.
void WSvcInfoArray::RemoveAt(size_t uiIndex)
{
    wxCHECK_RET(uiIndex < size(), "bad index in WSvcInfoArray::RemoveAt()");
    delete m_items[uiIndex];
    m_items.erase(m_items.begin() + uiIndex);
}

void WSvcInfoArray::Clear()
{
    for (WSvcInfo* info : m_items)
        delete info;
    m_items.clear();
}

CCSvcWatcher::CCSvcWatcher(const wxString& registryDir, const wxArrayString& names,
                           ISvcStatusChangeSubscriber* subscriber)
    : m_names(names), m_stop(false), m_subscriber(subscriber)
{
    m_scm.Set(velSvcOpenManager(registryDir, velSC_MANAGER_CONNECT));
    if (m_scm) {
        for (const wxString& name : names) {
            WSvcInfo info;
            info.m_handle = velSvcOpen(m_scm, name, velSERVICE_QUERY_STATUS);
            velSvcStatus status;
            // A failed read leaves m_state at 0, so the first successful poll counts as a change.
            if (info.m_handle && velSvcQueryStatus(info.m_handle, status))
                info.m_state = status.state;
            // Added even without a handle, since a skipped entry would shift the ids of the
            // services after it.
            m_infos.Add(info);
        }
    }
    if (CreateThread(wxTHREAD_JOINABLE) == wxTHREAD_NO_ERROR)
        GetThread()->Run();
    else
        wxLogError("CCSvcWatcher: cannot create the polling thread");
}

CCSvcWatcher::~CCSvcWatcher()
{
    {
        // Without this lock the flag could be set between the thread's check and its wait; the
        // wake-up would be lost and the join would last a whole interval.
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (GetThread())
        GetThread()->Wait();
    for (size_t i = 0; i < m_infos.size(); ++i) {
        velSvcClose(m_infos[i].m_handle);
        m_infos[i].m_handle = nullptr;
    }
    m_infos.Clear();
}

void CCSvcWatcher::SetSubscriber(ISvcStatusChangeSubscriber* subscriber)
{
    wxMutexLocker lock(m_mutex);
    m_subscriber = subscriber;
}

void CCSvcWatcher::Pause()
{
    wxMutexLocker lock(m_mutex);
    ++m_pauses;
}

void CCSvcWatcher::Resume()
{
    wxMutexLocker lock(m_mutex);
    wxCHECK_RET(m_pauses > 0, "CCSvcWatcher::Resume() without Pause()");
    // Looks under the same lock, before the polling thread can. If Told recorded running during
    // the pause and the server has died since, this reports the stop.
    if (--m_pauses == 0)
        PollAll();
}

namespace {

// The state that a status code told to the subscriber stands for.
uint32_t StateOf(int status)
{
    switch (status) {
    case SVC_STATUS_RUNNING:
        return velSERVICE_RUNNING;
    case SVC_STATUS_STARTING:
        return velSERVICE_START_PENDING;
    case SVC_STATUS_STOPPING:
        return velSERVICE_STOP_PENDING;
    case SVC_STATUS_NOT_RUNNING:
        return velSERVICE_STOPPED;
    default:
        return 0; // unknown: whatever is read next differs
    }
}

} // namespace

void CCSvcWatcher::Told(int svcId, int status)
{
    wxMutexLocker lock(m_mutex);
    // The sign is tested before the cast, which would turn -1 (SVC_ID_ALL) into a huge index.
    if (svcId >= 0 && size_t(svcId) < m_infos.size())
        m_infos[size_t(svcId)].m_state = StateOf(status);
}

void CCSvcWatcher::Observe(int svcId, uint32_t state)
{
    wxMutexLocker lock(m_mutex);
    if (m_pauses == 0 && svcId >= 0 && size_t(svcId) < m_infos.size())
        Update(size_t(svcId), state);
}

void CCSvcWatcher::Update(size_t index, uint32_t state)
{
    WSvcInfo& info = m_infos[index];
    if (state == info.m_state)
        return;
    wxLogInfo("CCSvcWatcher: Status change detected. id:%d %d -> %d\n", int(index), int(info.m_state),
              int(state));
    if (m_subscriber) {
        const int code = MapState(state);
        // States without a code are stored but not reported: running, paused, running reports
        // running a second time.
        if (code != SVC_STATUS_NA)
            m_subscriber->OnSvcStatusChanged(int(index), code);
    }
    info.m_state = state;
}

void CCSvcWatcher::EndLeftovers(size_t index, int leftoverGroup)
{
    WSvcInfo& info = m_infos[index];
    if (leftoverGroup == info.m_leftoversTried)
        return;
    // Noted before the attempt, so a failure is not repeated at every poll.
    info.m_leftoversTried = leftoverGroup;
    // Ending them needs the right to stop the service; without it they stay
    // for the user's next start or stop.
    ScopedSvcHandle service(velSvcOpen(m_scm, m_names[index], velSERVICE_QUERY_STATUS | velSERVICE_STOP));
    std::vector<velSvcEndedProcess> ended;
    if (!service || !velSvcEndLeftovers(service, ended))
        return;
    // Named as they were: once ended, their numbers tell nothing more.
    wxString names;
    for (const velSvcEndedProcess& process : ended)
        names += wxString::Format("%s%s (PID %d)", names.empty() ? "" : ", ", process.name, process.pid);
    wxLogMessage("CCSvcWatcher: '%s' crashed and left processes of its group holding its port; ended %s",
                 m_names[index], names);
}

void CCSvcWatcher::PollAll()
{
    for (size_t i = 0; i < m_infos.size(); ++i) {
        velSvcStatus status;
        // A failed query keeps the last state, and the next cycle tries again.
        if (!m_infos[i].m_handle || !velSvcQueryStatus(m_infos[i].m_handle, status))
            continue;
        Update(i, status.state);
        if (status.leftoverGroup > 0)
            EndLeftovers(i, status.leftoverGroup);
    }
}

int CCSvcWatcher::MapState(uint32_t state)
{
    switch (state) {
    case velSERVICE_RUNNING:
        return SVC_STATUS_RUNNING;
    case velSERVICE_START_PENDING:
        return SVC_STATUS_STARTING;
    case velSERVICE_STOP_PENDING:
        return SVC_STATUS_STOPPING;
    case velSERVICE_STOPPED:
        return SVC_STATUS_NOT_RUNNING;
    default:
        return SVC_STATUS_NA; // paused and the pause or continue pending states
    }
}

uint64_t CCSvcWatcher::GetPollCount()
{
    wxMutexLocker lock(m_mutex);
    return m_pollCount;
}

bool CCSvcWatcher::WaitForPollCount(uint64_t count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    wxMutexLocker lock(m_mutex);
    // Checked again after each wake-up, because one broadcast may not reach the wanted count.
    // While paused the count stands still, so this can time out.
    while (m_pollCount < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        m_polled.WaitTimeout(static_cast<unsigned long>(left));
    }
    return true;
}

wxThread::ExitCode CCSvcWatcher::Entry()
{
    velLogThreadScope logScope; // lines written at once, in time order
    while (!m_stop) {
        {
            wxMutexLocker lock(m_mutex);
            if (m_pauses == 0) {
                PollAll();
                ++m_pollCount;
                m_polled.Broadcast();
            }
        }
        // m_mutex is already released here, so Pause, Told and Observe need not wait out the
        // interval.
        std::unique_lock<std::mutex> lock(m_sleepMutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(POLL_INTERVAL_MS), [this] { return m_stop.load(); });
    }
    return static_cast<wxThread::ExitCode>(nullptr);
}
