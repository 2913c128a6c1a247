#include "svc/os_linux.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/ports.h"
#include "platform/processes.h"
#include "platform/service_output.h"

#include <wx/log.h>
#include <wx/thread.h>
#include <wx/utils.h>

namespace {

// While a start or stop is pending the service is asked again at least this
// often; what the files and the process table tell wakes the wait at once.
// Only a listener appearing has no such event. A query of a server on its
// way up costs 2-3 ms of processor time (it reads the kernel's socket
// tables), so the poll leaves the server most of a core.
constexpr int START_STOP_POLL_MS = 10;
// Lines of a server's output that a failure message shows at most.
constexpr size_t FAILURE_OUTPUT_LINES = 10;

wxMutex g_registryMutex;
wxString g_registryDir;

// Keeps the watcher paused from construction to destruction, exceptions
// included.
class WatcherPause {
public:
    explicit WatcherPause(CCSvcWatcher& watcher) : m_watcher(watcher) { m_watcher.Pause(); }
    ~WatcherPause() { m_watcher.Resume(); }

private:
    CCSvcWatcher& m_watcher;
};

int LastError()
{
    return int(velSvcGetLastError());
}

} // namespace

void velSetSvcRegistryDir(const wxString& dir)
{
    wxMutexLocker lock(g_registryMutex);
    g_registryDir = dir.Clone();
}

wxString velGetSvcRegistryDir()
{
    wxMutexLocker lock(g_registryMutex);
    return g_registryDir.Clone();
}

velSvcControllerInternal::velSvcControllerInternal(const wxString& registryDir, const wxArrayString& names,
                                                   ISvcStatusChangeSubscriber* subscriber)
    : m_registryDir(registryDir), m_names(names), m_hints(names.size()),
      m_watcher(registryDir, names, subscriber)
{
}

void velSvcControllerInternal::SetFailureHints(int svcId, const velSvcFailureHints& hints)
{
    ValidateSvcId(svcId);
    wxMutexLocker lock(m_hintsMutex);
    m_hints[size_t(svcId)] = hints;
}

velSvcFailureHints velSvcControllerInternal::GetFailureHints(int svcId)
{
    wxMutexLocker lock(m_hintsMutex);
    return m_hints[size_t(svcId)];
}

void velSvcControllerInternal::SetSubscriber(ISvcStatusChangeSubscriber* subscriber)
{
    m_watcher.SetSubscriber(subscriber);
}

void velSvcControllerInternal::Start(int svcId)
{
    ValidateSvcId(svcId);
    WatcherPause pause(m_watcher);
    wxLogInfo("velSvcControllerInternal start '%s'", m_names[svcId]);
    InternalStartStop(svcId, true);
    m_watcher.Told(svcId, SVC_STATUS_RUNNING);
}

void velSvcControllerInternal::Stop(int svcId)
{
    ValidateSvcId(svcId);
    WatcherPause pause(m_watcher);
    wxLogInfo("velSvcControllerInternal stop '%s'", m_names[svcId]);
    InternalStartStop(svcId, false);
    m_watcher.Told(svcId, SVC_STATUS_NOT_RUNNING);
}

int velSvcControllerInternal::GetStatus(int svcId)
{
    ValidateSvcId(svcId);
    wxLogInfo("velSvcControllerInternal get status '%s'", m_names[svcId]);
    const uint32_t state = InternalGetStatus(m_names[svcId]);
    // Whoever asked shows it: the watcher reports from what was read here.
    m_watcher.Observe(svcId, state);
    return state == velSERVICE_STOPPED ? SVC_STATUS_NOT_RUNNING : SVC_STATUS_RUNNING;
}

void velSvcControllerInternal::ValidateSvcId(int svcId)
{
    if (svcId < 0 || svcId >= int(m_names.size()))
        CC_THROW(CCSvcCtlException, "velSvcControllerInternal::ValidateSvcId",
                 wxString::Format("Invalid service ID %d", svcId));
}

