#include "platform/exec.h"

#include "platform/pipe_io.h"
#include "platform/processes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velExec {

namespace {

// Writes all of `size` bytes; only async-signal-safe calls (used after fork).
void WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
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
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

void Close(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The descriptors of one start. Every one is close-on-exec and above the
// standard ones, so that putting the child's streams in place never
// overwrites another.
struct StartFds {
    int info[2] = {-1, -1}; // child to caller: its pid, then an exec error
    int go[2] = {-1, -1};   // caller to child: its word to run the program
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int log = -1;

    void CloseAll()
    {
        for (int* pair : {info, go, in, out, err}) {
            Close(pair[0]);
            Close(pair[1]);
        }
        Close(log);
    }
};

bool AboveStandardStreams(int& fd)
{
    if (fd > 2)
        return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
    return moved >= 0;
}

bool MakePipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0 && AboveStandardStreams(fds[0]) && AboveStandardStreams(fds[1]);
}

// The new process, before it runs anything: waits for the caller's word on
// `goFd`. Without it (the caller said no, or died) the process ends.
void AwaitGo(int goFd, int infoFd)
{
    char go = 0;
    ssize_t n;
    while ((n = ::read(goFd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1 && go == 'g')
        return;
    const int e = ECANCELED;
    WriteAll(infoFd, &e, sizeof e);
    ::_exit(127);
}

[[noreturn]] void Fail(int infoFd)
{
    const int e = errno;
    WriteAll(infoFd, &e, sizeof e);
    ::_exit(127);
}

// The child after fork: only async-signal-safe calls from here on.
[[noreturn]] void RunStarted(char* const* argv, const StartFds& fds, const Options& options)
{
    // The caller's ends: held here, they would keep the caller's word and
    // the ends of the pipes from ever arriving.
    for (int fd : {fds.info[0], fds.go[1], fds.in[1], fds.out[0], fds.err[0]})
        if (fd >= 0)
            ::close(fd);
    if (options.detach) {
        // The grandchild is the program; its parent ends at once, so init
        // adopts it and nobody has to reap it.
        const pid_t program = ::fork();
        if (program < 0) {
            const int zero = 0;
            WriteAll(fds.info[1], &zero, sizeof zero);
            Fail(fds.info[1]);
        }
        if (program > 0)
            ::_exit(0);
    }
    // A session of its own first: its number is told once a signal to its
    // group reaches it.
    if (options.newSession || options.detach)
        ::setsid();
    const int id = int(::getpid());
    WriteAll(fds.info[1], &id, sizeof id);
    if (fds.go[0] >= 0)
        AwaitGo(fds.go[0], fds.info[1]);

    const int in = fds.in[0] >= 0 ? fds.in[0] : ::open("/dev/null", O_RDONLY);
    const int out = fds.log >= 0 ? fds.log : fds.out[1];
    const int err = fds.log >= 0 ? fds.log : fds.err[1];
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        Fail(fds.info[1]);
    // Nothing of the caller's (sockets, lock files) may leak into a program
    // that may outlive it; the info pipe closes by itself on exec.
    // One call where the kernel has it (5.9 and later), else one by one.
    const int keep = fds.info[1];
    const bool ranged = (keep <= 3 || ::close_range(3, unsigned(keep - 1), 0) == 0) &&
                        ::close_range(unsigned(keep + 1), ~0u, 0) == 0;
    for (int fd = 3; !ranged && fd < 1024; ++fd)
        if (fd != keep)
            ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv);
    Fail(fds.info[1]);
}

} // namespace

wxString ErrorText(int error)
{
    return wxString::Format("%s (%d)", wxString(strerror(error), *wxConvCurrent), error);
}

wxString CommandText(const Arguments& argv)
{
    wxString text;
    for (const wxString& arg : argv) {
        if (!text.empty())
            text << ' ';
        if (!arg.empty() && arg.find_first_of(" \t\n\"'\\") == wxString::npos) {
            text << arg;
            continue;
        }
        text << '"';
        for (wxUniChar c : arg) {
            if (c == '"' || c == '\\')
                text << '\\';
            text << c;
        }
        text << '"';
    }
    return text;
}

Child::~Child()
{
    Close(m_in);
    Close(m_out);
    Close(m_err);
}

void Child::CloseInput()
{
    Close(m_in);
}

namespace {

// The program's path and arguments as execv takes them, made before fork:
// after it, a threaded caller's child may not allocate. `pointers` point
// into `storage`.
struct ExecArgs {
    std::vector<std::string> storage;
    std::vector<char*> pointers;

