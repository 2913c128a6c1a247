// velora-svc: starts, stops and reports the stack's services from a shell,
// through the same service manager the panel uses.
//
//   velora-svc [--dir DIR] start|stop|status NAME
//   velora-svc [--dir DIR] list
//   velora-svc --help
//
// DIR is the stack folder or its "services" folder; it defaults to the
// folder of this program (which lives in the stack folder). start returns
// once the service runs (or failed), stop once it stopped; like systemctl,
// starting a running service or stopping a stopped one succeeds and says so,
// and a start waits for a stop under way to end first. A stop that had to
// kill its server succeeds and says so on standard error.
// Exit status 0 on success, 1 on failure (with a message on standard error),
// 2 for a wrong command line.
#include "platform/processes.h"
#include "platform/service_manager.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/stdpaths.h>

#include <cstdio>

namespace {

// The longest a start or stop waits before it asks again; what can be
// waited for (the server's end, its PID file, its greeting) wakes it at once.
constexpr int POLL_MS = 10;

enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char* const USAGE = "usage: velora-svc [--dir DIR] start|stop|status NAME\n"
                          "       velora-svc [--dir DIR] list\n"
                          "       velora-svc --help\n"
                          "Starts, stops and reports the services of a Velora stack (its web server\n"
                          "and database server), as the panel does.\n"
                          "  DIR     the stack folder or its services folder (default: the folder of\n"
                          "          this program)\n"
                          "  start   starts NAME and waits until it runs\n"
                          "  stop    stops NAME and waits until it has stopped\n"
                          "  status  prints the state of NAME: RUNNING, STOPPED, START_PENDING,\n"
                          "          STOP_PENDING or PAUSED\n"
                          "  list    prints every service with its state, one per line\n"
                          "Exit status: 0 done (also when NAME already was in the asked state),\n"
                          "1 failed, 2 wrong command line.\n";

int Usage()
{
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

int Error(const wxString& message)
{
    std::fprintf(stderr, "velora-svc: %s\n", message.utf8_str().data());
    return EXIT_FAILED;
}

wxString Describe(uint32_t error)
{
    switch (error) {
    case velERROR_FILE_NOT_FOUND:
        return "the server program cannot be run";
    case velERROR_ACCESS_DENIED:
        return "access denied";
    case velERROR_INVALID_DATA:
        return "the service definition is incomplete";
    case velERROR_SERVICE_REQUEST_TIMEOUT:
        return "the service did not start in time";
    case velERROR_SERVICE_ALREADY_RUNNING:
        return "the service is already running";
    case velERROR_SERVICE_DOES_NOT_EXIST:
        return "no such service";
    case velERROR_SERVICE_NOT_ACTIVE:
        return "the service is not running";
    case velERROR_DATABASE_DOES_NOT_EXIST:
        return "the services folder does not exist";
    case velERROR_PROCESS_ABORTED:
        return "the server ended during its start";
    case velERROR_REQUEST_ABORTED:
        return "the start was called off by a stop";
    default:
        return "failed";
    }
}

wxString ErrorText(const wxString& what, uint32_t error)
{
    return wxString::Format("%s: %s (%u)", what, Describe(error), unsigned(error));
}

// Polls while the state is `pending`, woken at once by what could end it;
// returns the last status read.
bool WaitWhile(velSvcHandle service, uint32_t pending, velSvcStatus& status)
{
    for (;;) {
        if (!velSvcQueryStatus(service, status))
            return false;
        if (status.state != pending)
            return true;
        velSvcWaitForChange(service, POLL_MS);
    }
}

int Paused(const wxString& name, const velSvcStatus& status)
{
    return Error(wxString::Format("cannot start %s: the service is paused (%u)\n"
                                  "Its server (PID %d) was stopped by a signal. To let it go on, send it "
                                  "SIGCONT (kill -CONT %d); to end it, run: velora-svc stop %s",
                                  name, unsigned(velERROR_SERVICE_ALREADY_RUNNING), status.pid, status.pid,
                                  name));
}

int Start(velSvcHandle service, const wxString& name)
{
    velSvcStatus status;
    bool already = false;
    // A stop under way is let finish first, then the start is made; a start
    // under way elsewhere is waited for.
    for (int attempt = 0; !velSvcStart(service); ++attempt) {
        if (velSvcGetLastError() != velERROR_SERVICE_ALREADY_RUNNING)
            return Error(ErrorText("cannot start " + name, velSvcGetLastError()));
        if (!velSvcQueryStatus(service, status))
            return Error(ErrorText(name, velSvcGetLastError()));
        if (status.state == velSERVICE_PAUSED)
            return Paused(name, status);
        if (status.state != velSERVICE_STOP_PENDING || attempt >= 3) {
            already = true;
            break;
        }
        if (!WaitWhile(service, velSERVICE_STOP_PENDING, status))
            return Error(ErrorText(name, velSvcGetLastError()));
    }
    if (!WaitWhile(service, velSERVICE_START_PENDING, status))
        return Error(ErrorText(name, velSvcGetLastError()));
    if (status.state == velSERVICE_PAUSED)
        return Paused(name, status);
    if (status.state != velSERVICE_RUNNING)
        return Error(
            ErrorText("cannot start " + name, status.exitCode ? status.exitCode : velERROR_PROCESS_ABORTED));
    if (already)
        std::printf("%s was already running\n", name.utf8_str().data());
    return EXIT_OK;
}

int Stop(velSvcHandle service, const wxString& name)
{
    velSvcStatus status;
    if (!velSvcStop(service)) {
        if (velSvcGetLastError() != velERROR_SERVICE_NOT_ACTIVE)
            return Error(ErrorText("cannot stop " + name, velSvcGetLastError()));
        std::printf("%s was not running\n", name.utf8_str().data());
        return EXIT_OK;
    }
    if (!WaitWhile(service, velSERVICE_STOP_PENDING, status))
        return Error(ErrorText(name, velSvcGetLastError()));
    if (status.state != velSERVICE_STOPPED)
        return Error("cannot stop " + name + ": it is " + velSvcStateName(status.state));
    // Stopped, but not cleanly: said on standard error, the stop succeeded.
    if (status.exitCode == velERROR_SERVICE_START_HANG)
        Error(
            wxString::Format("%s was ended by force: it was not ready within its start timeout, so it could "
                             "not be stopped cleanly (%u)",
                             name, unsigned(status.exitCode)));
    else if (status.exitCode != 0)
        Error(wxString::Format("%s was ended by force: it did not stop within its stop timeout (%u)", name,
                               unsigned(status.exitCode)));
    return EXIT_OK;
}

bool IsDir(const wxString& path)
{
    return wxFileName::DirExists(path);
}

// The registry: DIR itself when it holds service definitions or is no stack
// folder, else the stack's "services" folder.
wxString RegistryDir(const wxString& dir)
{
    const wxString services = dir + "/services";
    if (!IsDir(services))
        return dir;
    wxArrayString definitions;
    if (IsDir(dir) && wxDir::GetAllFiles(dir, &definitions, "*.service", wxDIR_FILES) > 0)
        return dir;
    return services;
}

int Run(const wxString& dir, const wxString& command, const wxString& name)
{
    velSvcHandle manager = velSvcOpenManager(dir);
    if (!manager)
        return Error(ErrorText(dir, velSvcGetLastError()));
    struct Closer {
        velSvcHandle h;
        ~Closer() { velSvcClose(h); }
    } closeManager{manager};

    if (command == "list") {
        const wxArrayString services = velSvcList(manager);
        if (services.empty())
            return Error("no services in " + dir + " (give the stack folder or its services folder)");
        for (const wxString& service : services) {
            wxString state = "UNKNOWN";
            if (velSvcHandle h = velSvcOpen(manager, service, velSERVICE_QUERY_STATUS)) {
                velSvcStatus status;
                if (velSvcQueryStatus(h, status))
                    state = velSvcStateName(status.state);
                velSvcClose(h);
            }
            std::printf("%s %s\n", service.utf8_str().data(), state.utf8_str().data());
        }
        return EXIT_OK;
    }

    uint32_t rights = velSERVICE_QUERY_STATUS;
    if (command == "start")
        rights |= velSERVICE_START;
    else if (command == "stop")
        rights |= velSERVICE_STOP;
    velSvcHandle service = velSvcOpen(manager, name, rights);
    if (!service)
        return Error(ErrorText(name, velSvcGetLastError()));
    Closer closeService{service};

    if (command == "status") {
        velSvcStatus status;
        if (!velSvcQueryStatus(service, status))
            return Error(ErrorText(name, velSvcGetLastError()));
        std::printf("%s\n", velSvcStateName(status.state).utf8_str().data());
        return EXIT_OK;
    }
    return command == "start" ? Start(service, name) : Stop(service, name);
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return Error("cannot initialise");

    wxArrayString args;
    for (int i = 1; i < argc; ++i)
        args.Add(wxString::FromUTF8(argv[i]));
    wxString dir;
    if (args.Index("--help") != wxNOT_FOUND || args.Index("-h") != wxNOT_FOUND) {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    if (args.size() >= 2 && args[0] == "--dir") {
        dir = args[1];
        args.RemoveAt(0, 2);
    } else if (!args.empty() && args[0].StartsWith("--dir=", &dir)) {
        args.RemoveAt(0);
    } else {
        dir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    }
    if (dir.empty())
        return Usage();
    dir = RegistryDir(dir);
    if (args.empty())
        return Usage();
    const wxString command = args[0];
    if (command == "list" && args.size() == 1)
        return Run(dir, command, wxString());
    if ((command == "start" || command == "stop" || command == "status") && args.size() == 2)
        return Run(dir, command, args[1]);
    return Usage();
}