namespace {

// How a start or stop the manager accepted ended: the last status read.
velSvcStatus WaitWhilePending(velSvcHandle service, uint32_t pending, bool& read)
{
    velSvcStatus status;
    read = false;
    while (velSvcQueryStatus(service, status)) {
        read = true;
        if (status.state != pending)
            break;
        velSvcWaitForChange(service, START_STOP_POLL_MS);
    }
    return status;
}

// The line below the first that says what the service is doing instead,
// when a start or stop did not end as asked; empty when the output says it.
wxString StateLine(bool start, const velSvcStatus& status, uint32_t error)
{
    if (status.state == velSERVICE_PAUSED)
        return wxString::Format(
            "Its server (PID %d) is paused (stopped by a signal): send it SIGCONT to let it "
            "go on, or stop the service.",
            status.pid);
    if (start && error == velERROR_REQUEST_ABORTED)
        return "The start was called off by a stop.";
    if (start && status.state == velSERVICE_STOP_PENDING)
        return "It is stopping: start it again once it has stopped.";
    if (!start && (status.state == velSERVICE_START_PENDING || status.state == velSERVICE_RUNNING))
        return "It was started again meanwhile.";
    return wxString();
}

} // namespace

void velSvcControllerInternal::InternalStartStop(int svcId, bool start)
{
    const wxString& name = m_names[svcId];
    ScopedSvcHandle manager(velSvcOpenManager(m_registryDir, velSC_MANAGER_CONNECT));
    if (!manager)
        CC_THROW(CCSvcCtlException, "velSvcControllerInternal::InternalStartStop",
                 wxString::Format("SCM is not available. (%d)", LastError()));
    ScopedSvcHandle service(
        velSvcOpen(manager, name, velSERVICE_QUERY_STATUS | (start ? velSERVICE_START : velSERVICE_STOP)));
    if (!service)
        CC_THROW(CCSvcCtlException, "velSvcControllerInternal::InternalStartStop",
                 wxString::Format("Cannot open service '%s'. (%d)", name, LastError()));

    // Only what the server writes from here on belongs to this start or stop.
    const velSvcFailureHints hints = GetFailureHints(svcId);
    wxArrayString outputFiles;
    const wxString managerOutput = velServiceOutput::ManagerOutputFile(m_registryDir, name);
    if (!managerOutput.empty())
        outputFiles.Add(managerOutput);
    for (const wxString& file : hints.files)
        if (outputFiles.Index(file) == wxNOT_FOUND)
            outputFiles.Add(file);
    const velServiceOutput::Mark mark(outputFiles);

    velSvcStatus status;
    uint32_t error = 0;
    if (start ? velSvcStart(service) : velSvcStop(service)) {
        bool read = false;
        status = WaitWhilePending(service, start ? velSERVICE_START_PENDING : velSERVICE_STOP_PENDING, read);
        const uint32_t wanted = start ? velSERVICE_RUNNING : velSERVICE_STOPPED;
        if (read && status.state == wanted && status.exitCode == 0)
            return;
        // The manager says why; without a word, a start's server ended.
        error = read && status.exitCode ? status.exitCode : start ? velERROR_PROCESS_ABORTED : LastError();
    } else {
        error = uint32_t(LastError());
        wxLogInfo(start ? "StartService failed. (%d)" : "ControlService failed. (%d)", int(error));
        if (error == velERROR_SERVICE_ALREADY_RUNNING && !velSvcQueryStatus(service, status))
            status = velSvcStatus();
    }
    ThrowFailure(svcId, start, status, error, mark);
}

void velSvcControllerInternal::ThrowFailure(int svcId, bool start, const velSvcStatus& status, uint32_t error,
                                            const velServiceOutput::Mark& mark)
{
    const wxString& name = m_names[svcId];
    const bool forced = !start && status.state == velSERVICE_STOPPED && error != 0;
    wxString message = forced  ? wxString::Format("Service '%s' was ended by force. (%u)", name, error)
                       : start ? wxString::Format("Cannot start service '%s'. (%u)", name, error)
                               : wxString::Format("Cannot stop service '%s'. (%u)", name, error);
    const wxString stateLine = StateLine(start, status, error);
    if (!stateLine.empty())
        message += "\n" + stateLine;
    // A service that already runs (or is already stopped), or that the user
    // may not control, has said all there is; anything else has a cause the
    // user can act on. The exception's log line carries the whole text.
    else if (error != velERROR_SERVICE_ALREADY_RUNNING && error != velERROR_SERVICE_NOT_ACTIVE &&
             error != velERROR_ACCESS_DENIED) {
        int port = 0;
        try {
            const velSvcFailureHints hints = GetFailureHints(svcId);
            if (start && hints.port)
                port = hints.port();
        } catch (...) {
            // No configuration to read the port from: explain with the output.
        }
        const wxString portOwner = velServiceOutput::DescribePortOwner(port);
        for (const wxString& line :
             velServiceOutput::Explain(portOwner, mark.NewText(), FAILURE_OUTPUT_LINES))
            message += "\n" + line;
    }
    CC_THROW(CCSvcCtlException, "velSvcControllerInternal::InternalStartStop", message);
}

