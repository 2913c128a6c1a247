// The service manager: a small stand-in for the Windows Service Control
// Manager, with its handles, rights, states and error numbers, so that the
// service access and the status watcher keep their Windows logic.
//
// Registry: one folder holding a "<name>.service" file per service, an INI
// file with the group [Service]:
//   ExecStart        command line of the server (no shell; quotes allowed)
//   Type             "simple" (the command is the server; the manager detaches
//                    it and writes PIDFile) or "forking" (the command starts a
//                    daemon that writes PIDFile itself and then exits 0)
//   PIDFile          the server's main process id
//   ExecStop         optional command line that stops the server; without it
//                    the main process gets SIGTERM
//   TimeoutStartSec  optional, default 60; TimeoutStopSec optional, default 30
//   ReadyCheck       optional: when the server is ready for its clients.
//                    "listening" (the default): it holds a listening TCP
//                    socket. "mysql": it also sends the MySQL protocol's
//                    greeting on a connection to it (a database server binds
//                    its port well before it accepts connections).
// Relative paths in the definition are taken from the registry folder.
//
// Beside the PID file the manager keeps "<name>.state" (its record, see
// service_state.h: the boot it was written in, the main process's identity
// and the process group it led, a pending start or stop with its deadline
// and the process carrying it out, how the last operations ended),
// "<name>.log" (the server's output, appended, and the manager's own lines
// when it had to kill a server), and "<name>.lock", which serialises changes
// to these files among all processes. Both the record and the PID file are
// replaced whole (velFiles::ReplaceFileContents). States are derived afresh
// at every query from these files and the process table (the decision
// itself is velSvcDecide), so every process that queries sees the same
// truth:
//   RUNNING        the main process is alive and ready (see ReadyCheck; a
//                  listener of a direct child counts); once seen, readiness
//                  is taken for granted for as long as that very process lives
//   START_PENDING  a start is pending and not yet past its deadline
//   STOP_PENDING   a stop is pending and the main process is still alive; also
//                  a live main process that was never seen ready while
//                  nothing is pending (a server on its way down)
//   PAUSED         the main process is stopped by a signal
//   STOPPED        otherwise; a PID file naming a dead process or a process
//                  that is not the service's (other start time, other
//                  executable, written before the machine booted) is stale
//                  and reads as stopped, and so is a record of another boot
//
// Who waits: StartService returns once the start is under way (a simple
// server spawned, a forking launcher finished with status 0); StopService
// once the stop was asked for (ExecStop finished, or SIGTERM sent). A stop
// that finds the server still starting asks only once it is ready, since a
// request sent earlier can be lost on it; the start then ends "called off"
// (1235). The deadlines are enforced by whoever queries next: a start still
// pending at its deadline is killed and ends stopped (exit code 1053), a stop
// still waiting for its server to be ready at the start's deadline ends with
// SIGKILL (1070), a stop still pending at its deadline ends with SIGKILL
// (1053); each kill leaves a line in "<name>.log". So no stop lasts longer
// than the start timeout and the stop timeout together. Callers poll
// QueryStatus until the pending state is over, waiting with
// velSvcWaitForChange between polls. A query of a steady state takes no lock
// and writes nothing.
//
// Nothing depends on the caller staying alive: a simple server is on record
// before it runs anything; a stop request that its caller did not live to
// send is sent by the next query; a forking start whose caller is gone is
// followed through its PID file.
//
// What a server leaves behind: a server spawned by the manager leads a
// process group of its own (a forking daemon normally does too), and the
// record keeps that group after the main process is gone. Members of it that
// outlive their main process (a web server killed outright, its workers still
// serving the port) are ended by Stop, which then succeeds, by Start before
// it starts the server anew, at the end of every stop, and by
// velSvcEndLeftovers. Only processes of that group no older than its recorded
// leader are signalled, and only while no live process of another start time
// holds the group's number: a process outside the service's groups is never
// touched.
//
// Error numbers (velSvcGetLastError, per thread), as Windows numbers them:
//   5     access denied: the definition cannot be read (any open), or the PID
//         file's folder cannot be written (open with start or stop rights)
//   13    the definition lacks ExecStart or PIDFile, or names an unknown Type
//         or ReadyCheck
//   2     the program of ExecStart or ExecStop cannot be run
//   1056  start while running or pending
//   1060  no definition for the name
//   1062  stop while stopped (and nothing of its group left to end)
//   1065  the registry folder does not exist
// Exit codes of a query (velSvcStatus::exitCode) of the start or stop that
// the handle made or joined, once it is over:
//   1067  the server ended during its start
//   1053  the start passed its deadline; or the stop did, and the server was killed
//   1070  the stop found the server starting, and it never became ready: killed
//   1235  the start was called off by a stop
//
// Thread safety: handles may be used from any thread, one thread at a time
// per handle; different handles on the same service are independent.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

