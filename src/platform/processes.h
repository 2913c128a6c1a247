// The process table, for the service manager and for callers that must name
// or signal a process without touching POSIX. Programs are started by
// velExec (exec.h).
//
// Every function may be called from any thread. Nothing here throws: a
// process that cannot be read answers false, 0 or an empty text.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace velProcess {

struct Info {
    char state = 0; // 'R', 'S', 'T' (stopped by a signal), 'Z' (zombie), ...
    int ppid = 0;
    int pgrp = 0;           // process group
    uint64_t startTime = 0; // clock ticks after boot; with the pid it names one process for good
};

// False when there is no such process (or its table entry cannot be read).
bool Read(int pid, Info& info);
// Exists and is not a zombie.
bool IsAlive(int pid);
// 0 when the process does not exist.
uint64_t StartTime(int pid);
// Canonical path of the executable, empty when it cannot be read.
wxString ExePath(int pid);
// Base name of the executable, else the kernel's short name, else empty.
wxString Name(int pid);
// The arguments the process was started with (argv[0] as it was given);
// empty when they cannot be read.
wxArrayString CommandLine(int pid);
// Direct children, in no particular order.
std::vector<int> Children(int pid);
// Every process of the process group `pgrp`, its leader included when it
// is alive (zombies are listed too; Read tells them).
std::vector<int> GroupMembers(int pgrp);
// Live processes that started at or after `startTime` (clock ticks after
// boot, as Info::startTime).
std::vector<int> StartedSince(uint64_t startTime);
// Collects a child of the caller that has ended (a zombie), so that none is
// left behind; false when `pid` is no ended child of the caller.
bool Reap(int pid);
// Whether any process (a zombie too) is in the process group `pgrp`; asked
// of the kernel, without a look at every process.
bool GroupExists(int pgrp);
int Self();
// Real user id of the caller: 0 means full rights over files.
bool IsPrivileged();
// Standard error is a terminal (a person watches it, not a file or a pipe).
bool StandardErrorIsTerminal();

enum class Signal { Terminate, Kill, Stop, Continue };
// Signals one process, or with `group` its whole process group (pid must
// lead it). False when the signal could not be delivered.
bool Send(int pid, Signal signal, bool group = false);

// Splits a command line into arguments: blanks separate, double or single
// quotes group, a backslash escapes the next character outside single quotes.
wxArrayString SplitCommandLine(const wxString& commandLine);
// Absolute path of a program: as it is when it holds a "/", else looked up in
// PATH. Empty when not found or not executable.
wxString FindProgram(const wxString& program);

// A descriptor (Linux pidfd) that turns readable when process `pid` ends,
// for waits that want to be woken at once; -1 where the kernel has none.
// The caller closes it.
int OpenExitFd(int pid);

void SleepMs(int ms);

// Lets the rest of the program go first on a busy processor: for a thread
// that prepares what will be wanted later, beside a thread the user waits
// for. Only for threads that end with their work (it cannot be undone).
void LowerThreadPriority();

} // namespace velProcess
