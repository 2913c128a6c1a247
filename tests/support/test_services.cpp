/*
 * Builds a registry folder of service definitions for tests, which run the Python script below, a
 * MariaDB server or an Apache, and calls the service tool on it. The Add methods put a
 * definition's lines together and pass them to WriteDefinition(), which also notes the name in
 * m_names so that the destructor can find and kill what is left. Servers and tests meet through
 * files in run/ named after the service: port, PID and gate files. The script polls for a gate
 * file, so a step stays held until OpenGate() creates it. SocketHolder runs the same script
 * directly, without a definition.
 */
#include "support/test_services.h"

#include "support/mariadb_server.h"

#include "platform/processes.h"
#include "platform/service_state.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The one script behind every test server. Modes: listen, daemon (forks, the
// child writes --pid-file), fail, never-ready, tcp, udp (plain socket
// holders), stop (SIGTERM to the pid in --pid-file, once --gate exists). With
// --worker a listening server forks a worker that holds the listener too and
// writes its pid to the port file's name + ".worker". --start-gate: listens
// only once that file exists; --stop-gate: on SIGTERM closes its listener and
// ends only once that file exists; --pid-file-gate: a daemon writes its PID
// file only once that file exists (it listens before).
const char* const SCRIPT = R"PY(import os, signal, socket, sys, threading, time

args = sys.argv[1:]
mode = args.pop(0)
opts = {}
while args:
    key = args.pop(0)
    opts[key] = args.pop(0) if key in ("--port", "--port-file", "--pid-file", "--start-delay", "--stop-delay",
                                       "--start-gate", "--stop-gate", "--gate", "--pid-file-gate") else "1"

# Whatever this process waits for, it goes once the test that made its
# folder is over: a gate never opened or a holder never killed must not
# outlive the run.
here = os.path.dirname(os.path.abspath(__file__))

def test_over():
    return not os.path.isdir(here)

def wait_for(path):
    while not os.path.exists(path):
        if test_over():
            os._exit(0)
        time.sleep(0.01)

def linger():
    while not test_over():
        time.sleep(1)
    os._exit(0)

if mode == "fail":
    print("failing on purpose", flush=True)
    sys.exit(1)
if mode == "never-ready":
    linger()
if mode == "stop":
    if "--gate" in opts:
        wait_for(opts["--gate"])
    # As web servers' own stop commands do: no PID file, nothing to stop.
    if not os.path.exists(opts["--pid-file"]):
        print("not running (no PID file)", flush=True)
        sys.exit(0)
    with open(opts["--pid-file"]) as f:
        os.kill(int(f.read().split()[0]), signal.SIGTERM)
    sys.exit(0)

socks = []
if "--ignore-term" in opts:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
elif "--stop-delay" in opts or "--stop-gate" in opts:
    def on_term(*_):
        for s in socks:
            s.close()
        time.sleep(int(opts.get("--stop-delay", "0")) / 1000.0)
        if "--stop-gate" in opts:
            wait_for(opts["--stop-gate"])
        os._exit(0)
    signal.signal(signal.SIGTERM, on_term)

def write_pid_file():
    with open(opts["--pid-file"], "w") as f:
        f.write("%d\n" % os.getpid())

if mode == "daemon":
    if os.fork() > 0:
        os._exit(0)
    os.setsid()
    if "--pid-file-gate" not in opts:
        write_pid_file()

time.sleep(int(opts.get("--start-delay", "0")) / 1000.0)
if "--start-gate" in opts:
    wait_for(opts["--start-gate"])
port = int(opts.get("--port", "0"))
for kind in (["udp"] if mode == "udp" else ["tcp"]):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    if kind == "tcp":
        s.listen(16)
    port = s.getsockname()[1]
    socks.append(s)
if "--pid-file-gate" in opts:
    # Listens first and names itself later, as Apache does.
    def name_itself():
        wait_for(opts["--pid-file-gate"])
        write_pid_file()
    threading.Thread(target=name_itself, daemon=True).start()
if "--port-file" in opts:
    tmp = opts["--port-file"] + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, opts["--port-file"])
if "--worker" in opts and os.fork() == 0:
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    # Written whole or not at all: the test reads it while it appears.
    with open(opts["--port-file"] + ".worker.tmp", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(opts["--port-file"] + ".worker.tmp", opts["--port-file"] + ".worker")
    linger()
print("listening on %d" % port, flush=True)
linger()
)PY";

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

// Reads the leading integer of a file. A missing, empty or unreadable one gives 0, which callers
// take as "none yet"; a number too large for int also ends as 0, since the failed read is what
// decides.
int ReadNumber(const wxString& path)
{
    std::ifstream in(Utf8(path));
    int value = 0;
    return (in >> value) ? value : 0;
}

