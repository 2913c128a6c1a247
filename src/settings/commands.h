// Command objects: every user action is a small object built on the stack of
// the GUI handler that runs it through velRunCommand, the one place that turns
// the program's exceptions into an "Error" box.
//
// Threads: velRunCommand and the error box belong to the GUI thread. The
// commands run on their caller's thread; velOpenMySiteCommand::Execute may
// also run on a background task thread (its exceptions then go to the task).
#pragma once

#include <wx/string.h>

class velSiteManager;
class velSvcController;

class velICommand {
public:
    virtual bool Execute() = 0;
    virtual ~velICommand() = default;
};

// Runs the command and answers its result; a CCException is shown with its
// message, anything else as "Unknown exeption caught", and the answer is false.
// The box (titled "Error", error icon, no parent) goes through the background
// work's replaceable message box function, so tests can observe it.
bool velRunCommand(velICommand& command);

// ---- where the commands find the long-lived objects --------------------------

// The application sets both once they exist (start-up, after the service
// controller is built) and clears them before destroying them. A command
// that needs one that is not set throws CCException.
void velSetCommandTargets(velSiteManager* siteManager, velSvcController* svcController);
velSiteManager* velGetCommandSiteManager();
velSvcController* velGetCommandSvcController();
// The same, for a command that cannot go on without it: throws CCException
// from `function` when it is not set.
velSiteManager* velRequireCommandSiteManager(const wxChar* function);
velSvcController* velRequireCommandSvcController(const wxChar* function);

// ---- the stack-control commands ----------------------------------------------

// The address of a site: "http://<host>:<port>/<urlPath>", and for a site that
// still needs the CMS installer the same address ending in "/install.php".
wxString velMakeSiteUrl(const wxString& host, int port, const wxString& urlPath, bool needsInstaller);

// Opens a site in the default browser: the installer when its database
// exists and is still empty. An empty host means the current site. A host not
// in the site list raises the site manager's exception.
class velOpenMySiteCommand : public velICommand {
public:
    explicit velOpenMySiteCommand(const wxString& siteHost = wxString()) : m_siteHost(siteHost) {}
    bool Execute() override;

private:
    wxString m_siteHost;
};

// Which service the start-up action starts: the ones not running yet
// (SVC_ID_NONE when both run: the controller still goes busy and idle).
int velStartupServiceId(bool apacheRunning, bool mysqlRunning);
// Which service the quit action stops: the running ones, SVC_ID_NONE when
// nothing runs.
int velQuitServiceId(bool apacheRunning, bool mysqlRunning);

// At the end of the main window's construction: starts the services that are
// not running when startup.startStackOnPanelStart is set, then opens the
// current site when startup.openSiteOnStartup is set. A refused start is not
// an error (the controller logs it). Answers true.
class velStartServicesOnPanelStartupAction : public velICommand {
public:
    bool Execute() override;
};

// When the main window is asked to close, with startup.stopStackOnPanelQuit
// set: stops the running services. True means the window must stay open and
// ask again once the controller is idle: either the stop is under way
// (StopRequested), or the controller is still busy with another operation,
// such as the start-up start, after which the services that then run are to
// be stopped. False means the window may close.
class velStopServicesOnPanelQuit : public velICommand {
public:
    bool Execute() override;
    bool StopRequested() const { return m_stopRequested; }

private:
    bool m_stopRequested = false;
};

// The main window's start/stop button, by the rule of the start-up and quit
// actions: `start` starts the services that are not running, otherwise the
// running ones are stopped; a service already in the wanted state is left
// alone. With nothing to do it asks the controller for both services' status,
// so that the window shows their real state. Answers whether the controller
// took the request (false: busy).
class velStartStopServicesCommand : public velICommand {
public:
    explicit velStartStopServicesCommand(bool start) : m_start(start) {}
    bool Execute() override;

private:
    bool m_start;
};
