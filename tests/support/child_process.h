// Runs a program for a test and collects what it printed. The child may be
// waited for with a time limit (it is killed when the limit passes) or left
// running and stopped later.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ChildResult {
    int exitCode = -1; // -1 when killed by a signal or the time limit
    bool timedOut = false;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts argv[0] (searched in PATH) with extra environment variables.
    // Its standard input reads `input` (at most a pipe's worth), or nothing.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {}, const std::string& input = {});
    ~ChildProcess(); // kills a child that still runs

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return m_pid; }
    bool Running();
    // Waits up to `seconds` (then kills the child) and returns what it printed.
    ChildResult Wait(double seconds);
    void Signal(int signal);

private:
    void Drain(bool block);
    int m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    int m_status = -1;
    bool m_reaped = false;
    ChildResult m_result;
};

// In a forked child: replaces it with args[0] (searched in PATH) or ends it
// with status 127.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& args);

// Starts, waits up to `seconds` and returns the result.
ChildResult RunChild(const std::vector<std::string>& argv, double seconds = 30,
                     const std::map<std::string, std::string>& env = {}, const std::string& input = {});
