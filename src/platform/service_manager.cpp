#include "platform/service_manager.h"

#include "platform/files.h"
#include "platform/ports.h"
#include "platform/processes.h"
#include "platform/service_state.h"

#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local uint32_t g_lastError = 0;

// How long a query waits for a killed server to disappear.
constexpr int KILL_WAIT_MS = 2000;
// How long the members of a crashed server's group get to end on SIGTERM.
constexpr int LEFTOVER_TERM_WAIT_MS = 1000;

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

// Writes a small file of the manager's (record, PID file) so that a reader
// in another process sees either the old or the new content whole.
bool WriteFileAtomic(const wxString& path, const std::string& content)
{
    velFiles::FileError error;
    return velFiles::ReplaceFileContents(path, content.data(), content.size(), error);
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

// The running kernel's boot id: records of another boot are stale.
const std::string& BootId()
{
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        return text;
    }();
    return id;
}

// When the machine booted, in seconds since the epoch (0 when unknown).
int64_t BootTime()
{
    static const int64_t seconds = [] {
        std::ifstream in("/proc/stat");
        std::string key;
        int64_t value = 0;
        while (in >> key) {
            if (key == "btime" && in >> value)
                return value;
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return int64_t(0);
    }();
    return seconds;
}

velSvcRecord ReadRecord(const Definition& def)
{
    return velSvcParseRecord(ReadFile(def.stateFile));
}

// The identity of a file's content as far as the manager writes it: every
// write of the record replaces the file (new inode), and a server that
// writes its PID file changes its time.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtimeNs = 0;
    off_t size = 0;
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && mtimeNs == o.mtimeNs && size == o.size;
    }
};

