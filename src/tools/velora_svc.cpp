// velora-svc: starts, stops and reports the stack's services from a shell,
// through the same service manager the panel uses.
//
//   velora-svc [--dir DIR] start|stop|status NAME
//   velora-svc [--dir DIR] list
//
// DIR defaults to the "services" folder beside this program. start returns
// once the service runs (or failed), stop once it stopped. Exit status 0 on
// success; otherwise a message on standard error and a non-zero status.
#include "platform/processes.h"
#include "platform/service_manager.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/stdpaths.h>

#include <cstdio>

namespace {

constexpr int POLL_MS = 100;

enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

int Usage()
{
    std::fprintf(stderr, "usage: velora-svc [--dir DIR] start|stop|status NAME\n"
                         "       velora-svc [--dir DIR] list\n");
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
    default:
        return "failed";
    }
}

wxString ErrorText(const wxString& what, uint32_t error)
{
    return wxString::Format("%s: %s (%u)", what, Describe(error), unsigned(error));
}

// Polls while the state is `pending`; returns the last status read.
bool WaitWhile(velSvcHandle service, uint32_t pending, velSvcStatus& status)
{
    for (;;) {
        if (!velSvcQueryStatus(service, status))
            return false;
        if (status.state != pending)
            return true;
        velProcess::SleepMs(POLL_MS);
    }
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
        for (const wxString& service : velSvcList(manager)) {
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

    velSvcStatus status;
    if (command == "status") {
        if (!velSvcQueryStatus(service, status))
            return Error(ErrorText(name, velSvcGetLastError()));
        std::printf("%s\n", velSvcStateName(status.state).utf8_str().data());
        return EXIT_OK;
    }
    if (command == "start") {
        if (!velSvcStart(service))
            return Error(ErrorText("cannot start " + name, velSvcGetLastError()));
        if (!WaitWhile(service, velSERVICE_START_PENDING, status))
            return Error(ErrorText(name, velSvcGetLastError()));
        if (status.state != velSERVICE_RUNNING)
            return Error(ErrorText("cannot start " + name,
                                   status.exitCode ? status.exitCode : velERROR_PROCESS_ABORTED));
        return EXIT_OK;
    }
    if (!velSvcStop(service))
        return Error(ErrorText("cannot stop " + name, velSvcGetLastError()));
    if (!WaitWhile(service, velSERVICE_STOP_PENDING, status))
        return Error(ErrorText(name, velSvcGetLastError()));
    if (status.state != velSERVICE_STOPPED)
        return Error("cannot stop " + name + ": it is " + velSvcStateName(status.state));
    return EXIT_OK;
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
    if (args.size() >= 2 && args[0] == "--dir") {
        dir = args[1];
        args.RemoveAt(0, 2);
    } else {
        wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
        dir = exe.GetPath() + "/services";
    }
    if (args.empty())
        return Usage();
    const wxString command = args[0];
    if (command == "list" && args.size() == 1)
        return Run(dir, command, wxString());
    if ((command == "start" || command == "stop" || command == "status") && args.size() == 2)
        return Run(dir, command, args[1]);
    return Usage();
}
