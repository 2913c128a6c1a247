#include "platform/exec.h"

#include "platform/pipe_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velExec {

namespace {

wxString SystemError(int code)
{
    return wxString::Format("%s (%d)", wxString(strerror(code), *wxConvCurrent), code);
}

// Owns the argv strings for posix_spawn.
struct NativeArgv {
    explicit NativeArgv(const std::vector<wxString>& args)
    {
        for (const wxString& arg : args)
            strings.emplace_back(arg.fn_str());
        for (std::string& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

int ExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return ExitCode(status);
}

void Drain(int outFd, int errFd, std::string& out, std::string& err)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[8192];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() { CloseAll(); }
    bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void Close(int end)
    {
        if (fd[end] >= 0)
            close(fd[end]);
        fd[end] = -1;
    }
    void CloseAll()
    {
        Close(0);
        Close(1);
    }
};

// Starts argv with standard input from `in` (its read end; none: /dev/null)
// and the two outputs into `out` and `err`, and closes the child's ends here.
bool Start(const std::vector<wxString>& argv, Pipe* in, Pipe& out, Pipe& err, pid_t& pid, wxString& error)
{
    if (argv.empty() || argv[0].empty()) {
        error = SystemError(ENOENT);
        return false;
    }
    if (!out.Open() || !err.Open() || (in && !in->Open())) {
        error = SystemError(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in)
        posix_spawn_file_actions_adddup2(&actions, in->fd[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    NativeArgv args(argv);
    const int rc = posix_spawnp(&pid, args.pointers[0], &actions, nullptr, args.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out.Close(1);
    err.Close(1);
    if (in)
        in->Close(0);
    if (rc != 0) {
        error = SystemError(rc);
        return false;
    }
    return true;
}

} // namespace

bool RunProcess(const std::vector<wxString>& argv, ProcessResult& result, wxString& error)
{
    result = ProcessResult();
    Pipe out, err;
    pid_t pid = 0;
    if (!Start(argv, nullptr, out, err, pid, error))
        return false;
    Drain(out.fd[0], err.fd[0], result.out, result.err);
    result.exitCode = WaitFor(pid);
    return true;
}

bool RunPiped(const std::vector<wxString>& argv, const Streams& streams, ProcessResult& result, bool& stopped,
              wxString& error)
{
    result = ProcessResult();
    stopped = false;
    Pipe in, out, err;
    pid_t pid = 0;
    if (!Start(argv, streams.input ? &in : nullptr, out, err, pid, error))
        return false;
    if (streams.input)
        velPipeIO::MakeNonBlocking(in.fd[1]);

    std::vector<char> pending(1 << 16);
    size_t pendingAt = 0, pendingEnd = 0;
    bool inputDone = !streams.input;
    bool killed = false;
    std::string chunk;
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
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
        if ((inputDone || stopped) && in.fd[1] >= 0)
            in.Close(1); // the program sees the end of its input
        if (stopped && !killed) {
            // Whatever it still writes is read and dropped below.
            kill(pid, SIGTERM);
            killed = true;
        }
        velPipeIO::Wait(pendingAt < pendingEnd ? in.fd[1] : -1, out.fd[0], err.fd[0], 1000);
        if (in.fd[1] >= 0 && pendingAt < pendingEnd) {
            const long n = velPipeIO::WriteSome(in.fd[1], pending.data() + pendingAt, pendingEnd - pendingAt);
            if (n < 0) {
                // The program closed its input: what it did with it, its
                // exit code tells.
                inputDone = true;
                pendingAt = pendingEnd = 0;
            } else {
                pendingAt += static_cast<size_t>(n);
            }
        }
        if (out.fd[0] >= 0) {
            chunk.clear();
            const bool open = velPipeIO::ReadAvailable(out.fd[0], chunk);
            if (!chunk.empty() && !stopped) {
                if (streams.output) {
                    if (!streams.output(chunk.data(), chunk.size()))
                        stopped = true;
                } else {
                    result.out += chunk;
                }
            }
            if (!open)
                out.Close(0);
        }
        if (err.fd[0] >= 0 && !velPipeIO::ReadAvailable(err.fd[0], result.err))
            err.Close(0);
    }
    in.CloseAll();
    result.exitCode = WaitFor(pid);
    return true;
}

} // namespace velExec
