#include "platform/ipc_endpoint.h"

#include "platform/processes.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <sys/socket.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace velPlatform {

wxString IpcSocketPath(const wxString& instanceName)
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir)
        return wxString::FromUTF8(runtimeDir) + "/" + instanceName;
    return "/tmp/" + instanceName + wxString::Format("-%u", static_cast<unsigned>(getuid()));
}

wxString InstanceLockPath(const wxString& instanceName)
{
    return IpcSocketPath(instanceName) + ".lock";
}

bool RestrictToOwner(const wxString& path)
{
    return chmod(path.fn_str(), S_IRUSR | S_IWUSR) == 0;
}

// ---- the instance lock ---------------------------------------------------------

namespace {

// A new holder writes its record right after it took the lock; a record
// that names no live panel for this long means the holder is something else.
constexpr int FOREIGN_HOLDER_MS = 1000;
constexpr int RETRY_MS = 50;
// Enough for that wait and a few files replaced under our feet.
constexpr int MAX_ATTEMPTS = FOREIGN_HOLDER_MS / RETRY_MS + 20;

wxString SystemError(int error)
{
    return wxString::FromUTF8(std::strerror(error));
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the file open as `fd`.
bool StillNames(const wxString& path, int fd)
{
    struct stat open {}, named {};
    return fstat(fd, &open) == 0 && stat(path.fn_str(), &named) == 0 && SameFile(open, named);
}

// Opens the lock file, creating it private when missing. -1 with `error`.
int OpenLockFile(const wxString& path, int& error)
{
    int fd = ::open(path.fn_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600); // whatever the umask
        return fd;
    }
    if (errno == EEXIST)
        fd = ::open(path.fn_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    error = errno;
    return fd;
}

struct Record {
    int pid = 0;
    uint64_t startTime = 0;
};

bool ReadRecord(int fd, Record& record)
{
    char text[64] = {};
    if (pread(fd, text, sizeof text - 1, 0) <= 0)
        return false;
    return std::sscanf(text, "%d %" SCNu64, &record.pid, &record.startTime) == 2 && record.pid > 0;
}

bool WriteRecord(int fd)
{
    const int pid = velProcess::Self();
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%d %" PRIu64 "\n", pid, velProcess::StartTime(pid));
    return ftruncate(fd, 0) == 0 && pwrite(fd, text, size_t(length), 0) == length;
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (m_fd < 0)
        return;
    // Another start may already have replaced a file it found broken: that
    // one is not ours to remove.
    if (StillNames(m_path, m_fd))
        ::unlink(m_path.fn_str());
    ::close(m_fd); // drops the lock
}

InstanceLock::State InstanceLock::Acquire(const wxString& path, const wxString& exePath)
{
    wxASSERT_MSG(m_fd < 0, "m_fd < 0");
    m_path = path;
    m_holderPid = 0;
    m_problem.clear();
    int foreignMs = 0;
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        int error = 0;
        const int fd = OpenLockFile(path, error);
        if (fd < 0) {
            m_problem = SystemError(error);
            return State::Unusable;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
            (info.st_mode & 07777) != 0600) {
            ::close(fd);
            m_problem = "not a file of this user's with mode 0600";
            return State::Unusable;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The record goes in before the check, so that a start that
            // broke this lock meanwhile is seen.
            if (WriteRecord(fd) && StillNames(path, fd)) {
                m_fd = fd;
                return State::Owned;
            }
            ::close(fd); // replaced or removed after it was opened: again
            continue;
        }
        if (errno != EWOULDBLOCK) {
            m_problem = SystemError(errno);
            ::close(fd);
            return State::Unusable;
        }
        Record holder;
        if (ReadRecord(fd, holder) && IsLiveInstance(holder.pid, holder.startTime, exePath)) {
            m_holderPid = holder.pid;
            ::close(fd);
            return State::Held;
        }
        if (foreignMs >= FOREIGN_HOLDER_MS) {
            // No panel of ours holds it: the file is replaced, and the old
            // holder keeps a lock on a file nobody looks at any more.
            if (StillNames(path, fd))
                ::unlink(path.fn_str());
            foreignMs = 0;
        } else {
            velProcess::SleepMs(RETRY_MS);
            foreignMs += RETRY_MS;
        }
        ::close(fd);
    }
    m_problem = "it keeps changing";
    return State::Unusable;
}

bool InstanceLock::IsLiveInstance(int pid, uint64_t startTime, const wxString& exePath)
{
    velProcess::Info info;
    if (!velProcess::Read(pid, info) || info.state == 'Z' || info.state == 'X' || info.startTime != startTime)
        return false;
    wxString exe = velProcess::ExePath(pid);
    // The panel's file replaced by an update while it runs.
    exe.EndsWith(" (deleted)", &exe);
    return !exe.empty() && exe == exePath;
}

// ---- the socket deadline -----------------------------------------------------------

namespace {

// The process's open sockets: descriptor and inode.
std::vector<std::pair<int, unsigned long>> OpenSockets()
{
    std::vector<std::pair<int, unsigned long>> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return sockets;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != 0 || end == entry->d_name)
            continue;
        char target[64];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            sockets.emplace_back(int(fd), inode);
    }
    ::closedir(dir);
    return sockets;
}

} // namespace

SocketDeadline::SocketDeadline(int ms)
{
    for (const auto& socket : OpenSockets())
        m_before.insert(socket.second);
    m_watchdog = std::thread([this, ms] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; }))
            return;
        m_expired = true;
        for (const auto& socket : OpenSockets()) {
            if (!m_before.count(socket.second))
                ::shutdown(socket.first, SHUT_RDWR);
        }
    });
}

SocketDeadline::~SocketDeadline()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    m_watchdog.join();
}

} // namespace velPlatform
