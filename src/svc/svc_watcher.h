// CCSvcWatcher: notices services changing state without the panel's doing
// (started or stopped from outside, a server that died) and tells a
// subscriber. It polls the service manager every 200 ms on its own thread.
//
// It keeps, per service, the state the subscriber was last told: by the
// watcher's own reports, by the controller's events for its own operations
// (Told), and by status reads the window made itself (Observe). Whatever
// differs from that is reported: at the next poll, at once for a status
// read, and at the end of a pause for everything that changed meanwhile.
//
// Threads: the constructor and destructor run on the owner's thread;
// SetSubscriber, Pause, Resume, Told and Observe may be called from any
// thread and take the watcher's lock. The subscriber is called with that
// lock held, on the polling thread or on the thread of Resume or Observe: it
// must not call back into the watcher.
#pragma once

#include "platform/service_manager.h"
#include "svc/svc_types.h"

#include <wx/arrstr.h>
#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

// Owns one manager or service handle (possibly null) and closes it when it
// goes out of scope.
class ScopedSvcHandle {
public:
    explicit ScopedSvcHandle(velSvcHandle handle = nullptr) : m_handle(handle) {}
    ~ScopedSvcHandle() { velSvcClose(m_handle); }
    ScopedSvcHandle(const ScopedSvcHandle&) = delete;
    ScopedSvcHandle& operator=(const ScopedSvcHandle&) = delete;

    // Takes the handle once, right after the open call.
    void Set(velSvcHandle handle)
    {
        velSvcClose(m_handle);
        m_handle = handle;
    }
    velSvcHandle Get() const { return m_handle; }
    operator velSvcHandle() const { return m_handle; }

private:
    velSvcHandle m_handle;
};

// The watcher's record of one service.
struct WSvcInfo {
    // Last state seen (velSERVICE_*), or the one the subscriber was told
    // since; 0 while none was read.
    uint32_t m_state = 0;
    velSvcHandle m_handle = nullptr; // opened with query rights, null when it could not be
    int m_leftoversTried = 0;        // the leftover group last looked at
};

// Owns heap copies of its records; index i holds the service with id i.
class WSvcInfoArray {
public:
    WSvcInfoArray() = default;
    ~WSvcInfoArray() { Clear(); }
    WSvcInfoArray(const WSvcInfoArray&) = delete;
    WSvcInfoArray& operator=(const WSvcInfoArray&) = delete;

    void Add(const WSvcInfo& info) { m_items.push_back(new WSvcInfo(info)); }
    void RemoveAt(size_t uiIndex);
    void Clear();
    size_t size() const { return m_items.size(); }
    WSvcInfo& operator[](size_t index) { return *m_items[index]; }
    const WSvcInfo& operator[](size_t index) const { return *m_items[index]; }

private:
    std::vector<WSvcInfo*> m_items;
};

class CCSvcWatcher : public wxThreadHelper {
public:
    // Opens every named service of the registry folder for querying and
    // reads its state once; a service that cannot be opened keeps its index
    // and is never reported. The polling thread runs from here on.
    CCSvcWatcher(const wxString& registryDir, const wxArrayString& names,
                 ISvcStatusChangeSubscriber* subscriber);
    // Stops and joins the thread, then closes the handles.
    ~CCSvcWatcher() override;

    // After it returns, the old subscriber is never called again.
    void SetSubscriber(ISvcStatusChangeSubscriber* subscriber);
    // A cycle running when Pause is called has ended when it returns. Pauses
    // nest: polling resumes with the last Resume.
    void Pause();
    // The last Resume reports, before polling goes on, every service whose
    // state differs from what the subscriber was last told.
    void Resume();
    // The subscriber was told `status` (SVC_STATUS_*) for `svcId` by someone
    // else (the controller's own events).
    void Told(int svcId, int status);
    // Someone read the service in `state` (velSERVICE_*) and shows it: when
    // that differs from what the subscriber was told, it is reported now.
    // Nothing happens while paused.
    void Observe(int svcId, uint32_t state);

    // The mapping of manager states to status codes; SVC_STATUS_NA for the
    // states that are not reported.
    static int MapState(uint32_t state);

    // Polling cycles that looked at the services so far (paused ones do not
    // count). Lets a caller wait until the watcher has seen what is there
    // now: a cycle that ends two counts later began after the call.
    uint64_t GetPollCount();
    // Waits until GetPollCount() reaches `count`; false after `timeoutMs`.
    bool WaitForPollCount(uint64_t count, int timeoutMs);

protected:
    wxThread::ExitCode Entry() override;

private:
    // With m_mutex held: `state` read for service `index` now.
    void Update(size_t index, uint32_t state);
    // With m_mutex held: a stopped service whose crashed server left its
    // group holding the port has those processes ended (once per group).
    void EndLeftovers(size_t index, int leftoverGroup);
    // With m_mutex held: one look at every service.
    void PollAll();

    wxMutex m_mutex;
    WSvcInfoArray m_infos;
    ScopedSvcHandle m_scm;
    wxArrayString m_names;
    std::atomic<bool> m_stop;
    // Ends the pause between two cycles at once when the watcher goes, so
    // that its owner does not wait out a whole interval.
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    int m_pauses = 0;
    ISvcStatusChangeSubscriber* m_subscriber;
    uint64_t m_pollCount = 0;      // guarded by m_mutex
    wxCondition m_polled{m_mutex}; // signalled after every counted cycle
};
