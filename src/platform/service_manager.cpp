#include "platform/service_manager.h"

#include "platform/ports.h"
#include "platform/processes.h"

#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local uint32_t g_lastError = 0;

// After a forking launcher ends well, its daemon gets this long to name a
// live main process in the PID file before the start counts as failed.
constexpr int64_t FORKING_PID_GRACE_MS = 5000;
// How long a query waits for a killed server to disappear.
constexpr int KILL_WAIT_MS = 2000;

bool Fail(uint32_t error)
{
    g_lastError = error;
    return false;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

bool FileExists(const wxString& path)
{
    struct stat st;
    return ::stat(Utf8(path).c_str(), &st) == 0;
}

bool DirExists(const wxString& path)
{
    struct stat st;
    return ::stat(Utf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

wxString Resolve(const wxString& base, const wxString& path)
{
    wxFileName name(path);
    if (!name.IsAbsolute())
        name.MakeAbsolute(base);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return name.GetFullPath();
}

wxString Canonical(const wxString& path)
{
    char* real = ::realpath(Utf8(path).c_str(), nullptr);
    if (!real)
        return path;
    wxString result = wxString::FromUTF8(real);
    std::free(real);
    return result;
}

// Writes a small file through a temporary one in the same folder, so that a
// reader in another process never sees half of it.
bool WriteFileAtomic(const wxString& path, const std::string& content)
{
    const std::string target = Utf8(path);
    // Unique per process and call, so that two writers never share a temporary.
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        target + ".tmp" + std::to_string(velProcess::Self()) + "-" + std::to_string(++counter);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << content;
        if (!out.flush())
            return false;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

std::string ReadFile(const wxString& path)
{
    std::ifstream in(Utf8(path), std::ios::binary);
    std::ostringstream data;
    if (in)
        data << in.rdbuf();
    return data.str();
}

void RemoveFile(const wxString& path)
{
    std::remove(Utf8(path).c_str());
}

struct Definition {
    wxString name;
    wxArrayString execStart;
    wxArrayString execStop;
    bool forking = false;
    wxString pidFile;
    wxString stateFile;
    wxString logFile;
    int timeoutStartMs = 60000;
    int timeoutStopMs = 30000;
};

int ParseSeconds(const wxString& text, int fallbackMs)
{
    double seconds = 0;
    if (!text.Strip(wxString::both).ToCDouble(&seconds) || seconds < 0)
        return fallbackMs;
    return int(seconds * 1000);
}

// Reads "<dir>/<name>.service". Error numbers as velSvcOpen reports them.
bool LoadDefinition(const wxString& registryDir, const wxString& name, Definition& def, uint32_t& error)
{
    const wxString path = registryDir + "/" + name + ".service";
    if (!FileExists(path)) {
        error = velERROR_SERVICE_DOES_NOT_EXIST;
        return false;
    }
    if (::access(Utf8(path).c_str(), R_OK) != 0) {
        error = velERROR_ACCESS_DENIED;
        return false;
    }
    std::ifstream in(Utf8(path));
    if (!in) {
        error = velERROR_ACCESS_DENIED;
        return false;
    }
    wxString execStart, execStop, type = "simple", pidFile, startTimeout, stopTimeout;
    bool inService = false;
    std::string raw;
    while (std::getline(in, raw)) {
        wxString line = wxString::FromUTF8(raw.c_str()).Strip(wxString::both);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            inService = line == "[Service]";
            continue;
        }
        if (!inService || !line.Contains("="))
            continue;
        const wxString key = line.BeforeFirst('=').Strip(wxString::both);
        const wxString value = line.AfterFirst('=').Strip(wxString::both);
        if (key == "ExecStart")
            execStart = value;
        else if (key == "ExecStop")
            execStop = value;
        else if (key == "Type")
            type = value;
        else if (key == "PIDFile")
            pidFile = value;
        else if (key == "TimeoutStartSec")
            startTimeout = value;
        else if (key == "TimeoutStopSec")
            stopTimeout = value;
    }
    def.name = name;
    def.execStart = velProcess::SplitCommandLine(execStart);
    def.execStop = velProcess::SplitCommandLine(execStop);
    if (def.execStart.empty() || pidFile.empty() || (type != "simple" && type != "forking")) {
        error = velERROR_INVALID_DATA;
        return false;
    }
    def.forking = type == "forking";
    // A relative program is found from the registry folder when it is there,
    // else on PATH.
    if (def.execStart[0].Contains("/"))
        def.execStart[0] = Resolve(registryDir, def.execStart[0]);
    if (!def.execStop.empty() && def.execStop[0].Contains("/"))
        def.execStop[0] = Resolve(registryDir, def.execStop[0]);
    def.pidFile = Resolve(registryDir, pidFile);
    const wxString runDir = wxFileName(def.pidFile).GetPath();
    def.stateFile = runDir + "/" + name + ".state";
    def.logFile = runDir + "/" + name + ".log";
    def.timeoutStartMs = ParseSeconds(startTimeout, 60000);
    def.timeoutStopMs = ParseSeconds(stopTimeout, 30000);
    return true;
}

// The folder that a start or stop writes to: the PID file's, or the nearest
// existing folder above it when it is still to be made.
bool RunDirWritable(const Definition& def)
{
    wxString dir = wxFileName(def.pidFile).GetPath();
    while (!dir.empty() && !DirExists(dir)) {
        const wxString parent = wxFileName(dir).GetPath();
        if (parent == dir)
            break;
        dir = parent;
    }
    return !dir.empty() && ::access(Utf8(dir).c_str(), W_OK) == 0;
}

// What the manager remembers beside the PID file.
struct StateRecord {
    int mainPid = 0;
    uint64_t mainStart = 0;
    enum Pending { None, Starting, Stopping } pending = None;
    int64_t deadlineMs = 0;
    uint64_t launcherStart = 0; // forking: a main process started before this is not ours
    int64_t launchedMs = 0;     // forking: when the launcher ended well, 0 before
};

StateRecord ReadState(const Definition& def)
{
    StateRecord state;
    std::istringstream lines(ReadFile(def.stateFile));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "main") {
            fields >> state.mainPid >> state.mainStart;
        } else if (key == "pending") {
            std::string what;
            fields >> what >> state.deadlineMs >> state.launcherStart >> state.launchedMs;
            state.pending = what == "start"  ? StateRecord::Starting
                            : what == "stop" ? StateRecord::Stopping
                                             : StateRecord::None;
        }
    }
    return state;
}

bool WriteState(const Definition& def, const StateRecord& state)
{
    std::ostringstream out;
    if (state.mainPid > 0)
        out << "main " << state.mainPid << " " << state.mainStart << "\n";
    if (state.pending != StateRecord::None)
        out << "pending " << (state.pending == StateRecord::Starting ? "start" : "stop") << " "
            << state.deadlineMs << " " << state.launcherStart << " " << state.launchedMs << "\n";
    return WriteFileAtomic(def.stateFile, out.str());
}

int ReadPidFile(const Definition& def)
{
    std::istringstream in(ReadFile(def.pidFile));
    long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > 0x7fffffff)
        return 0;
    return int(pid);
}

