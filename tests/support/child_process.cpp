/*
 * Starts a program with its output and error streams on pipes and gathers both while it runs. The
 * constructor forks, Running() and Wait() move pipe data into m_result through Drain(), and Wait()
 * turns the wait status into an exit code. m_reaped records that the pid has been collected; after
 * that it must not be signalled or waited for, since the system may give it to another process.
 */
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const std::string& input)
{
    // The input pipe stays at -1 when there is no input, which later selects /dev/null.
    int out[2], err[2], in[2] = {-1, -1};
    // After a failure here m_pid is still -1, so Running() answers false and Wait() reports exit
    // code -1.
    if (pipe(out) != 0 || pipe(err) != 0 || (!input.empty() && pipe(in) != 0))
        return;
    if (in[1] >= 0) {
        // Written whole before the child exists (small enough for the pipe),
        // so that a child that ends at once cannot make the write fail.
        if (write(in[1], input.data(), input.size()) < 0) {
        }
        // Closed before the fork, so the child holds no write end and sees end of file after the
        // input.
        close(in[1]);
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (in[0] >= 0) {
            dup2(in[0], 0);
        } else {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
        }
        for (const auto& [key, value] : env)
            setenv(key.c_str(), value.c_str(), 1);
        ExecOrExit(argv);
    }
    close(out[1]);
    close(err[1]);
    if (in[0] >= 0)
        close(in[0]);
    m_outFd = out[0];
    m_errFd = err[0];
    // Drain() reads until nothing is left; on a blocking pipe that would hang with a quiet child.
    fcntl(m_outFd, F_SETFL, O_NONBLOCK);
    fcntl(m_errFd, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    if (m_outFd >= 0)
        close(m_outFd);
    if (m_errFd >= 0)
        close(m_errFd);
}

void ChildProcess::Drain(bool block)
{
    // Blocking lasts at most 50 ms, so Wait() keeps checking its deadline.
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    if (poll(fds, 2, block ? 50 : 0) <= 0)
        return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        ssize_t n;
        while ((n = read(fds[i].fd, buffer, sizeof buffer)) > 0)
            (i == 0 ? m_result.out : m_result.err).append(buffer, size_t(n));
    }
}

bool ChildProcess::Running()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    // Emptying the pipes on each check keeps a talkative child from stalling on a full one.
    Drain(false);
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_reaped = true;
    return !m_reaped;
}

void ChildProcess::Signal(int signal)
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, signal);
}

ChildResult ChildProcess::Wait(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            m_result.timedOut = true;
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_reaped = true;
            break;
        }
        Drain(true);
    }
    // Picks up what the child wrote between the last drain and its end.
    Drain(false);
    // A child that calls exit(3) gives 3; one ended by SIGTERM or by the time limit gives -1.
    m_result.exitCode = (m_reaped && WIFEXITED(m_status)) ? WEXITSTATUS(m_status) : -1;
    return m_result;
}

void ExecOrExit(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers copied from
    // the test program.
    _exit(127);
}

ChildResult RunChild(const std::vector<std::string>& argv, double seconds,
                     const std::map<std::string, std::string>& env, const std::string& input)
{
    ChildProcess child(argv, env, input);
    return child.Wait(seconds);
}