uint32_t velSvcControllerInternal::InternalGetStatus(const wxString& name)
{
    ScopedSvcHandle manager(velSvcOpenManager(m_registryDir, velSC_MANAGER_CONNECT));
    if (!manager)
        CC_THROW(CCSvcCtlException, "velSvcControllerInternal::InternalGetStatus",
                 wxString::Format("SCM is not available. (%d)", LastError()));
    ScopedSvcHandle service(velSvcOpen(manager, name, velSERVICE_QUERY_STATUS));
    if (!service)
        CC_THROW(CCSvcCtlException, "velSvcControllerInternal::InternalGetStatus",
                 wxString::Format("Cannot open service '%s'. (%d)", name, LastError()));
    velSvcStatus status;
    if (!velSvcQueryStatus(service, status))
        CC_THROW(CCSvcCtlException, "velSvcControllerInternal::InternalGetStatus",
                 wxString::Format("Cannot get '%s' service status. (%d)", name, LastError()));
    return status.state;
}

velSvcControllerInternal* CreateSvcControllerInternal()
{
    const velCfgBlockStatic& stack = velConfig::Inst()->GetStatic();
    // Without an install folder the stack is the executable's own folder.
    const wxString registryDir = stack.common.installDir.empty() ? CCUtil::GetAppFilePath("services")
                                                                 : stack.common.installDir + "/services";
    velSetSvcRegistryDir(registryDir);
    wxArrayString names;
    names.Add(stack.apache.winServiceName);
    names.Add(stack.mysql.winServiceName);
    auto* intCtl = new velSvcControllerInternal(registryDir, names, nullptr);

    // The ports are read when a start fails: the settings may have moved them.
    velSvcFailureHints apache;
    apache.port = [] { return velConfig::Inst()->GetDynamic().services.apachePort.load(); };
    if (!stack.apache.errLogPath.empty())
        apache.files.Add(velConfig::Inst()->ResolveInstallPath(stack.apache.errLogPath));
    intCtl->SetFailureHints(SVC_ID_APACHE, apache);
    velSvcFailureHints mysql;
    mysql.port = [] { return velConfig::Inst()->GetDynamic().services.mysqlPort.load(); };
    if (!stack.mysql.errLogPath.empty())
        mysql.files.Add(velConfig::Inst()->ResolveInstallPath(stack.mysql.errLogPath));
    intCtl->SetFailureHints(SVC_ID_MYSQL, mysql);
    return intCtl;
}

bool WinUtil::CheckServiceAccess(const wxString& serviceName, uint32_t desiredAccess)
{
    ScopedSvcHandle manager(velSvcOpenManager(velGetSvcRegistryDir(), velSC_MANAGER_CONNECT));
    if (!manager) {
        wxLogInfo("Cannot open SCM. (%d)", LastError());
        return false;
    }
    ScopedSvcHandle service(velSvcOpen(manager, serviceName, desiredAccess));
    if (!service) {
        wxLogInfo("Cannot open service - %s. Desired permissions: 0x%x (%d)", serviceName,
                  unsigned(desiredAccess), LastError());
        return false;
    }
    return true;
}

int WinUtil::GetLastServiceError()
{
    return int(velSvcGetLastError());
}

uint32_t WinUtil::GetPortOwnerPID(int port)
{
    return uint32_t(velPorts::GetPortOwnerPID(port));
}

wxString WinUtil::GetProcessName(uint32_t pid)
{
    const wxString name = velProcess::Name(int(pid));
    return name.empty() ? wxString("[N/A]") : name;
}

uint32_t CCUtil::GetPortOwnerPID(int port)
{
    return WinUtil::GetPortOwnerPID(port);
}

wxString CCUtil::GetProcessName(uint32_t pid)
{
    return WinUtil::GetProcessName(pid);
}
