#include "platform/processes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velProcess {

namespace {

std::string ProcPath(int pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// A small file in as few reads as it takes: the status query reads one of
// these per service several times a second.
std::string ReadSmallFile(const std::string& path)
{
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, size_t(n));
        // A short read is the end of a regular file, and all of a /proc entry.
        if (size_t(n) < sizeof buffer)
            break;
    }
    ::close(fd);
    return data;
}

// Writes all of `size` bytes; only async-signal-safe calls (used after fork).
void WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= size_t(n);
    }
}

size_t ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(char* const* argv, int logFd, int errFd)
{
    int nullFd = ::open("/dev/null", O_RDONLY);
    if (nullFd < 0 || ::dup2(nullFd, 0) < 0 || ::dup2(logFd, 1) < 0 || ::dup2(logFd, 2) < 0) {
        int e = errno;
        WriteAll(errFd, &e, sizeof e);
        ::_exit(127);
    }
    // Nothing of the caller's (sockets, lock files) may leak into a server
    // that outlives it; errFd closes by itself on exec.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != errFd)
            ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv);
    int e = errno;
    WriteAll(errFd, &e, sizeof e);
    ::_exit(127);
}

} // namespace

bool Read(int pid, Info& info)
{
    if (pid <= 0)
        return false;
    const std::string stat = ReadSmallFile(ProcPath(pid, "stat"));
    // The command name in parentheses may hold blanks and ")": the fields
    // that follow start after the last ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    // Field 3 (state) is the first after the name; field 22 is the start time.
    std::vector<std::string> values;
    values.reserve(20);
    size_t pos = close + 1;
    while (values.size() < 20) {
        pos = stat.find_first_not_of(' ', pos);
        if (pos == std::string::npos)
            break;
        const size_t end = stat.find_first_of(" \n", pos);
        values.push_back(stat.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end;
    }
    if (values.size() < 20)
        return false;
    info.state = values[0].empty() ? 0 : values[0][0];
    info.ppid = std::atoi(values[1].c_str());
    info.pgrp = std::atoi(values[2].c_str());
    info.startTime = std::strtoull(values[19].c_str(), nullptr, 10);
    return true;
}

bool IsAlive(int pid)
{
    Info info;
    return Read(pid, info) && info.state != 'Z' && info.state != 'X';
}

uint64_t StartTime(int pid)
{
    Info info;
    return Read(pid, info) ? info.startTime : 0;
}

wxString ExePath(int pid)
{
    if (pid <= 0)
        return wxString();
    char buffer[4096];
    ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return wxString();
    buffer[n] = 0;
    return wxString::FromUTF8(buffer);
}

wxString Name(int pid)
{
    wxString exe = ExePath(pid);
    // A replaced executable reads as "/path (deleted)"; the name stays useful.
    if (exe.EndsWith(" (deleted)"))
        exe.RemoveLast(10);
    if (!exe.empty())
        return exe.AfterLast('/');
    if (pid <= 0)
        return wxString();
    std::string comm = ReadSmallFile(ProcPath(pid, "comm"));
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
        comm.pop_back();
    return wxString::FromUTF8(comm.c_str());
}

namespace {

// Calls `visit` with every process of the table and what Read says of it.
template <typename Visit> void ForEachProcess(Visit visit)
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long candidate = std::strtol(entry->d_name, &end, 10);
        if (*end != 0 || candidate <= 0)
            continue;
        Info info;
        if (Read(int(candidate), info))
            visit(int(candidate), info);
    }
    ::closedir(dir);
}

} // namespace

std::vector<int> Children(int pid)
{
    std::vector<int> children;
    if (pid <= 0)
        return children;
    // The kernel's own list per thread, where it keeps one: far cheaper than
    // reading every process of the table.
    const std::string taskDir = ProcPath(pid, "task");
    if (DIR* tasks = ::opendir(taskDir.c_str())) {
        bool listed = false;
        while (dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream in(taskDir + "/" + task->d_name + "/children");
            if (!in)
                continue;
            listed = true;
            int child = 0;
            while (in >> child)
                children.push_back(child);
        }
        ::closedir(tasks);
        if (listed)
            return children;
    }
    ForEachProcess([&](int candidate, const Info& info) {
        if (info.ppid == pid)
            children.push_back(candidate);
    });
    return children;
}

