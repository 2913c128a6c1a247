#include "svc/svc_watcher.h"

#include "core/log_file.h"

#include <wx/debug.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <chrono>

namespace {
constexpr int POLL_INTERVAL_MS = 200;
}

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
    : m_stop(false), m_paused(false), m_subscriber(subscriber)
{
    m_scm.Set(velSvcOpenManager(registryDir, velSC_MANAGER_CONNECT));
    if (m_scm) {
        for (const wxString& name : names) {
            WSvcInfo info;
            info.m_handle = velSvcOpen(m_scm, name, velSERVICE_QUERY_STATUS);
            velSvcStatus status;
            if (info.m_handle && velSvcQueryStatus(info.m_handle, status))
                info.m_state = status.state;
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
    m_stop = true;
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
    m_paused = true;
}

void CCSvcWatcher::Resume()
{
    wxMutexLocker lock(m_mutex);
    m_paused = false;
    for (size_t i = 0; i < m_infos.size(); ++i) {
        velSvcStatus status;
        if (m_infos[i].m_handle && velSvcQueryStatus(m_infos[i].m_handle, status))
            m_infos[i].m_state = status.state;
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
            if (!m_paused) {
                for (size_t i = 0; i < m_infos.size(); ++i) {
                    WSvcInfo& info = m_infos[i];
                    velSvcStatus status;
                    if (!info.m_handle || !velSvcQueryStatus(info.m_handle, status) ||
                        status.state == info.m_state)
                        continue;
                    wxLogInfo("CCSvcWatcher: Status change detected. id:%d %d -> %d\n", int(i),
                              int(info.m_state), int(status.state));
                    if (m_subscriber) {
                        const int code = MapState(status.state);
                        if (code != SVC_STATUS_NA)
                            m_subscriber->OnSvcStatusChanged(int(i), code);
                    }
                    info.m_state = status.state;
                }
                ++m_pollCount;
                m_polled.Broadcast();
            }
        }
        wxMilliSleep(POLL_INTERVAL_MS);
    }
    return static_cast<wxThread::ExitCode>(nullptr);
}
