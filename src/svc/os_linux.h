// Service access and port ownership: the one place where stack control meets
// the operating system's service manager (platform/service_manager.h).
//
// velSvcControllerInternal starts, stops and queries the stack's services by
// id (index into the names it was built with). Start, Stop and GetStatus may
// run on any thread; each call opens and closes its own handles and shares
// only the watcher with other calls. Start and Stop block until the
// transition is over, woken the moment it ends (the server's end, its PID
// file, its greeting) or after 10 ms at most, so that the next service of
// the stack does not wait behind it. Failures are CCSvcCtlException; a failed
// start or stop says why below its first line (what the service does
// instead, who holds its port, or the server's last lines of output for this
// start or stop, and the file to read for more). A stop that had to kill its
// server says so ("Service '%s' was ended by force. (%d)"), with the reason.
//
// WinUtil and the CCUtil forwarders never throw.
#pragma once

#include "platform/service_output.h"
#include "svc/svc_types.h"
#include "svc/svc_watcher.h"

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <functional>
#include <vector>

// What a failed start or stop of one service is explained with, besides the
// output the service manager keeps for it: the port its server listens on
// (asked for when a start fails; 0 or no function when unknown) and the
// files the server writes its own messages to (its error log).
struct velSvcFailureHints {
    std::function<int()> port;
    wxArrayString files;
};

class velSvcControllerInternal {
public:
    // `registryDir` is the folder of the service definitions; `names` are
    // the service names by id. The watcher runs from here on.
    velSvcControllerInternal(const wxString& registryDir, const wxArrayString& names,
                             ISvcStatusChangeSubscriber* subscriber);
    velSvcControllerInternal(const velSvcControllerInternal&) = delete;
    velSvcControllerInternal& operator=(const velSvcControllerInternal&) = delete;

    void SetSubscriber(ISvcStatusChangeSubscriber* subscriber);

    // The watcher is paused for the whole call, so the change it causes is
    // never reported as an outside one.
    void Start(int svcId);
    void Stop(int svcId);
    // SVC_STATUS_NOT_RUNNING when stopped, SVC_STATUS_RUNNING in every other
    // state (pending and paused included).
    int GetStatus(int svcId);

    // Any thread; applies from the next Start or Stop of that service.
    void SetFailureHints(int svcId, const velSvcFailureHints& hints);

    const wxArrayString& GetNames() const { return m_names; }
    const wxString& GetRegistryDir() const { return m_registryDir; }
    CCSvcWatcher& GetWatcher() { return m_watcher; }

private:
    void ValidateSvcId(int svcId);
    void InternalStartStop(int svcId, bool start);
    [[noreturn]] void ThrowFailure(int svcId, bool start, const velSvcStatus& status, uint32_t error,
                                   const velServiceOutput::Mark& mark);
    // The manager's state (velSERVICE_*).
    uint32_t InternalGetStatus(const wxString& name);
    velSvcFailureHints GetFailureHints(int svcId);

    wxString m_registryDir;
    wxArrayString m_names;
    wxMutex m_hintsMutex; // guards m_hints
    std::vector<velSvcFailureHints> m_hints;
    CCSvcWatcher m_watcher;
};

// The folder of the service definitions that CheckServiceAccess and
// CreateSvcControllerInternal use: set once at start-up (and by tests).
void velSetSvcRegistryDir(const wxString& dir);
wxString velGetSvcRegistryDir();

// A new object over the Apache and MySQL services named in the stack
// description, with the registry {installDir}/services; the caller owns it.
// Also makes that folder the process-wide registry. Failures name the port
// the configuration gives each server and the server's error log.
velSvcControllerInternal* CreateSvcControllerInternal();

namespace WinUtil {
// The rights CheckServiceAccess asks for, as the service manager names them.
constexpr uint32_t SERVICE_ACCESS_QUERY = velSERVICE_QUERY_STATUS;
constexpr uint32_t SERVICE_ACCESS_CONTROL = velSERVICE_START | velSERVICE_STOP;

// Whether the service can be opened with `desiredAccess` (velSERVICE_*
// rights); logs why not.
bool CheckServiceAccess(const wxString& serviceName, uint32_t desiredAccess);
// The error number of this thread's last failed service call.
int GetLastServiceError();
// The process owning local IPv4 port `port` (TCP first, then UDP), or 0.
uint32_t GetPortOwnerPID(int port);
// Base name of the process's executable, or "[N/A]".
wxString GetProcessName(uint32_t pid);
} // namespace WinUtil

namespace CCUtil {
uint32_t GetPortOwnerPID(int port);
wxString GetProcessName(uint32_t pid);
} // namespace CCUtil