void KillServer(int pid)
{
    // Lets callers pass the 0 of ReadNumber() unchecked, and makes a second call for the same
    // process harmless.
    if (pid <= 0 || !velProcess::IsAlive(pid))
        return;
    velProcess::Info info;
    // A process whose group number equals its own PID leads that group. The script's daemon does,
    // through setsid(), and a worker it forks stays in the group.
    const bool leader = velProcess::Read(pid, info) && info.pgrp == pid;
    velProcess::Send(pid, velProcess::Signal::Kill, leader);
    // Sending the signal does not wait for the process to end, so this does.
    WaitUntil([pid] { return !velProcess::IsAlive(pid); }, 5);
}

} // namespace

TestServices::TestServices(const wxString& registryDir) : m_dir(registryDir)
{
    const fs::path dir(Utf8(registryDir));
    fs::create_directories(dir / "run");
    // Another user (the access tests) must reach the definitions.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    // Shared by the three calls below, whose failures are ignored: only tests that run as another
    // user depend on these permissions.
    std::error_code ec;
    fs::permissions(dir, readable, ec);
    fs::permissions(dir / "run", readable, ec);
    // The parent gets search permission only: others can pass through it to the registry but gain
    // no right to list it.
    fs::permissions(dir.parent_path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add,
                    ec);
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before any definition can run it.
    std::ofstream(ScriptPath()) << SCRIPT;
}

TestServices::~TestServices()
{
    // Three sources are asked for each service, because each may know a process the others miss:
    // the worker file, the PID file and the state file. Where two name the same process, the
    // second KillServer() finds it dead and returns.
    for (const wxString& name : m_names) {
        // A worker's file may be old: only a test server of ours is killed.
        const int worker = WorkerPid(name);
        if (velProcess::Name(worker).StartsWith("python"))
            KillServer(worker);
        KillServer(MainPid(name));
        // A start still pending has no PID file yet; the state file knows it.
        std::ifstream state(Utf8(RunDir() + "/" + name + ".state"));
        std::ostringstream text;
        text << state.rdbuf();
        // This covers a server held at a start gate or still in its start delay, which has not
        // announced itself in run/ yet.
        KillServer(velSvcParseRecord(text.str()).mainPid);
    }
}

std::string TestServices::ScriptPath() const
{
    return Utf8(m_dir) + "/testsvc.py";
}

std::string TestServices::Python()
{
    // The destructor accepts a worker only if its process name begins with "python", so an
    // interpreter running under another name would go unrecognised there.
    if (fs::exists("/usr/bin/python3"))
        return "/usr/bin/python3";
    return Utf8(velProcess::FindProgram("python3"));
}

std::string TestServices::ToolPath()
{
    return std::string(VEL_BUILD_DIR) + "/velora-svc";
}

// Every definition has to pass through here: a service whose name is not in m_names is not cleaned
// up by the destructor. The body must bring its own line ends, as only the "[Service]" heading is
// added.
void TestServices::WriteDefinition(const wxString& name, const std::string& body)
{
    m_names.push_back(name);
    std::ofstream out(Utf8(m_dir + "/" + name + ".service"));
    out << "[Service]\n" << body;
}