FileStamp Stamp(const wxString& path)
{
    FileStamp stamp;
    struct stat st;
    if (::stat(Utf8(path).c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.size = st.st_size;
    }
    return stamp;
}

bool WriteRecord(const Definition& def, velSvcRecord record)
{
    record.bootId = BootId();
    return WriteFileAtomic(def.stateFile, velSvcFormatRecord(record));
}

// The pid the PID file names (0 for none or garbage), and whether the file
// was written since the machine booted.
int ReadPidFile(const Definition& def, bool* ofThisBoot = nullptr)
{
    if (ofThisBoot)
        *ofThisBoot = true;
    const std::string path = Utf8(def.pidFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    struct stat st;
    // A margin for a clock set at boot: nothing writes a PID file that early.
    if (ofThisBoot && ::fstat(fd, &st) == 0 && BootTime() > 0)
        *ofThisBoot = int64_t(st.st_mtim.tv_sec) + 2 >= BootTime();
    ::close(fd);
    if (n <= 0)
        return 0;
    buffer[n] = 0;
    char* end = nullptr;
    const long pid = std::strtol(buffer, &end, 10);
    if (end == buffer || pid <= 0 || pid > 0x7fffffff)
        return 0;
    return int(pid);
}

velSvcProcessFacts ProcessFacts(int pid)
{
    velSvcProcessFacts facts;
    velProcess::Info info;
    if (pid > 0 && velProcess::Read(pid, info)) {
        facts.alive = info.state != 'Z' && info.state != 'X';
        facts.state = info.state;
        facts.startTime = info.startTime;
        facts.pgrp = info.pgrp;
    }
    return facts;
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

// Ends the live members of a group of the service's whose leader is gone
// (a crashed server's workers still holding its port): politely first, then
// for good. Only processes that velSvcIsLeftoverMember accepts are touched.
// True when there were any.
bool EndLeftoverGroup(int groupId, uint64_t groupStart)
{
    auto members = [&] {
        std::vector<int> found;
        for (int pid : velProcess::GroupMembers(groupId))
            if (velSvcIsLeftoverMember(groupId, groupStart, ProcessFacts(pid)))
                found.push_back(pid);
        return found;
    };
    std::vector<int> left = members();
    if (left.empty())
        return false;
    for (int pid : left)
        velProcess::Send(pid, velProcess::Signal::Terminate);
    for (int waited = 0; waited < LEFTOVER_TERM_WAIT_MS && !left.empty(); waited += 20) {
        velProcess::SleepMs(20);
        left = members();
    }
    // A member may have started a new one meanwhile: kill until none is left.
    for (int round = 0; round < 5 && !left.empty(); ++round) {
        for (int pid : left)
            velProcess::Send(pid, velProcess::Signal::Kill);
        for (int waited = 0; waited < KILL_WAIT_MS && !left.empty(); waited += 20) {
            velProcess::SleepMs(20);
            left = members();
        }
    }
    return true;
}

// What a handle remembers of its last query, so that a query of a service
// whose files have not changed reads only the process table: the record and
// the PID file are parsed again only when their stamps differ.
struct QueryCache {
    FileStamp recordStamp;
    velSvcRecord record;
    FileStamp pidStamp;
    int pid = 0;
    bool pidOfThisBoot = true;
};

struct Snapshot {
    velSvcRecord record;
    velSvcFacts facts;
};

Snapshot Gather(const Definition& def, QueryCache* cache)
{
    Snapshot snap;
    if (cache) {
        const FileStamp recordStamp = Stamp(def.stateFile);
        if (!(recordStamp == cache->recordStamp) || !recordStamp.exists) {
            cache->record = ReadRecord(def);
            cache->recordStamp = recordStamp;
        }
        const FileStamp pidStamp = Stamp(def.pidFile);
        if (!(pidStamp == cache->pidStamp) || !pidStamp.exists) {
            cache->pid = ReadPidFile(def, &cache->pidOfThisBoot);
            cache->pidStamp = pidStamp;
        }
        snap.record = cache->record;
        snap.facts.pidFilePid = cache->pid;
        snap.facts.pidFileOfThisBoot = cache->pidOfThisBoot;
    } else {
        snap.record = ReadRecord(def);
        snap.facts.pidFilePid = ReadPidFile(def, &snap.facts.pidFileOfThisBoot);
    }
    velSvcFacts& facts = snap.facts;
    facts.bootId = BootId();
    facts.forking = def.forking;
    facts.nowMs = NowMs();
    facts.process = ProcessFacts(facts.pidFilePid);
    if (snap.record.groupId > 0 && snap.record.groupId != facts.pidFilePid)
        facts.leader = ProcessFacts(snap.record.groupId);
    return snap;
}

// Decides, gathering the costly facts only when the decision asks for them.
velSvcDecision Decide(const Definition& def, Snapshot& snap)
{
    velSvcFacts& facts = snap.facts;
    velSvcDecision d = velSvcDecide(snap.record, facts);
    if (d.needRunsProgram) {
        const wxString program = velProcess::FindProgram(def.execStart[0]);
        const bool runs =
            !program.empty() && Canonical(velProcess::ExePath(facts.pidFilePid)) == Canonical(program);
        facts.runsProgram = runs ? velSvcFact::Yes : velSvcFact::No;
        d = velSvcDecide(snap.record, facts);
    }
    if (d.needListening) {
        facts.listening =
            velPorts::HoldsListeningTcpSocket(facts.pidFilePid, true) ? velSvcFact::Yes : velSvcFact::No;
        d = velSvcDecide(snap.record, facts);
    }
    return d;
}

bool ChangesSomething(const velSvcDecision& d)
{
    return d.writeRecord || d.removePidFile || d.killMain || d.endLeftoverGroup;
}

velSvcStatus StatusOf(const velSvcDecision& d)
{
    velSvcStatus status;
    status.state = d.state;
    status.exitCode = d.exitCode;
    status.pid = d.pid;
    return status;
}

// The state as every process sees it; ends pending operations whose time is
// up. Call it with the service's lock held. Writes are best-effort: a
// caller with read rights only still gets the right answer. `decision`,
// when given, receives the decision applied (what is left of an earlier
// group, for Start and Stop).
velSvcStatus Query(const Definition& def, velSvcDecision* decision = nullptr)
{
    Snapshot snap = Gather(def, nullptr);
    velSvcDecision d = Decide(def, snap);
    const velSvcFacts& facts = snap.facts;

    if (d.killMain) {
        KillMain(facts.pidFilePid);
        if (velProcess::IsAlive(facts.pidFilePid)) {
            // Not gone yet: the next query tries again.
            velSvcStatus status;
            status.state = velSERVICE_STOP_PENDING;
            status.pid = facts.pidFilePid;
            if (decision)
                *decision = velSvcDecision();
            return status;
        }
    }
    if (d.endLeftoverGroup && d.leftoverGroup > 0) {
        EndLeftoverGroup(d.leftoverGroup, d.leftoverGroupStart);
        d.record.groupId = 0;
        d.record.groupStart = 0;
        d.leftoverGroup = 0;
        d.writeRecord = true;
    }
    if (d.removePidFile)
        RemoveFile(def.pidFile);
    if (d.writeRecord)
        WriteRecord(def, d.record);
    if (decision)
        *decision = d;
    return StatusOf(d);
}

// The common case of a query, without the lock: when the files and the
// process table show a steady state, nothing is to be written and any
// snapshot is as good as one taken under the lock (every write replaces a
// whole file). False when the decision would change something: then the
// query is made again under the lock.
bool QuerySteady(const Definition& def, QueryCache& cache, velSvcStatus& status)
{
    Snapshot snap = Gather(def, &cache);
    const velSvcDecision d = Decide(def, snap);
    if (ChangesSomething(d))
        return false;
    status = StatusOf(d);
    return true;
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
    QueryCache cache;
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
    if (QuerySteady(service->def, service->cache, status))
        return true;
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
    velSvcDecision before;
    if (Query(def, &before).state != velSERVICE_STOPPED)
        return Fail(velERROR_SERVICE_ALREADY_RUNNING);
    // What a crashed earlier server of this service left (workers holding
    // its port) would make this start fail: it goes first.
    if (before.leftoverGroup > 0)
        EndLeftoverGroup(before.leftoverGroup, before.leftoverGroupStart);

    // Servers trust their PID file blindly (Apache refuses to start, and its
    // stop signals whatever the file names): a stopped service has none.
    velSvcRecord state;
    RemoveFile(def.pidFile);
    state.pending = velSvcRecord::Starting;
    state.deadlineMs = NowMs() + def.timeoutStartMs;
    if (!WriteRecord(def, state))
        return Fail(velERROR_ACCESS_DENIED);

    int error = 0;
    if (!def.forking) {
        const int pid = velProcess::Spawn(def.execStart, def.logFile, true, error);
        if (pid == 0) {
            WriteRecord(def, velSvcRecord());
            return Fail(ErrnoToError(error));
        }
        // The PID file first: a main process on record but not yet in the
        // PID file would read as a server that died.
        WriteFileAtomic(def.pidFile, std::to_string(pid) + "\n");
        const velSvcProcessFacts main = ProcessFacts(pid);
        state.mainPid = pid;
        state.mainStart = main.startTime;
        if (main.pgrp == pid) {
            state.groupId = pid;
            state.groupStart = main.startTime;
        }
        WriteRecord(def, state);
        return true;
    }

    const int launcher = velProcess::Spawn(def.execStart, def.logFile, false, error);
    if (launcher == 0) {
        WriteRecord(def, velSvcRecord());
        return Fail(ErrnoToError(error));
    }
    state.launcherStart = velProcess::StartTime(launcher);
    WriteRecord(def, state);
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
    velSvcDecision now;
    Query(def, &now);
    state = now.record.bootId.empty() ? ReadRecord(def) : now.record;
    if (exitStatus != 0) {
        // The launcher may have left a daemon behind before it failed.
        if (now.pid > 0)
            KillMain(now.pid);
        if (state.groupId > 0)
            EndLeftoverGroup(state.groupId, state.groupStart);
        RemoveFile(def.pidFile);
        WriteRecord(def, velSvcRecord());
        return Fail(exitStatus == -2 ? velERROR_SERVICE_REQUEST_TIMEOUT : velERROR_PROCESS_ABORTED);
    }
    // Unless a stop called the start off meanwhile.
    if (state.pending == velSvcRecord::Starting) {
        state.launchedMs = NowMs();
        WriteRecord(def, state);
    }
    return true;
}

bool velSvcStop(velSvcHandle service)
{
    if (!Permits(service, velSERVICE_STOP))
        return false;
    const Definition& def = service->def;
    StateLock lock(def);
    velSvcDecision decision;
    const velSvcStatus status = Query(def, &decision);
    if (status.state == velSERVICE_STOPPED) {
        // The main process is gone, but what it started may still serve:
        // ending that is this stop.
        if (decision.leftoverGroup > 0 &&
            EndLeftoverGroup(decision.leftoverGroup, decision.leftoverGroupStart)) {
            velSvcRecord record = decision.record;
            record.groupId = 0;
            record.groupStart = 0;
            WriteRecord(def, record);
            return true;
        }
        return Fail(velERROR_SERVICE_NOT_ACTIVE);
    }

    velSvcRecord state = ReadRecord(def);
    if (status.pid == 0) {
        // A start still waiting for its server: calling it off is the stop.
        RemoveFile(def.pidFile);
        velSvcRecord called;
        called.groupId = state.groupId;
        called.groupStart = state.groupStart;
        WriteRecord(def, called);
        return true;
    }
    state.pending = velSvcRecord::Stopping;
    state.deadlineMs = NowMs() + def.timeoutStopMs;
    state.launcherStart = 0;
    state.launchedMs = 0;
    if (!WriteRecord(def, state))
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