// Whether `pid` is this service's live main process. The recorded start time
// rules out a reused pid; without a record, a process started by a pending
// forking launcher, or one running the service's own program, is accepted.
bool IsOwnMain(const Definition& def, const StateRecord& state, int pid)
{
    velProcess::Info info;
    if (pid <= 0 || !velProcess::Read(pid, info) || info.state == 'Z' || info.state == 'X')
        return false;
    if (state.mainPid == pid && state.mainStart != 0)
        return state.mainStart == info.startTime;
    if (state.pending == StateRecord::Starting && state.launcherStart != 0)
        return info.startTime >= state.launcherStart;
    const wxString program = velProcess::FindProgram(def.execStart[0]);
    return !program.empty() && Canonical(velProcess::ExePath(pid)) == Canonical(program);
}

// Kills a main process (with its group when it leads one) and waits a little
// for it to go.
void KillMain(int pid)
{
    velProcess::Info info;
    const bool leader = velProcess::Read(pid, info) && info.pgrp == pid;
    velProcess::Send(pid, velProcess::Signal::Kill, leader);
    for (int waited = 0; waited < KILL_WAIT_MS && velProcess::IsAlive(pid); waited += 20)
        velProcess::SleepMs(20);
}

void ClearPending(const Definition& def, StateRecord& state)
{
    state.pending = StateRecord::None;
    state.deadlineMs = state.launchedMs = 0;
    state.launcherStart = 0;
    WriteState(def, state);
}