std::vector<int> GroupMembers(int pgrp)
{
    std::vector<int> members;
    if (pgrp <= 0)
        return members;
    ForEachProcess([&](int candidate, const Info& info) {
        if (info.pgrp == pgrp)
            members.push_back(candidate);
    });
    return members;
}

int Self()
{
    return int(::getpid());
}

bool IsPrivileged()
{
    return ::geteuid() == 0;
}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool Send(int pid, Signal signal, bool group)
{
    if (pid <= 0)
        return false;
    int number = SIGTERM;
    switch (signal) {
    case Signal::Terminate:
        number = SIGTERM;
        break;
    case Signal::Kill:
        number = SIGKILL;
        break;
    case Signal::Stop:
        number = SIGSTOP;
        break;
    case Signal::Continue:
        number = SIGCONT;
        break;
    }
    return ::kill(group ? -pid : pid, number) == 0;
}

wxArrayString SplitCommandLine(const wxString& commandLine)
{
    wxArrayString args;
    wxString current;
    bool inArg = false;
    wxUniChar quote = 0;
    for (size_t i = 0; i < commandLine.length(); ++i) {
        const wxUniChar c = commandLine[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < commandLine.length())
                current += commandLine[++i];
            else
                current += c;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inArg)
                args.Add(current);
            current.clear();
            inArg = false;
        } else {
            inArg = true;
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '\\' && i + 1 < commandLine.length())
                current += commandLine[++i];
            else
                current += c;
        }
    }
    if (inArg)
        args.Add(current);
    return args;
}

wxString FindProgram(const wxString& program)
{
    if (program.empty())
        return wxString();
    auto executable = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    const std::string name = program.utf8_string();
    if (name.find('/') != std::string::npos)
        return executable(name) ? program : wxString();
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (executable(candidate))
            return wxString::FromUTF8(candidate.c_str());
    }
    return wxString();
}