// Translates Options into the script's command line and the matching definition. Delays, gates and
// the port are added only when set, so that the script's defaults hold otherwise.
void TestServices::AddListener(const wxString& name, const Options& options)
{
    const std::string n = Utf8(name);
    std::ostringstream start;
    start << "ExecStart=" << Python() << " " << ScriptPath() << (options.forking ? " daemon" : " listen")
          << " --port-file run/" << n << ".port";
    // The script resolves its files from its working folder, which is not
    // the registry: give it absolute ones.
    std::string line = start.str();
    line.replace(line.find("run/"), 4, Utf8(RunDir()) + "/");
    // Only the forking form is told its PID file, because only the daemon writes one itself.
    if (options.forking)
        line += " --pid-file " + Utf8(PidFile(name));
    // The script looks at this option first: with it, SIGTERM is ignored outright and a stop delay
    // or stop gate has no effect.
    if (options.ignoreTerm)
        line += " --ignore-term";
    // Passed in milliseconds; the script divides by 1000, so 250 sleeps for 0.25 seconds.
    if (options.startDelayMs > 0)
        line += " --start-delay " + std::to_string(options.startDelayMs);
    if (options.stopDelayMs > 0)
        line += " --stop-delay " + std::to_string(options.stopDelayMs);
    // Without the option the script binds port 0, which makes the system pick a free one, and then
    // reports the real number in the port file.
    if (options.port > 0)
        line += " --port " + std::to_string(options.port);
    // The worker's file is named after the port file, "web.port" giving "web.port.worker", which
    // is where WorkerPid() looks.
    if (options.worker)
        line += " --worker";
    // The script waits out a start delay first and then looks for this gate, so the two add up.
    if (options.startGated)
        line += " --start-gate " + GatePath(name, "start");
    if (options.stopGated)
        line += " --stop-gate " + GatePath(name, "stop");
    // Needs forking as well: the script writes to the path given by --pid-file, which is passed
    // only in that case.
    if (options.pidFileGated)
        line += " --pid-file-gate " + GatePath(name, "pid-file");

    std::ostringstream body;
    body << line << "\n"
         << "Type=" << (options.forking ? "forking" : "simple") << "\n"
         << "PIDFile=run/" << n << ".pid\n"
         << "TimeoutStartSec=" << options.timeoutStartSec << "\n"
         << "TimeoutStopSec=" << options.timeoutStopSec << "\n";
    // The stop command reads the same PID file and sends SIGTERM to the process named there, so
    // the server's own SIGTERM options still apply. It exits 0 when there is no PID file.
    if (options.execStop)
        body << "ExecStop=" << Python() << " " << ScriptPath() << " stop --pid-file " << Utf8(PidFile(name))
             << (options.stopCommandGated ? " --gate " + GatePath(name, "stop-command") : std::string())
             << "\n";
    WriteDefinition(name, body.str());
}

std::string TestServices::GatePath(const wxString& name, const std::string& which) const
{
    // For the service "web" and the step "stop" this is run/web.stop-gate. AddListener() passes
    // the same path to the script, so the step names must agree.
    return Utf8(RunDir()) + "/" + Utf8(name) + "." + which + "-gate";
}

void TestServices::OpenGate(const wxString& name, const std::string& which) const
{
    // The script checks only that the file exists, not what it holds. A gate stays open from then
    // on, also for later starts of the same service.
    std::ofstream(GatePath(name, which)) << "open\n";
}

void TestServices::AddMariaDb(const wxString& name, double timeoutStartSec, double timeoutStopSec)
{
    const std::string dir = Utf8(m_dir) + "/" + Utf8(name);
    fs::create_directories(dir);
    // Each server works on its own copy, so whatever a test changes stays out of the template and
    // of other servers.
    fs::copy(MariaDbServer::DataTemplate(), dir + "/data", fs::copy_options::recursive);
    std::ofstream cnf(dir + "/my.cnf");
    // mariadbd refuses to run as root unless told to by name, hence the user line for a privileged
    // run. Socket, PID file, data and log all lie in the service's folder, which keeps servers
    // apart from each other.
    cnf << "[mysqld]\n"
        << (velProcess::IsPrivileged() ? "user=root\n" : "") << "port=" << MariaDbServer::FreePort()
        << "\nbind-address=127.0.0.1\nsocket=" << dir << "/mysqld.sock\npid-file=" << dir
        << "/mariadbd.pid\ndatadir=" << dir << "/data\nlog-error=" << dir << "/error.log\n";
    // Drops the two leading characters of a command-line option: "--name=1" becomes "name=1", the
    // form an option file takes.
    for (const std::string& option : MariaDbServer::ServerOptions())
        cnf << option.substr(2) << "\n";
    cnf << "skip-innodb-doublewrite\n";
    // Flushes the settings to disk before a definition that refers to them exists.
    cnf.close();
    std::ostringstream body;
    body << "ExecStart=" << Utf8(velProcess::FindProgram("mariadbd")) << " --defaults-file=" << dir
         << "/my.cnf\nPIDFile=run/" << Utf8(name)
         << ".pid\nReadyCheck=mysql\nTimeoutStartSec=" << timeoutStartSec
         << "\nTimeoutStopSec=" << timeoutStopSec << "\n";
    WriteDefinition(name, body.str());
}