void ForgetMain(const Definition& def, StateRecord& state)
{
    state.mainPid = 0;
    state.mainStart = 0;
    RemoveFile(def.pidFile);
}

// The state as every process sees it; ends pending operations whose time is
// up. Writes are best-effort: a caller with read rights only still gets the
// right answer.
velSvcStatus Query(const Definition& def)
{
    velSvcStatus status;
    StateRecord state = ReadState(def);
    const int pid = ReadPidFile(def);
    const bool own = IsOwnMain(def, state, pid);
    const int64_t now = NowMs();
    velProcess::Info info;
    const bool paused = own && velProcess::Read(pid, info) && (info.state == 'T' || info.state == 't');

    if (own && (state.mainPid != pid || state.mainStart == 0)) {
        state.mainPid = pid;
        state.mainStart = velProcess::StartTime(pid);
        WriteState(def, state);
    }
    status.pid = own ? pid : 0;

    switch (state.pending) {
    case StateRecord::Starting:
        if (own) {
            if (paused) {
                status.state = velSERVICE_PAUSED;
            } else if (velPorts::HoldsListeningTcpSocket(pid, true)) {
                ClearPending(def, state);
                status.state = velSERVICE_RUNNING;
            } else if (now >= state.deadlineMs) {
                KillMain(pid);
                ClearPending(def, state);
                ForgetMain(def, state);
                WriteState(def, state);
                status = velSvcStatus();
                status.state = velSERVICE_STOPPED;
                status.exitCode = velERROR_SERVICE_REQUEST_TIMEOUT;
            } else {
                status.state = velSERVICE_START_PENDING;
            }
            return status;
        }
        {
            uint32_t failure = 0;
            if (now >= state.deadlineMs)
                failure = velERROR_SERVICE_REQUEST_TIMEOUT;
            else if (!def.forking && state.mainPid > 0)
                failure = velERROR_PROCESS_ABORTED; // the server was spawned and is gone
            else if (def.forking && state.launchedMs > 0 &&
                     (now - state.launchedMs > FORKING_PID_GRACE_MS ||
                      (pid > 0 && !velProcess::IsAlive(pid))))
                failure = velERROR_PROCESS_ABORTED;
            if (failure == 0) {
                status.state = velSERVICE_START_PENDING;
                return status;
            }
            ClearPending(def, state);
            ForgetMain(def, state);
            WriteState(def, state);
            status.state = velSERVICE_STOPPED;
            status.exitCode = failure;
            return status;
        }
    case StateRecord::Stopping:
        if (own) {
            if (now >= state.deadlineMs) {
                KillMain(pid);
                if (!velProcess::IsAlive(pid))
                    break;
            }
            status.state = velSERVICE_STOP_PENDING;
            return status;
        }
        break;
    case StateRecord::None:
        if (own) {
            status.state = paused                                         ? velSERVICE_PAUSED
                           : velPorts::HoldsListeningTcpSocket(pid, true) ? velSERVICE_RUNNING
                                                                          : velSERVICE_STOP_PENDING;
            return status;
        }
        status.state = velSERVICE_STOPPED;
        return status;
    }
    // A stop has ended: forget the process and its PID file.
    ClearPending(def, state);
    ForgetMain(def, state);
    WriteState(def, state);
    status = velSvcStatus();
    status.state = velSERVICE_STOPPED;
    return status;
}

uint32_t ErrnoToError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return velERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return velERROR_FILE_NOT_FOUND;
    default:
        return velERROR_PROCESS_ABORTED;
    }
}

bool EnsureRunDir(const Definition& def)
{
    const wxString dir = wxFileName(def.pidFile).GetPath();
    return DirExists(dir) || wxFileName::Mkdir(dir, 0755, wxPATH_MKDIR_FULL);
}

