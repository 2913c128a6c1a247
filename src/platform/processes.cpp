/*
 * Answers questions about processes from the entries under /proc and delivers signals, keeping no
 * state between calls. Read turns one stat entry into an Info; liveness, start times and the scans
 * of the whole table all rest on it. A scan is no snapshot: a process can end or appear while the
 * table is walked, so a pid from any list here may be gone by the time it is used. The remaining
 * functions split command lines, search PATH and wrap single system calls.
 */
#include "platform/processes.h"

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
#include <sys/resource.h>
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
    // Stays empty when the file cannot be opened, so callers see a vanished process as empty text.
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no end of data: the same read is tried again.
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
    // Fields 3 to 22 make 20 values, so field f lands at index f - 3: the parent (4) at 1, the
    // group (5) at 2, the start time (22) at 19.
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
    // `info` is written only after this check, so a failed Read leaves the caller's values as they
    // were.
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
    // A zombie keeps its stat entry until its parent collects it, so a successful Read alone does
    // not prove life.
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
    // readlink adds no terminating zero; one byte of the buffer is held back for it.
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
    // The exe link cannot be read for kernel threads or, without the rights, for processes of
    // other users; comm still gives a short name.
    std::string comm = ReadSmallFile(ProcPath(pid, "comm"));
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
        comm.pop_back();
    return wxString::FromUTF8(comm.c_str());
}

wxArrayString CommandLine(int pid)
{
    wxArrayString args;
    if (pid <= 0)
        return args;
    const std::string text = ReadSmallFile(ProcPath(pid, "cmdline"));
    // Each argument ends with a zero byte, so "a\0\0b\0" yields "a", "" and "b": empty arguments
    // survive, and the last zero adds none.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        args.Add(
            wxString::FromUTF8(text.substr(at, end == std::string::npos ? std::string::npos : end - at)));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return args;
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
        // Skips names that are not wholly a number, such as "self" or "..".
        if (*end != 0 || candidate <= 0)
            continue;
        Info info;
        // A process that ended since its name was listed fails here and is left out.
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
        // Tells "no children" from "no lists": once one list opens, an empty result is the answer
        // and the full scan is not needed.
        bool listed = false;
        while (dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            // The kernel files a child under the thread that forked it, so the lists of all
            // threads are joined.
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

std::vector<int> StartedSince(uint64_t startTime)
{
    std::vector<int> found;
    ForEachProcess([&](int candidate, const Info& info) {
        // A process started in the very same tick counts too, so one whose own start time is
        // passed finds itself, as FindLaunchedDaemon must allow for.
        if (info.startTime >= startTime && info.state != 'Z' && info.state != 'X')
            found.push_back(candidate);
    });
    return found;
}

bool Reap(int pid)
{
    int status = 0;
    // With WNOHANG, waitpid gives 0 for a child still running and -1 for a stranger. The check for
    // a positive pid matters: 0 or -1 would collect some other child. The exit status is dropped,
    // and no later wait can get it.
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid;
}

bool GroupExists(int pgrp)
{
    // Signal 0 delivers nothing and only tests; EPERM means that the group exists but may not be
    // signalled.
    return pgrp > 0 && (::kill(-pgrp, 0) == 0 || errno == EPERM);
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
    // kill reads 0 as the caller's own group and negative numbers as groups or everyone, so such a
    // pid must never get through.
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

// Walks the text once with two pieces of state: the open quote, if any, and whether an argument
// has begun. For example, run "" 'x\y' gives three arguments: run, an empty one, and x\y with its
// backslash kept. A quote left open runs to the end of the text.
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
            // Set before the quote is looked at, so that "" counts as an argument though it adds
            // no character.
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
    // The regular file test is needed because access with X_OK also succeeds for folders that may
    // be searched.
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
        // An empty entry in PATH stands for the current folder, by old shell custom.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (executable(candidate))
            return wxString::FromUTF8(candidate.c_str());
    }
    return wxString();
}

int OpenExitFd(int pid)
{
#ifdef SYS_pidfd_open
    // Also -1 when the call fails, for instance because the process is already gone; WaitForEnds
    // then falls back to short sleeps.
    if (pid > 0)
        return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
#endif
    return -1;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void LowerThreadPriority()
{
    // On Linux the nice value belongs to the thread, not to the process.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

} // namespace velProcess