namespace {

// In the new process, before it runs anything: waits for the caller's word
// on `goFd`. Without it (the caller said no, or died) the process ends.
void AwaitGo(int goFd, int errFd)
{
    char go = 0;
    ssize_t n;
    while ((n = ::read(goFd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1 && go == 'g')
        return;
    int e = ECANCELED;
    WriteAll(errFd, &e, sizeof e);
    ::_exit(127);
}

} // namespace

namespace {

// Descriptors of one spawn: the log, the pipe that carries the new
// process's pid and then an exec error, and the pipe of the caller's word.
struct SpawnPipes {
    int log = -1;
    int info[2] = {-1, -1};
    int go[2] = {-1, -1};
    void CloseAll()
    {
        for (int* fd : {&log, &info[0], &info[1], &go[0], &go[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
};

// The child after fork: only async-signal-safe calls from here on.
[[noreturn]] void RunSpawned(char* const* argv, const SpawnPipes& pipes, bool detach)
{
    ::close(pipes.info[0]);
    if (pipes.go[1] >= 0)
        ::close(pipes.go[1]);
    if (detach) {
        // The grandchild is the server; its parent ends at once, so init
        // adopts it and nobody has to reap it.
        const pid_t server = ::fork();
        if (server < 0) {
            int zero = 0, e = errno;
            WriteAll(pipes.info[1], &zero, sizeof zero);
            WriteAll(pipes.info[1], &e, sizeof e);
            ::_exit(127);
        }
        if (server > 0)
            ::_exit(0);
    }
    // The server leads a session and process group of its own, so that a
    // kill of the group reaches everything it started. Its number is told
    // once that is so.
    ::setsid();
    int id = int(::getpid());
    WriteAll(pipes.info[1], &id, sizeof id);
    if (pipes.go[0] >= 0)
        AwaitGo(pipes.go[0], pipes.info[1]);
    ExecChild(argv, pipes.log, pipes.info[1]);
}

} // namespace

namespace {

// The caller's side once the child runs: its pid, the caller's word, and
// whether the program started.
int CollectSpawned(pid_t child, SpawnPipes& pipes, bool detach, const std::function<bool(int)>& beforeRun,
                   int& error)
{
    for (int* fd : {&pipes.info[1], &pipes.log, &pipes.go[0]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    int pid = 0;
    int execError = 0;
    if (ReadAll(pipes.info[0], &pid, sizeof pid) != sizeof pid)
        pid = 0;
    if (pipes.go[1] >= 0 && pid > 0 && beforeRun(pid))
        WriteAll(pipes.go[1], "g", 1);
    if (pipes.go[1] >= 0)
        ::close(pipes.go[1]); // without the word, the process ends
    pipes.go[1] = -1;
    // EOF here means the exec went through (the pipe closes on exec).
    if (ReadAll(pipes.info[0], &execError, sizeof execError) != sizeof execError)
        execError = 0;
    pipes.CloseAll();
    if (detach || execError != 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (execError != 0 || pid <= 0) {
        error = execError != 0 ? execError : ECHILD;
        return 0;
    }
    return pid;
}

} // namespace

int Spawn(const wxArrayString& argv, const wxString& logPath, bool detach, int& error,
          const std::function<bool(int pid)>& beforeRun)
{
    error = 0;
    const wxString program = argv.empty() ? wxString() : FindProgram(argv[0]);
    if (program.empty()) {
        error = argv.empty() ? EINVAL : ENOENT;
        return 0;
    }
    // Everything the child needs is prepared before fork: after it, a
    // threaded caller's child may not allocate.
    std::vector<std::string> storage;
    storage.push_back(program.utf8_string());
    for (size_t i = 1; i < argv.size(); ++i)
        storage.push_back(argv[i].utf8_string());
    std::vector<char*> args;
    for (std::string& arg : storage)
        args.push_back(arg.data());
    args.push_back(nullptr);

    SpawnPipes pipes;
    pipes.log = ::open(logPath.utf8_string().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const bool ready = pipes.log >= 0 && ::pipe2(pipes.info, O_CLOEXEC) == 0 &&
                       (!beforeRun || ::pipe2(pipes.go, O_CLOEXEC) == 0);
    const pid_t child = ready ? ::fork() : -1;
    if (child < 0) {
        error = errno;
        pipes.CloseAll();
        return 0;
    }
    if (child == 0)
        RunSpawned(args.data(), pipes, detach);
    return CollectSpawned(child, pipes, detach, beforeRun, error);
}

int OpenExitFd(int pid)
{
#ifdef SYS_pidfd_open
    if (pid > 0)
        return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
#endif
    return -1;
}

bool WaitExit(int pid, int timeoutMs, int& exitStatus)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Woken by the kernel the moment the child ends; without a pidfd, it is
    // looked at every few milliseconds.
    const int exitFd = OpenExitFd(pid);
    bool ended = false;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ended = true;
            break;
        }
        if (done < 0 && errno != EINTR) {
            // Not our child (or already collected): nothing to report.
            exitStatus = -1;
            ended = true;
            break;
        }
        int waitMs = exitFd >= 0 ? -1 : 5;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            if (waitMs < 0 || left < waitMs)
                waitMs = int(std::min<int64_t>(left, 24 * 3600 * 1000));
        }
        if (exitFd >= 0) {
            pollfd readable{exitFd, POLLIN, 0};
            ::poll(&readable, 1, waitMs); // interrupted or timed out alike: look again
        } else {
            SleepMs(waitMs);
        }
    }
    if (exitFd >= 0)
        ::close(exitFd);
    return ended;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace velProcess