// Serialises the read-modify-write of a service's files among all threads
// and processes (each lock opens its own file description). A caller that
// may not create the lock file reads without it: it writes nothing either.
class StateLock {
public:
    explicit StateLock(const Definition& def)
    {
        const std::string path = Utf8(wxFileName(def.pidFile).GetPath() + "/" + def.name + ".lock");
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StateLock() { Release(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    void Release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace

struct velSvcObject {
    bool isManager = false;
    wxString registryDir;
    uint32_t rights = 0;
    Definition def;
};

// Whether `service` is a service handle opened with `right`; sets the
// error number when not.
static bool Permits(velSvcHandle service, uint32_t right)
{
    if (!service || service->isManager)
        return Fail(velERROR_INVALID_DATA);
    if (!(service->rights & right))
        return Fail(velERROR_ACCESS_DENIED);
    return true;
}

velSvcHandle velSvcOpenManager(const wxString& registryDir, uint32_t rights)
{
    if (!DirExists(registryDir)) {
        Fail(velERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    velSvcObject* manager = new velSvcObject;
    manager->isManager = true;
    manager->registryDir = Canonical(registryDir);
    manager->rights = rights;
    return manager;
}

velSvcHandle velSvcOpen(velSvcHandle manager, const wxString& name, uint32_t rights)
{
    if (!manager || !manager->isManager) {
        Fail(velERROR_INVALID_DATA);
        return nullptr;
    }
    // A name is a file name in the registry, never a path out of it.
    if (name.empty() || name.Contains("/") || name == "." || name == ".." || name.Contains(wxUniChar(0))) {
        Fail(velERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!DirExists(manager->registryDir)) {
        Fail(velERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    Definition def;
    uint32_t error = 0;
    if (!LoadDefinition(manager->registryDir, name, def, error)) {
        Fail(error);
        return nullptr;
    }
    if ((rights & (velSERVICE_START | velSERVICE_STOP)) && !RunDirWritable(def)) {
        Fail(velERROR_ACCESS_DENIED);
        return nullptr;
    }
    velSvcObject* service = new velSvcObject;
    service->registryDir = manager->registryDir;
    service->rights = rights;
    service->def = def;
    return service;
}

bool velSvcClose(velSvcHandle handle)
{
    delete handle;
    return true;
}

bool velSvcQueryStatus(velSvcHandle service, velSvcStatus& status)
{
    if (!Permits(service, velSERVICE_QUERY_STATUS))
        return false;
    StateLock lock(service->def);
    status = Query(service->def);
    return true;
}

bool velSvcStart(velSvcHandle service)
{
    if (!Permits(service, velSERVICE_START))
        return false;
    const Definition& def = service->def;
    if (!EnsureRunDir(def))
        return Fail(velERROR_ACCESS_DENIED);
    StateLock lock(def);
    if (Query(def).state != velSERVICE_STOPPED)
        return Fail(velERROR_SERVICE_ALREADY_RUNNING);

    // Servers trust their PID file blindly (Apache refuses to start, and its
    // stop signals whatever the file names): a stopped service has none.
    StateRecord state;
    RemoveFile(def.pidFile);
    state.pending = StateRecord::Starting;
    state.deadlineMs = NowMs() + def.timeoutStartMs;
    if (!WriteState(def, state))
        return Fail(velERROR_ACCESS_DENIED);

    int error = 0;
    if (!def.forking) {
        const int pid = velProcess::Spawn(def.execStart, def.logFile, true, error);
        if (pid == 0) {
            ClearPending(def, state);
            return Fail(ErrnoToError(error));
        }
        // The PID file first: a main process on record but not yet in the
        // PID file would read as a server that died.
        WriteFileAtomic(def.pidFile, std::to_string(pid) + "\n");
        state.mainPid = pid;
        state.mainStart = velProcess::StartTime(pid);
        WriteState(def, state);
        return true;
    }

    const int launcher = velProcess::Spawn(def.execStart, def.logFile, false, error);
    if (launcher == 0) {
        ClearPending(def, state);
        return Fail(ErrnoToError(error));
    }
    state.launcherStart = velProcess::StartTime(launcher);
    WriteState(def, state);
    // Queries go on while the launcher works.
    lock.Release();
    int exitStatus = 0;
    const int64_t left = std::max<int64_t>(0, state.deadlineMs - NowMs());
    if (!velProcess::WaitExit(launcher, int(left), exitStatus)) {
        velProcess::Send(launcher, velProcess::Signal::Kill, true);
        velProcess::WaitExit(launcher, -1, exitStatus);
        exitStatus = -2;
    }
    StateLock relock(def);
    state = ReadState(def);
    if (exitStatus != 0) {
        // The launcher may have left a daemon behind before it failed.
        const int pid = ReadPidFile(def);
        if (IsOwnMain(def, state, pid))
            KillMain(pid);
        ClearPending(def, state);
        ForgetMain(def, state);
        WriteState(def, state);
        return Fail(exitStatus == -2 ? velERROR_SERVICE_REQUEST_TIMEOUT : velERROR_PROCESS_ABORTED);
    }
    // Unless a stop called the start off meanwhile.
    if (state.pending == StateRecord::Starting) {
        state.launchedMs = NowMs();
        WriteState(def, state);
    }
    return true;
}

bool velSvcStop(velSvcHandle service)
{
    if (!Permits(service, velSERVICE_STOP))
        return false;
    const Definition& def = service->def;
    StateLock lock(def);
    const velSvcStatus status = Query(def);
    if (status.state == velSERVICE_STOPPED)
        return Fail(velERROR_SERVICE_NOT_ACTIVE);

    StateRecord state = ReadState(def);
    if (status.pid == 0) {
        // A start still waiting for its server: calling it off is the stop.
        ClearPending(def, state);
        ForgetMain(def, state);
        WriteState(def, state);
        return true;
    }
    state.pending = StateRecord::Stopping;
    state.deadlineMs = NowMs() + def.timeoutStopMs;
    state.launcherStart = 0;
    state.launchedMs = 0;
    if (!WriteState(def, state))
        return Fail(velERROR_ACCESS_DENIED);
    lock.Release();

    // Ask first; the query kills only once the stop timeout has passed, so a
    // database can always finish its own shutdown in time.
    bool asked = false;
    if (!def.execStop.empty()) {
        int error = 0;
        const int stopper = velProcess::Spawn(def.execStop, def.logFile, false, error);
        if (stopper != 0) {
            int exitStatus = 0;
            if (!velProcess::WaitExit(stopper, def.timeoutStopMs, exitStatus)) {
                velProcess::Send(stopper, velProcess::Signal::Kill, true);
                velProcess::WaitExit(stopper, -1, exitStatus);
                exitStatus = -1;
            }
            asked = exitStatus == 0;
        }
    }
    if (!asked)
        velProcess::Send(status.pid, velProcess::Signal::Terminate);
    // A paused server only sees the request once it runs again.
    if (status.state == velSERVICE_PAUSED)
        velProcess::Send(status.pid, velProcess::Signal::Continue);
    return true;
}

wxArrayString velSvcList(velSvcHandle manager)
{
    wxArrayString names;
    if (!manager || !manager->isManager)
        return names;
    DIR* dir = ::opendir(Utf8(manager->registryDir).c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const wxString file = wxString::FromUTF8(entry->d_name);
        if (file.EndsWith(".service") && file.length() > 8)
            names.Add(file.Left(file.length() - 8));
    }
    ::closedir(dir);
    names.Sort();
    return names;
}

uint32_t velSvcGetLastError()
{
    return g_lastError;
}

void velSvcSetLastError(uint32_t error)
{
    g_lastError = error;
}

wxString velSvcStateName(uint32_t state)
{
    switch (state) {
    case velSERVICE_STOPPED:
        return "STOPPED";
    case velSERVICE_START_PENDING:
        return "START_PENDING";
    case velSERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case velSERVICE_RUNNING:
        return "RUNNING";
    case velSERVICE_PAUSED:
        return "PAUSED";
    default:
        return "UNKNOWN";
    }
}