void TestServices::AddApache(const wxString& name)
{
    const std::string dir = Utf8(m_dir) + "/" + Utf8(name);
    const std::string modules = "/usr/lib/apache2/modules/";
    fs::create_directories(dir + "/htdocs");
    const int port = MariaDbServer::FreePort();
    // Apache writes no port file, so it is written here. Port() therefore answers for this service
    // before it has started, unlike for a script server.
    std::ofstream(Utf8(RunDir()) + "/" + Utf8(name) + ".port") << port << "\n";
    std::ofstream conf(dir + "/httpd.conf");
    // The runtime folder, mutex files and log are pointed into the service's folder instead of the
    // system's places. PidFile must be the same file as the definition's PIDFile below, as Apache
    // writes it and MainPid() reads it. The User and Group lines matter only when started as root,
    // whose children then change to that account.
    conf << "ServerRoot \"" << dir << "\"\nDefaultRuntimeDir \"" << dir << "\"\nPidFile \""
         << Utf8(PidFile(name)) << "\"\nMutex file:" << dir << " default\nListen 127.0.0.1:" << port
         << "\nServerName localhost\n"
         << (velProcess::IsPrivileged() ? "User www-data\nGroup www-data\n" : "") << "LoadModule mpm_prefork_module "
         << modules << "mod_mpm_prefork.so\nLoadModule authz_core_module " << modules
         << "mod_authz_core.so\nStartServers 2\nMinSpareServers 2\nMaxSpareServers 3\nErrorLog \"" << dir
         << "/error.log\"\nDocumentRoot \"" << dir << "/htdocs\"\n";
    conf.close();
    const std::string apache =
        fs::exists("/usr/sbin/apache2") ? "/usr/sbin/apache2" : Utf8(velProcess::FindProgram("apache2"));
    // With "-k start" the command returns once Apache has detached, which is what Type=forking
    // describes; the lasting process is the one in the PID file.
    WriteDefinition(name, "Type=forking\nExecStart=" + apache + " -f " + dir +
                              "/httpd.conf -k start\nPIDFile=run/" + Utf8(name) +
                              ".pid\nTimeoutStartSec=30\nTimeoutStopSec=15\n");
}

std::string TestServices::MariaDbErrorLog(const wxString& name) const
{
    return Utf8(m_dir) + "/" + Utf8(name) + "/error.log";
}

void TestServices::AddFailing(const wxString& name)
{
    WriteDefinition(name, "ExecStart=" + Python() + " " + ScriptPath() + " fail\nPIDFile=run/" + Utf8(name) +
                              ".pid\nTimeoutStartSec=15\n");
}

void TestServices::AddNeverReady(const wxString& name, double timeoutStartSec)
{
    std::ostringstream body;
    body << "ExecStart=" << Python() << " " << ScriptPath() << " never-ready\nPIDFile=run/" << Utf8(name)
         << ".pid\nTimeoutStartSec=" << timeoutStartSec << "\n";
    WriteDefinition(name, body.str());
}

void TestServices::AddIgnoringTerm(const wxString& name, double timeoutStopSec)
{
    // An ordinary listener apart from SIGTERM: it still binds a free port and reports it, so
    // Port() works as usual.
    Options options;
    options.ignoreTerm = true;
    options.timeoutStopSec = timeoutStopSec;
    AddListener(name, options);
}

int TestServices::Port(const wxString& name) const
{
    return ReadNumber(RunDir() + "/" + name + ".port");
}

int TestServices::MainPid(const wxString& name) const
{
    return ReadNumber(PidFile(name));
}

int TestServices::WorkerPid(const wxString& name) const
{
    return ReadNumber(RunDir() + "/" + name + ".port.worker");
}

ChildResult TestServices::Tool(const std::vector<std::string>& args, const std::string& asId,
                               double seconds) const
{
    std::vector<std::string> argv;
    // setpriv changes user and group and then becomes the tool, which takes a privileged caller.
    // The "--" ends setpriv's own options.
    if (!asId.empty())
        argv = {"setpriv", "--reuid=" + asId, "--regid=" + asId, "--clear-groups", "--"};
    argv.push_back(ToolPath());
    argv.push_back("--dir");
    argv.push_back(Utf8(m_dir));
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, seconds);
}

SocketHolder::SocketHolder(const TestServices& services, const std::string& kind, int port)
{
    // Process number and counter give each holder a file of its own, such as holder-812-1 and then
    // holder-812-2. A file left by an earlier holder would end the wait below at once, with the
    // wrong port.
    static int counter = 0;
    const std::string portFile = Utf8(services.RunDir()) + "/holder-" + std::to_string(velProcess::Self()) +
                                 "-" + std::to_string(++counter);
    // The kind is passed as the script's mode, so it must be one the script knows. Port 0 goes
    // through as it is and lets the system choose.
    m_child.reset(new ChildProcess({TestServices::Python(), services.ScriptPath(), kind, "--port",
                                    std::to_string(port), "--port-file", portFile}));
    // Also ends when the child exits, as it does when the port is taken; no file exists then and
    // m_port becomes 0. The script renames the finished file into place, so once it is there its
    // number can be read.
    WaitUntil([&] { return fs::exists(portFile) || !m_child->Running(); });
    m_port = ReadNumber(wxString::FromUTF8(portFile));
}

SocketHolder::~SocketHolder() = default;
