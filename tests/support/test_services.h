// Small test services in a temporary service registry, for suites that need
// real servers under the service manager: a python3 script that listens on a
// free loopback port (simple or forking), one that fails at once, one that
// never becomes ready, one that ignores SIGTERM; and a real MariaDB server
// and a real Apache.
// Steps that a test must catch in the middle are held until it opens their
// gate. Every server still running when the object goes away is killed.
#pragma once

#include "support/child_process.h"
#include "support/wait.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TestServices {
public:
    // Creates `registryDir` (readable by everyone, for tests that run the
    // tool as another user) with the script and a run/ folder for PID files.
    explicit TestServices(const wxString& registryDir);
    ~TestServices();
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    struct Options {
        bool forking = false;    // the launcher forks a daemon that writes the PID file and exits 0
        bool ignoreTerm = false; // SIGTERM does nothing
        bool execStop = false;   // stopped through an ExecStop command instead of SIGTERM
        int startDelayMs = 0;    // waits this long before listening
        int stopDelayMs = 0;     // on SIGTERM closes the listener, waits this long, then exits
        int port = 0;            // a fixed port instead of a free one
        bool worker = false;     // once listening, forks a worker that inherits the listener and stays
                                 // in the server's process group (as a web server's workers do)
        // Held steps, released with OpenGate(name, "start" / "stop" / "stop-command" / "pid-file"):
        bool startGated = false;       // listens only then
        bool stopGated = false;        // on SIGTERM closes its listener, ends only then
        bool stopCommandGated = false; // with execStop: the stop command signals only then
        bool pidFileGated = false;     // with forking: the daemon names itself in its PID file only then
        double timeoutStartSec = 15;
        double timeoutStopSec = 15;
    };
    // A server listening on a free loopback port; Port(name) tells which
    // once it is bound.
    void AddListener(const wxString& name, const Options& options);
    void AddListener(const wxString& name) { AddListener(name, Options()); }
    void AddFailing(const wxString& name);                             // exits 1 at once
    void AddNeverReady(const wxString& name, double timeoutStartSec);  // never listens
    void AddIgnoringTerm(const wxString& name, double timeoutStopSec); // listens, ignores SIGTERM
    // A real MariaDB server (Debian's mariadbd) on a free loopback port, from
    // a copy of the tests' data template, counted as running once it sends
    // its greeting (ReadyCheck=mysql), as the stack's own definition does.
    void AddMariaDb(const wxString& name, double timeoutStartSec, double timeoutStopSec);
    std::string MariaDbErrorLog(const wxString& name) const;
    // A real Apache (Debian's apache2, prefork with two workers that share
    // its listener and its process group) on a free loopback port, started
    // and stopped as the stack's own definition does.
    void AddApache(const wxString& name);
    // Any definition: the lines after "[Service]".
    void WriteDefinition(const wxString& name, const std::string& body);

    // The file whose creation releases a held step of Options.
    std::string GatePath(const wxString& name, const std::string& which) const;
    void OpenGate(const wxString& name, const std::string& which) const;

    const wxString& Dir() const { return m_dir; }
    wxString RunDir() const { return m_dir + "/run"; }
    wxString PidFile(const wxString& name) const { return RunDir() + "/" + name + ".pid"; }
    int Port(const wxString& name) const;      // 0 until the server has bound it
    int MainPid(const wxString& name) const;   // from the PID file, 0 when none
    int WorkerPid(const wxString& name) const; // the last worker of Options::worker, 0 when none

    // Runs velora-svc --dir Dir() with `args`; with `asId`, as that numeric
    // user and group (through setpriv, without supplementary groups).
    ChildResult Tool(const std::vector<std::string>& args, const std::string& asId = std::string(),
                     double seconds = 30) const;

    static std::string ToolPath();  // the velora-svc of this build
    static std::string Python();    // python3 to run the scripts with
    std::string ScriptPath() const; // the test server script

private:
    wxString m_dir;
    std::vector<wxString> m_names;
};

// A python3 process holding one IPv4 loopback socket, killed on destruction.
class SocketHolder {
public:
    // kind: "tcp" (listening) or "udp"; port 0 takes a free one.
    SocketHolder(const TestServices& services, const std::string& kind, int port = 0);
    ~SocketHolder();
    int Pid() const { return m_child ? m_child->Pid() : 0; }
    int Port() const { return m_port; } // 0 when the socket could not be bound

private:
    std::unique_ptr<ChildProcess> m_child;
    int m_port = 0;
};