// Rights, in Windows numbers.
constexpr uint32_t velSC_MANAGER_CONNECT = 0x1;
constexpr uint32_t velSERVICE_QUERY_STATUS = 0x4;
constexpr uint32_t velSERVICE_START = 0x10;
constexpr uint32_t velSERVICE_STOP = 0x20;

// States, in Windows numbers.
constexpr uint32_t velSERVICE_STOPPED = 1;
constexpr uint32_t velSERVICE_START_PENDING = 2;
constexpr uint32_t velSERVICE_STOP_PENDING = 3;
constexpr uint32_t velSERVICE_RUNNING = 4;
constexpr uint32_t velSERVICE_PAUSED = 7;

// Error numbers, in Windows numbers.
constexpr uint32_t velERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t velERROR_ACCESS_DENIED = 5;
constexpr uint32_t velERROR_INVALID_DATA = 13;
constexpr uint32_t velERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr uint32_t velERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr uint32_t velERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t velERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr uint32_t velERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr uint32_t velERROR_PROCESS_ABORTED = 1067;
constexpr uint32_t velERROR_SERVICE_START_HANG = 1070;
constexpr uint32_t velERROR_REQUEST_ABORTED = 1235;

struct velSvcStatus {
    uint32_t state = 0;
    // How the start or stop this handle made or joined ended (see above);
    // for other handles, why a start failed when this query saw it fail.
    uint32_t exitCode = 0;
    int pid = 0; // main process, 0 when there is none
    // STOPPED: the process group a crashed server led, whose members may
    // still run (velSvcEndLeftovers); 0 when there is none.
    int leftoverGroup = 0;
};

struct velSvcObject;
// A manager or service handle; null on failure.
typedef velSvcObject* velSvcHandle;

// Opens the registry folder. Null with 1065 when it does not exist.
velSvcHandle velSvcOpenManager(const wxString& registryDir, uint32_t rights = velSC_MANAGER_CONNECT);
// Opens one service of the manager with `rights`. Null with 1060 or 5 (or 13).
velSvcHandle velSvcOpen(velSvcHandle manager, const wxString& name, uint32_t rights);
// Closes a handle of either kind; null is accepted.
bool velSvcClose(velSvcHandle handle);

bool velSvcStart(velSvcHandle service);
bool velSvcStop(velSvcHandle service);
bool velSvcQueryStatus(velSvcHandle service, velSvcStatus& status);
// For a caller that polls a pending state: waits up to `timeoutMs` for what
// could end it, so that the end is seen the moment it comes: the main
// process of the last query ending, a server's greeting. Files written by
// others (a forking server's PID file, another process's record) are seen
// by the next query, so callers keep their slices short.
// True when woken by such a change, false after the timeout.
bool velSvcWaitForChange(velSvcHandle service, int timeoutMs);
// A stopped service whose crashed main process left members of its group
// holding a listening socket (a web server's workers still serving its
// port): ends them, as Stop would, and notes it in "<name>.log". Needs stop
// rights. True with them in `ended` when there were any; false (1062)
// otherwise. Either way the group is not looked at again.
struct velSvcEndedProcess {
    int pid = 0;
    wxString name; // its program's name, read while it still ran
};
bool velSvcEndLeftovers(velSvcHandle service, std::vector<velSvcEndedProcess>& ended);

// Names of the services defined in the manager's folder, sorted.
wxArrayString velSvcList(velSvcHandle manager);

uint32_t velSvcGetLastError();
void velSvcSetLastError(uint32_t error);

// "RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING", "PAUSED" or "UNKNOWN".
wxString velSvcStateName(uint32_t state);