    ExecArgs(const wxString& program, const Arguments& argv)
    {
        storage.push_back(program.utf8_string());
        for (size_t i = 1; i < argv.size(); ++i)
            storage.push_back(argv[i].utf8_string());
        for (std::string& arg : storage)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
    }
};

// The pipes (and output file) a start with `options` needs.
bool OpenStartFds(const Options& options, StartFds& fds)
{
    if (!MakePipe(fds.info) || (options.beforeRun && !MakePipe(fds.go)) ||
        (options.pipeInput && !MakePipe(fds.in)))
        return false;
    if (options.outputFile.empty())
        return MakePipe(fds.out) && MakePipe(fds.err);
    fds.log = ::open(options.outputFile.utf8_string().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fds.log >= 0 && AboveStandardStreams(fds.log);
}

// The caller's side after fork: the child's ends go, then its pid, the
// caller's word and whether the program started. Answers the program's pid,
// or 0 with `error` set.
int AwaitStarted(pid_t child, StartFds& fds, const Options& options, int& error)
{
    for (int* fd : {&fds.info[1], &fds.go[0], &fds.in[0], &fds.out[1], &fds.err[1], &fds.log})
        Close(*fd);
    int pid = 0;
    if (ReadAll(fds.info[0], &pid, sizeof pid) != sizeof pid)
        pid = 0;
    if (fds.go[1] >= 0 && pid > 0 && options.beforeRun(pid))
        WriteAll(fds.go[1], "g", 1);
    Close(fds.go[1]); // without the word, the process ends
    int execError = 0;
    // The end of the pipe here means the exec went through (it closes on exec).
    if (ReadAll(fds.info[0], &execError, sizeof execError) != sizeof execError)
        execError = 0;
    Close(fds.info[0]);
    const bool started = execError == 0 && pid > 0;
    if (options.detach || !started) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (started)
        return pid;
    error = execError != 0 ? execError : ECHILD;
    return 0;
}

} // namespace

bool Child::Start(const Arguments& argv, const Options& options, int& error)
{
    error = 0;
    if (m_pid != 0) {
        error = EBUSY;
        return false;
    }
    const wxString program = argv.empty() ? wxString() : velProcess::FindProgram(argv[0]);
    if (program.empty()) {
        error = argv.empty() ? EINVAL : ENOENT;
        return false;
    }
    ExecArgs args(program, argv);
    StartFds fds;
    const pid_t child = OpenStartFds(options, fds) ? ::fork() : -1;
    if (child < 0) {
        error = errno;
        fds.CloseAll();
        return false;
    }
    if (child == 0)
        RunStarted(args.pointers.data(), fds, options);

    const int pid = AwaitStarted(child, fds, options, error);
    if (pid == 0) {
        fds.CloseAll();
        return false;
    }
    m_pid = pid;
    m_in = fds.in[1];
    m_out = fds.out[0];
    m_err = fds.err[0];
    for (int fd : {m_in, m_out, m_err})
        if (fd >= 0)
            velPipeIO::MakeNonBlocking(fd);
    return true;
}

bool Child::HasEnded() const
{
    if (m_pid <= 0)
        return true;
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
    }
    // Collected already, or no child of this process: nothing more to wait for.
    return rc < 0 || info.si_pid == m_pid;
}

bool Child::Wait(int timeoutMs, int& exitStatus)
{
    return WaitExit(m_pid, timeoutMs, exitStatus);
}

bool WaitExit(int pid, int timeoutMs, int& exitStatus)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Woken by the kernel the moment the child ends; without a pidfd, it is
    // looked at every few milliseconds. Only looking needs neither.
    const int exitFd = timeoutMs != 0 ? velProcess::OpenExitFd(pid) : -1;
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
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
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
            velProcess::SleepMs(waitMs);
        }
    }
    if (exitFd >= 0)
        ::close(exitFd);
    return ended;
}

bool RunPiped(const Arguments& argv, const Streams& streams, ProcessResult& result, bool& stopped,
              wxString& error)
{
    result = ProcessResult();
    stopped = false;
    Options options;
    options.pipeInput = bool(streams.input);
    Child child;
    int code = 0;
    if (!child.Start(argv, options, code)) {
        error = ErrorText(code);
        return false;
    }
    std::vector<char> pending(1 << 16);
    size_t pendingAt = 0, pendingEnd = 0;
    bool inputDone = !streams.input;
    bool killed = false;
    bool outOpen = true, errOpen = true;
    std::string chunk;
    while (outOpen || errOpen) {
        if (!stopped && !inputDone && pendingAt == pendingEnd) {
            const long n = streams.input(pending.data(), pending.size());
            if (n < 0) {
                stopped = true;
            } else if (n == 0) {
                inputDone = true;
            } else {
                pendingAt = 0;
                pendingEnd = static_cast<size_t>(n);
            }
        }
        if (inputDone || stopped)
            child.CloseInput(); // the program sees the end of its input
        if (stopped && !killed) {
            // Whatever it still writes is read and dropped below.
            velProcess::Send(child.Pid(), velProcess::Signal::Terminate);
            killed = true;
        }
        const bool writing = child.InputFd() >= 0 && pendingAt < pendingEnd;
        velPipeIO::Wait(writing ? child.InputFd() : -1, outOpen ? child.OutputFd() : -1,
                        errOpen ? child.ErrorFd() : -1, 1000);
        if (writing) {
            const long n = velPipeIO::WriteSome(child.InputFd(), pending.data() + pendingAt, pendingEnd - pendingAt);
            if (n < 0) {
                // The program closed its input: what it did with it, its
                // exit code tells.
                inputDone = true;
                pendingAt = pendingEnd = 0;
            } else {
                pendingAt += static_cast<size_t>(n);
            }
        }
        if (outOpen) {
            chunk.clear();
            outOpen = velPipeIO::ReadAvailable(child.OutputFd(), chunk);
            if (!chunk.empty() && !stopped) {
                if (!streams.output)
                    result.out += chunk;
                else if (!streams.output(chunk.data(), chunk.size()))
                    stopped = true;
            }
        }
        if (errOpen)
            errOpen = velPipeIO::ReadAvailable(child.ErrorFd(), result.err);
    }
    child.CloseInput();
    child.Wait(-1, result.exitCode);
    return true;
}

bool RunProcess(const Arguments& argv, ProcessResult& result, wxString& error, const std::string& input)
{
    Streams streams;
    size_t fed = 0;
    if (!input.empty()) {
        streams.input = [&](char* buffer, size_t size) -> long {
            const size_t n = std::min(size, input.size() - fed);
            std::copy(input.begin() + long(fed), input.begin() + long(fed + n), buffer);
            fed += n;
            return long(n);
        };
    }
    bool stopped = false;
    return RunPiped(argv, streams, result, stopped, error);
}

} // namespace velExec
