#include "platform/service_manager.h"

#include "platform/exec.h"
#include "platform/ports.h"
#include "platform/processes.h"
#include "platform/service_ready.h"
#include "platform/service_state.h"

#include <wx/datetime.h>
#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
// in another process sees either the old or the new content whole: a new
// file beside it, renamed over it. Not synced to the disk: both tell about
// this boot only, and a record of another boot is stale anyway.
bool WriteFileAtomic(const wxString& path, const std::string& content)
{
    const std::string target = Utf8(path);
    // Named for the writing thread: writers of other threads or processes
    // never share it.
    const std::string temp =
        target + ".new." + std::to_string(::getpid()) + "." +
        std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 1000000);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    const bool ok =
        ::close(fd) == 0 && written == content.size() && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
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
    velServiceReady::Check ready = velServiceReady::Check::Listening;
};

int ParseSeconds(const wxString& text, int fallbackMs)
{
    double seconds = 0;
    if (!text.Strip(wxString::both).ToCDouble(&seconds) || seconds < 0)
        return fallbackMs;
    return int(seconds * 1000);
}

// The keys of the [Service] group of a definition file, by name; false
// when it cannot be read.
bool ReadServiceGroup(const wxString& path, std::map<wxString, wxString>& keys)
{
    std::ifstream in(Utf8(path));
    if (!in)
        return false;
    bool inService = false;
    std::string raw;
    while (std::getline(in, raw)) {
        wxString line = wxString::FromUTF8(raw.c_str()).Strip(wxString::both);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[')
            inService = line == "[Service]";
        else if (inService && line.Contains("="))
            keys[line.BeforeFirst('=').Strip(wxString::both)] = line.AfterFirst('=').Strip(wxString::both);
    }
    return true;
}

// Reads "<dir>/<name>.service". Error numbers as velSvcOpen reports them.
bool LoadDefinition(const wxString& registryDir, const wxString& name, Definition& def, uint32_t& error)
{
    const wxString path = registryDir + "/" + name + ".service";
    std::map<wxString, wxString> keys = {{"Type", "simple"}, {"ReadyCheck", "listening"}};
    if (!FileExists(path)) {
        error = velERROR_SERVICE_DOES_NOT_EXIST;
        return false;
    }
    if (::access(Utf8(path).c_str(), R_OK) != 0 || !ReadServiceGroup(path, keys)) {
        error = velERROR_ACCESS_DENIED;
        return false;
    }
    const wxString execStart = keys["ExecStart"], execStop = keys["ExecStop"], type = keys["Type"];
    const wxString pidFile = keys["PIDFile"], startTimeout = keys["TimeoutStartSec"];
    const wxString stopTimeout = keys["TimeoutStopSec"], ready = keys["ReadyCheck"];
    def.name = name;
    def.execStart = velProcess::SplitCommandLine(execStart);
    def.execStop = velProcess::SplitCommandLine(execStop);
    if (def.execStart.empty() || pidFile.empty() || (type != "simple" && type != "forking") ||
        !velServiceReady::ParseCheck(ready, def.ready)) {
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
        // A server this process started and that has ended is collected here.
        if (info.state == 'Z')
            velProcess::Reap(pid);
        facts.state = info.state;
        facts.startTime = info.startTime;
        facts.pgrp = info.pgrp;
    }
    return facts;
}

// One line of the manager's own in the service's output file, where the
// messages of a failed start or stop send the user.
void LogLine(const Definition& def, const wxString& text)
{
    const std::string line = "[" + wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S").utf8_string() +
                             " service manager] " + text.utf8_string() + "\n";
    const int fd = ::open(Utf8(def.logFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) < 0) {
        // Nothing more to do: the state is right whether or not the line is there.
    }
    ::close(fd);
}

wxString Seconds(int ms)
{
    return wxString::FromCDouble(ms / 1000.0);
}

void LogKill(const Definition& def, velSvcKill why, int pid)
{
    switch (why) {
    case velSvcKill::StartTimeout:
        LogLine(def, wxString::Format("The server (PID %d) was not ready within its start timeout (%s s): it "
                                      "was killed and the start failed.",
                                      pid, Seconds(def.timeoutStartMs)));
        break;
    case velSvcKill::NeverReady:
        LogLine(def, wxString::Format("The server (PID %d) was not ready within its start timeout (%s s), so "
                                      "it could not be stopped cleanly: it was killed.",
                                      pid, Seconds(def.timeoutStartMs)));
        break;
    case velSvcKill::StopTimeout:
        LogLine(def,
                wxString::Format("The server (PID %d) did not stop within its stop timeout (%s s): it was "
                                 "killed.",
                                 pid, Seconds(def.timeoutStopMs)));
        break;
    case velSvcKill::None:
        break;
    }
}

// Waits up to `timeoutMs` for all of `pids` to end (zombies count as ended),
// woken by each end where the kernel tells it.
void WaitForEnds(const std::vector<int>& pids, int timeoutMs)
{
    std::vector<pollfd> ends;
    for (int pid : pids) {
        const int fd = velProcess::OpenExitFd(pid);
        if (fd >= 0)
            ends.push_back(pollfd{fd, POLLIN, 0});
    }
    const int64_t until = NowMs() + timeoutMs;
    auto anyAlive = [&] {
        for (int pid : pids)
            if (velProcess::IsAlive(pid))
                return true;
        return false;
    };
    while (anyAlive() && NowMs() < until) {
        if (ends.size() == pids.size()) {
            // Each descriptor stays readable once its process has ended.
            if (::poll(ends.data(), ends.size(), int(until - NowMs())) <= 0)
                break;
            bool all = true;
            for (const pollfd& end : ends)
                all = all && (end.revents & POLLIN);
            if (all)
                break;
        } else {
            velProcess::SleepMs(5);
        }
    }
    for (const pollfd& end : ends)
        ::close(end.fd);
}

// Kills a main process (with its group when it leads one) and waits a little
// for it to go.
void KillMain(int pid)
{
    velProcess::Info info;
    const bool leader = velProcess::Read(pid, info) && info.pgrp == pid;
    velProcess::Send(pid, velProcess::Signal::Kill, leader);
    WaitForEnds({pid}, KILL_WAIT_MS);
}

// The stop request: SIGTERM, and a paused server is let go on so that it
// sees it.
void AskToStop(int pid)
{
    velProcess::Send(pid, velProcess::Signal::Terminate);
    velProcess::Info info;
    if (velProcess::Read(pid, info) && (info.state == 'T' || info.state == 't'))
        velProcess::Send(pid, velProcess::Signal::Continue);
}

std::vector<int> LeftoverMembers(int groupId, uint64_t groupStart)
{
    std::vector<int> found;
    // Where the group is empty, that is known without a look at every process.
    if (!velProcess::GroupExists(groupId))
        return found;
    for (int pid : velProcess::GroupMembers(groupId))
        if (velSvcIsLeftoverMember(groupId, groupStart, ProcessFacts(pid)))
            found.push_back(pid);
    return found;
}

// Ends the live members of a group of the service's whose leader is gone
// (a crashed server's workers still holding its port): politely first, then
// for good. Only processes that velSvcIsLeftoverMember accepts are touched.
// True when there were any.
bool EndLeftoverGroup(int groupId, uint64_t groupStart)
{
    std::vector<int> left = LeftoverMembers(groupId, groupStart);
    if (left.empty())
        return false;
    for (int pid : left)
        velProcess::Send(pid, velProcess::Signal::Terminate);
    WaitForEnds(left, LEFTOVER_TERM_WAIT_MS);
    // A member may have started a new one meanwhile: kill until none is left.
    left = LeftoverMembers(groupId, groupStart);
    for (int round = 0; round < 5 && !left.empty(); ++round) {
        for (int pid : left)
            velProcess::Send(pid, velProcess::Signal::Kill);
        WaitForEnds(left, KILL_WAIT_MS);
        left = LeftoverMembers(groupId, groupStart);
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
    ~velSvcObject()
    {
        if (exitFd >= 0)
            ::close(exitFd);
    }
    bool isManager = false;
    wxString registryDir;
    uint32_t rights = 0;
    Definition def;
    QueryCache cache;
    velServiceReady::Probe probe;
    // The start or stop this handle made or joined; its outcome is what a
    // query of this handle reports.
    uint32_t op = 0;
    // What the last query saw, for velSvcWaitForChange.
    velSvcStatus last;
    int exitFd = -1;    // pidfd of exitPid
    int exitPid = 0;
};

namespace {

// A forking server's daemon before it has named itself in its PID file
// (Apache writes it well after it listens): the first process started since
// the launcher with the launcher's very command line (a daemon forked from
// it keeps it), the launcher aside; its workers come after it. Another copy
// of the same program, run with other arguments, is never taken. 0 when
// there is none.
int FindLaunchedDaemon(const Definition& def, int launcherPid, uint64_t launcherStart)
{
    wxArrayString launched = def.execStart;
    launched[0] = velProcess::FindProgram(launched[0]);
    int daemon = 0;
    uint64_t daemonStart = 0;
    for (int pid : velProcess::StartedSince(launcherStart)) {
        const uint64_t start = velProcess::StartTime(pid);
        if (pid == launcherPid || (daemon && start > daemonStart) || velProcess::CommandLine(pid) != launched)
            continue;
        if (!daemon || start < daemonStart || pid < daemon) {
            daemon = pid;
            daemonStart = start;
        }
    }
    return daemon;
}

// Whose process the query is about: the PID file's; without one, the main
// process on record (identified by its start time like any other); without
// that, while a forking launch is under way and its launcher is done, the
// daemon it left.
int MainCandidate(const Definition& def, const velSvcRecord& record, const velSvcFacts& facts, int pidFilePid)
{
    if (pidFilePid > 0)
        return pidFilePid;
    if (record.mainPid > 0)
        return record.mainPid;
    const bool launching =
        record.pending == velSvcRecord::Starting ||
        (record.pending == velSvcRecord::Stopping && record.stopPhase == velSvcRecord::WaitReady);
    if (def.forking && launching && record.launcherStart != 0 && !facts.launcher.alive)
        return FindLaunchedDaemon(def, record.launcherPid, record.launcherStart);
    return 0;
}

Snapshot Gather(velSvcObject& service, bool cached)
{
    const Definition& def = service.def;
    QueryCache* cache = cached ? &service.cache : nullptr;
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
    const velSvcRecord& r = snap.record;
    facts.bootId = BootId();
    facts.forking = def.forking;
    facts.nowMs = NowMs();
    facts.stopTimeoutMs = def.timeoutStopMs;
    if (r.pending != velSvcRecord::None) {
        facts.operatorProcess = ProcessFacts(r.operatorPid);
        facts.launcher = ProcessFacts(r.launcherPid);
    }
    facts.pidFilePid = MainCandidate(def, r, facts, facts.pidFilePid);
    facts.process = ProcessFacts(facts.pidFilePid);
    if (r.groupId > 0 && r.groupId != facts.pidFilePid)
        facts.leader = ProcessFacts(r.groupId);
    return snap;
}

// Decides, gathering the costly facts only when the decision asks for them.
velSvcDecision Decide(velSvcObject& service, Snapshot& snap)
{
    const Definition& def = service.def;
    velSvcFacts& facts = snap.facts;
    velSvcDecision d = velSvcDecide(snap.record, facts);
    if (d.needRunsProgram) {
        const wxString program = velProcess::FindProgram(def.execStart[0]);
        const bool runs =
            !program.empty() && Canonical(velProcess::ExePath(facts.pidFilePid)) == Canonical(program);
        facts.runsProgram = runs ? velSvcFact::Yes : velSvcFact::No;
        d = velSvcDecide(snap.record, facts);
    }
    if (d.needReady) {
        // Never waits here: a greeting still to come wakes velSvcWaitForChange.
        const bool ready = service.probe.IsReady(facts.pidFilePid, facts.process.startTime, def.ready, 0);
        facts.ready = ready ? velSvcFact::Yes : velSvcFact::No;
        d = velSvcDecide(snap.record, facts);
    }
    return d;
}

bool ChangesSomething(const velSvcDecision& d)
{
    return d.writeRecord || d.removePidFile || d.kill != velSvcKill::None || d.askStop || d.endLeftoverGroup;
}

// The status a query of `service` reports for a decision: the outcome of
// the handle's own start or stop once it has one.
velSvcStatus StatusOf(velSvcObject& service, const velSvcDecision& d)
{
    velSvcStatus status;
    status.state = d.state;
    status.exitCode = d.exitCode;
    status.pid = d.pid;
    status.leftoverGroup = d.state == velSERVICE_STOPPED ? d.leftoverGroup : 0;
    uint32_t code = 0;
    if (service.op != 0 && velSvcOutcomeOf(d.record, service.op, code))
        status.exitCode = code;
    service.last = status;
    return status;
}

// The state as every process sees it; carries out what the decision asks
// for (a kill at a deadline, a stop request, the end of a leftover group).
// Call it with the service's lock held. Writes are best-effort: a caller
// with read rights only still gets the right answer. `decision`, when given,
// receives the decision applied.
velSvcStatus Query(velSvcObject& service, velSvcDecision* decision = nullptr)
{
    const Definition& def = service.def;
    Snapshot snap = Gather(service, false);
    velSvcDecision d = Decide(service, snap);
    const velSvcFacts& facts = snap.facts;

    if (d.kill != velSvcKill::None) {
        LogKill(def, d.kill, facts.pidFilePid);
        KillMain(facts.pidFilePid);
        if (velProcess::IsAlive(facts.pidFilePid)) {
            // Not gone yet: the next query tries again.
            velSvcStatus status;
            status.state = velSERVICE_STOP_PENDING;
            status.pid = facts.pidFilePid;
            if (decision)
                *decision = velSvcDecision();
            service.last = status;
            return status;
        }
    }
    if (d.askStop)
        AskToStop(d.pid);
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
    return StatusOf(service, d);
}

// The common case of a query, without the lock: when the files and the
// process table show a state in which nothing is to be done, any snapshot
// is as good as one taken under the lock (every write replaces a whole
// file). False when the decision would change something: then the query is
// made again under the lock.
bool QuerySteady(velSvcObject& service, velSvcStatus& status)
{
    Snapshot snap = Gather(service, true);
    const velSvcDecision d = Decide(service, snap);
    if (ChangesSomething(d))
        return false;
    status = StatusOf(service, d);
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

// The record of a new operation by this process, numbered after the last.
void BeginOperation(velSvcRecord& record, velSvcRecord::Pending pending, int64_t deadlineMs)
{
    record.pending = pending;
    record.stopPhase = velSvcRecord::Asked;
    record.deadlineMs = deadlineMs;
    record.launcherPid = 0;
    record.launcherStart = 0;
    record.launchedMs = 0;
    record.operatorPid = velProcess::Self();
    record.operatorStart = velProcess::StartTime(record.operatorPid);
    ++record.op;
}

// A start that could not launch its server ends here, with `error`.
bool EndFailedStart(const Definition& def, velSvcRecord record, uint32_t error)
{
    velSvcEndPending(record, error);
    record.mainPid = 0;
    record.mainStart = 0;
    RemoveFile(def.pidFile);
    WriteRecord(def, record);
    return Fail(error);
}

// Starts a program of the definition in a session of its own, standard
// input from /dev/null, both outputs appended to the service's log;
// `detach`: handed to init, to outlive the manager. Its pid, or 0 with the
// errno in `error`.
int StartProgram(const wxArrayString& argv, const Definition& def, bool detach, int& error,
                 const std::function<bool(int pid)>& beforeRun = nullptr)
{
    velExec::Options options;
    options.outputFile = def.logFile;
    options.newSession = true;
    options.detach = detach;
    options.beforeRun = beforeRun;
    velExec::Child program;
    return program.Start(velExec::Arguments(argv.begin(), argv.end()), options, error) ? program.Pid() : 0;
}

// Spawns a simple server. Its record names it before it runs anything, so
// that no server can run unknown to the record, whatever happens to the
// caller meanwhile.
bool StartSimple(const Definition& def, velSvcRecord& state)
{
    int error = 0;
    // The caller's child (one fork, not two: a start of its own right away);
    // it is collected once it has ended (ProcessFacts), or by init when the
    // caller ends first.
    const int pid = StartProgram(def.execStart, def, false, error, [&](int launched) {
        // The PID file first: a main process on record but not yet in the
        // PID file would read as a server that died.
        if (!WriteFileAtomic(def.pidFile, std::to_string(launched) + "\n"))
            return false;
        const velSvcProcessFacts main = ProcessFacts(launched);
        state.mainPid = launched;
        state.mainStart = main.startTime;
        if (main.pgrp == launched) {
            state.groupId = launched;
            state.groupStart = main.startTime;
        }
        return WriteRecord(def, state);
    });
    if (pid == 0)
        return EndFailedStart(def, state, ErrnoToError(error));
    return true;
}

// Runs a forking server's start command and waits for it to end, with the
// lock released so that queries go on meanwhile.
bool StartForking(const Definition& def, velSvcRecord& state, StateLock& lock)
{
    int error = 0;
    const int launcher = StartProgram(def.execStart, def, false, error, [&](int launched) {
        state.launcherPid = launched;
        state.launcherStart = velProcess::StartTime(launched);
        return WriteRecord(def, state);
    });
    if (launcher == 0)
        return EndFailedStart(def, state, ErrnoToError(error));
    const uint64_t launcherStart = state.launcherStart;
    lock.Release();
    int exitStatus = 0;
    const int64_t left = std::max<int64_t>(0, state.deadlineMs - NowMs());
    if (!velExec::WaitExit(launcher, int(left), exitStatus)) {
        velProcess::Send(launcher, velProcess::Signal::Kill, true);
        velExec::WaitExit(launcher, -1, exitStatus);
        exitStatus = -2;
    }
    StateLock relock(def);
    velSvcObject probe; // a handle of its own: the caller's cache stays as it was
    probe.def = def;
    velSvcDecision now;
    Query(probe, &now);
    velSvcRecord record = now.record.bootId.empty() ? ReadRecord(def) : now.record;
    // Only this launch's record is ours to finish: a stop may have called
    // the start off meanwhile (and its outcome says so).
    if (record.launcherPid != launcher || record.launcherStart != launcherStart)
        return true;
    if (exitStatus != 0) {
        // The launcher may have left a daemon behind before it failed.
        if (now.pid > 0)
            KillMain(now.pid);
        if (record.groupId > 0)
            EndLeftoverGroup(record.groupId, record.groupStart);
        record.groupId = 0;
        record.groupStart = 0;
        return EndFailedStart(def, record,
                              exitStatus == -2 ? velERROR_SERVICE_REQUEST_TIMEOUT : velERROR_PROCESS_ABORTED);
    }
    record.launchedMs = NowMs();
    WriteRecord(def, record);
    return true;
}

// Runs the definition's stop command, with the lock released; true when it
// ended well.
bool RunStopCommand(const Definition& def)
{
    int error = 0;
    const int stopper = StartProgram(def.execStop, def, false, error);
    if (stopper == 0)
        return false;
    int exitStatus = 0;
    if (!velExec::WaitExit(stopper, def.timeoutStopMs, exitStatus)) {
        velProcess::Send(stopper, velProcess::Signal::Kill, true);
        velExec::WaitExit(stopper, -1, exitStatus);
        exitStatus = -1;
    }
    return exitStatus == 0;
}

} // namespace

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
    if (QuerySteady(*service, status))
        return true;
    StateLock lock(service->def);
    status = Query(*service);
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
    const velSvcStatus status = Query(*service, &before);
    if (status.state != velSERVICE_STOPPED) {
        // A start under way elsewhere: this handle waits for that one.
        service->op = before.record.pending == velSvcRecord::Starting ? before.record.op : 0;
        return Fail(velERROR_SERVICE_ALREADY_RUNNING);
    }
    // What a crashed earlier server of this service left (workers holding
    // its port) would make this start fail: it goes first.
    if (before.leftoverGroup > 0)
        EndLeftoverGroup(before.leftoverGroup, before.leftoverGroupStart);

    // Servers trust their PID file blindly (Apache refuses to start, and its
    // stop signals whatever the file names): a stopped service has none.
    RemoveFile(def.pidFile);
    velSvcRecord state = before.record;
    state.mainPid = 0;
    state.mainStart = 0;
    state.ready = false;
    state.groupId = 0;
    state.groupStart = 0;
    BeginOperation(state, velSvcRecord::Starting, NowMs() + def.timeoutStartMs);
    if (!WriteRecord(def, state))
        return Fail(velERROR_ACCESS_DENIED);
    service->op = state.op;
    return def.forking ? StartForking(def, state, lock) : StartSimple(def, state);
}

bool velSvcStop(velSvcHandle service)
{
    if (!Permits(service, velSERVICE_STOP))
        return false;
    const Definition& def = service->def;
    StateLock lock(def);
    velSvcDecision decision;
    const velSvcStatus status = Query(*service, &decision);
    velSvcRecord state = decision.record;
    if (status.state == velSERVICE_STOPPED) {
        service->op = 0;
        // The main process is gone, but what it started may still serve:
        // ending that is this stop.
        if (decision.leftoverGroup > 0 &&
            EndLeftoverGroup(decision.leftoverGroup, decision.leftoverGroupStart)) {
            state.groupId = 0;
            state.groupStart = 0;
            WriteRecord(def, state);
            return true;
        }
        return Fail(velERROR_SERVICE_NOT_ACTIVE);
    }
    if (state.pending == velSvcRecord::Stopping) {
        // A stop under way already: this handle waits for that one.
        service->op = state.op;
        return true;
    }
    if (state.pending == velSvcRecord::Starting) {
        // A server still starting may lose a request sent now: the stop
        // waits until it is ready (or its start's deadline has passed), and
        // the start learns that it was called off.
        velSvcNoteOutcome(state, velERROR_REQUEST_ABORTED);
        const int64_t startDeadline = state.deadlineMs;
        const int launcherPid = state.launcherPid;
        const uint64_t launcherStart = state.launcherStart;
        const int64_t launchedMs = state.launchedMs;
        BeginOperation(state, velSvcRecord::Stopping, startDeadline);
        state.stopPhase = velSvcRecord::WaitReady;
        state.launcherPid = launcherPid;
        state.launcherStart = launcherStart;
        state.launchedMs = launchedMs;
        if (!WriteRecord(def, state))
            return Fail(velERROR_ACCESS_DENIED);
        service->op = state.op;
        return true;
    }

    BeginOperation(state, velSvcRecord::Stopping, NowMs() + def.timeoutStopMs);
    state.stopPhase = velSvcRecord::Asking;
    if (!WriteRecord(def, state))
        return Fail(velERROR_ACCESS_DENIED);
    service->op = state.op;
    // Ask first; the query kills only once the stop timeout has passed, so a
    // database can always finish its own shutdown in time. Should this
    // process die before the request is out, the next query sends it. A
    // stop command finds its server through the PID file (which a forking
    // server may not have written yet): without it, SIGTERM asks instead.
    bool asked = false;
    if (!def.execStop.empty() && ReadPidFile(def) == status.pid) {
        lock.Release();
        asked = RunStopCommand(def);
        StateLock relock(def);
        state = ReadRecord(def);
        if (state.op != service->op || state.stopPhase != velSvcRecord::Asking)
            return true; // a query took over meanwhile
        if (!asked)
            AskToStop(status.pid);
        state.stopPhase = velSvcRecord::Asked;
        WriteRecord(def, state);
        return true;
    }
    AskToStop(status.pid);
    state.stopPhase = velSvcRecord::Asked;
    WriteRecord(def, state);
    return true;
}

namespace {

// The pidfd of the last query's main process.
int ExitFd(velSvcObject& service)
{
    const int pid = service.last.pid;
    if (pid != service.exitPid) {
        if (service.exitFd >= 0)
            ::close(service.exitFd);
        service.exitFd = velProcess::OpenExitFd(pid);
        service.exitPid = pid;
    }
    return service.exitFd;
}

} // namespace

bool velSvcWaitForChange(velSvcHandle service, int timeoutMs)
{
    if (!service || service->isManager || timeoutMs < 0)
        return false;
    // No watch on the service's files: the kernel makes the close of an
    // inotify instance wait out a grace period (some 15 ms, every handle,
    // and at the exit of velora-svc), more than the caller's short slices
    // ever wait for a file written by someone else.
    pollfd waits[2];
    nfds_t count = 0;
    for (int fd : {ExitFd(*service), service->probe.WaitFd()})
        if (fd >= 0)
            waits[count++] = pollfd{fd, POLLIN, 0};
    if (count == 0) {
        velProcess::SleepMs(timeoutMs);
        return false;
    }
    return ::poll(waits, count, timeoutMs) > 0;
}

bool velSvcEndLeftovers(velSvcHandle service, std::vector<velSvcEndedProcess>& ended)
{
    ended.clear();
    if (!Permits(service, velSERVICE_STOP))
        return false;
    const Definition& def = service->def;
    StateLock lock(def);
    velSvcDecision decision;
    if (Query(*service, &decision).state != velSERVICE_STOPPED || decision.leftoverGroup <= 0)
        return Fail(velERROR_SERVICE_NOT_ACTIVE);
    const std::vector<int> members = LeftoverMembers(decision.leftoverGroup, decision.leftoverGroupStart);
    bool holdPort = false;
    wxString names;
    std::vector<velSvcEndedProcess> named;
    for (int pid : members) {
        holdPort = holdPort || velPorts::HoldsListeningTcpSocket(pid, false);
        velSvcEndedProcess process;
        process.pid = pid;
        process.name = velProcess::Name(pid);
        names += wxString::Format("%s%s (PID %d)", names.empty() ? "" : ", ", process.name, pid);
        named.push_back(process);
    }
    velSvcRecord record = decision.record;
    if (holdPort) {
        LogLine(def,
                "The server's main process is gone, but its group still held its port: ended " + names + ".");
        EndLeftoverGroup(decision.leftoverGroup, decision.leftoverGroupStart);
        ended = named;
    }
    // Without a listener among them, what is left is the next start's or
    // stop's to end; either way the group is not looked at again here.
    if (ended.empty())
        return Fail(velERROR_SERVICE_NOT_ACTIVE);
    record.groupId = 0;
    record.groupStart = 0;
    WriteRecord(def, record);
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
