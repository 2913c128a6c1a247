// Where the single-instance guard of the panel keeps its lock and where its
// IPC service listens (both in the user's private runtime folder, never in
// the home folder), and the lock itself.
//
// The path functions are plain arithmetic and one chmod; any thread may call
// them. An InstanceLock belongs to the thread that made it (the GUI thread).
#pragma once

#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace velPlatform {

// $XDG_RUNTIME_DIR/<instanceName>, or /tmp/<instanceName>-<uid> when that
// variable is unset or empty.
wxString IpcSocketPath(const wxString& instanceName);

// The lock file of the single-instance guard, beside the socket with the same
// fallback: $XDG_RUNTIME_DIR/<instanceName>.lock, or
// /tmp/<instanceName>-<uid>.lock.
wxString InstanceLockPath(const wxString& instanceName);

// Lets only the owner connect to the socket file. Returns false on failure.
bool RestrictToOwner(const wxString& path);

// The lock that lets one panel of an executable run. It is an advisory lock
// (flock) on the lock file, which the kernel drops when its holder ends, also
// by kill -9 and before the holder is reaped: a dead or zombie panel never
// holds it, and a PID that another program reuses later means nothing. The
// file also records who holds it ("<pid> <start time>"), so that a second
// start can tell a live panel of the same executable from anything else and
// name its PID.
class InstanceLock {
public:
    enum class State {
        Owned,    // this process holds the lock
        Held,     // a live panel of the same executable holds it: HolderPid()
        Unusable, // the file cannot serve as a lock: Problem() says why
    };

    InstanceLock() = default;
    // Releases the lock and, when it still names this process's file,
    // removes it.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock at `path` for the executable `exePath` (canonical).
    // The file must be a regular file of the caller's with mode 0600 (it is
    // made so when missing); anything else at `path` (another owner or mode,
    // a folder, a symbolic link) is Unusable and left as it is. A lock held
    // by something that is not a live panel of `exePath` (a program that
    // took it, or one that inherited it from a panel that ended) is broken:
    // the file is replaced and the lock taken.
    State Acquire(const wxString& path, const wxString& exePath);

    int HolderPid() const { return m_holderPid; }
    const wxString& Problem() const { return m_problem; }

    // Whether `pid` is a live process (neither zombie nor gone) started at
    // `startTime` (clock ticks after boot) from the executable `exePath`; a
    // file replaced since it started ("<path> (deleted)") still counts.
    static bool IsLiveInstance(int pid, uint64_t startTime, const wxString& exePath);

private:
    int m_fd = -1;
    wxString m_path;
    int m_holderPid = 0;
    wxString m_problem;
};

// Bounds a blocking exchange over sockets the caller cannot give a timeout
// (wxWidgets' IPC client waits ten minutes for a peer that took the
// connection and never answers). While the object lives, a watchdog thread
// waits `ms`; when that time is up, every socket that the process opened
// since the object was made is shut down, so that a read or write waiting on
// one fails at once. Made and destroyed on one thread; the destructor ends
// the watchdog.
class SocketDeadline {
public:
    explicit SocketDeadline(int ms);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // Whether the time ran out and the new sockets were shut down.
    bool Expired() const { return m_expired; }

private:
    std::set<unsigned long> m_before; // socket inodes open at construction
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_expired{false};
    std::thread m_watchdog;
};

} // namespace velPlatform
