// MyApp: brings the panel up in a fixed order (OnInit) and takes it down
// again (OnExit). Owns the long-lived objects; everything runs on the GUI
// thread's event loop in between.
#pragma once

#include "core/autoptr.h"

#include "platform/ipc_endpoint.h"

#include <wx/app.h>
#include <wx/timer.h>

class CCFrame;
class velBlockedCloseWatch;
class MyServer;
class velCfgWatcher;
class velSiteManager;
class velSvcController;

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override; // where the owned types are complete

    bool OnInit() override;
    int OnExit() override;
    // Starts watching dynamic.ini once the main event loop runs.
    void OnEventLoopEnter(wxEventLoopBase* loop) override;

    // Valid from the end of start-up until the application object goes.
    velSiteManager* GetSiteManager() const { return m_siteManager.Get(); }
    velSvcController* GetSvcController() const { return m_svcController.Get(); }

    // Asks the main window to close, as its close box does.
    void CloseMainWindow();

    // "ORVX-" and the MD5 digest of the executable's path: names the
    // single-instance guard and the IPC service.
    static wxString MakeInstanceName(const wxString& exePath);
    // zodevizo.log in installDir, or log.txt beside the executable.
    static wxString ChooseLogPath(const wxString& installDir);

    // How long a second start waits for the running panel to take its
    // request to show itself.
    static constexpr int SHOW_UP_TIMEOUT_MS = 10000;

private:
    bool Startup();
    // Loads the configuration, opens the log and writes its first lines.
    // Raises CCException when the configuration cannot be read.
    void StartLogging(const wxString& exePath);
    // A live panel of this executable holds the lock but did not take the
    // request to show itself: a box and a log line that name it.
    void ReportSilentInstance(const wxString& exePath, int pid);
    void StartIpcServer(const wxString& instanceName);
    // The desktop asked to close the main window while a modal dialog runs
    // above it (the toolkit drops such a request): during work in the
    // background, asks whether to cancel it and close.
    void OnBlockedClose();

    // Destroyed in reverse order: IPC server, instance guard, site manager,
    // service controller.
    CCFrame* m_frame = nullptr; // owned by wxWidgets as a top-level window
    velAutoPtr<velSvcController> m_svcController;
    velAutoPtr<velSiteManager> m_siteManager;
    velAutoPtr<velPlatform::InstanceLock> m_instanceChecker;
    velAutoPtr<MyServer> m_ipcServer;
    velAutoPtr<velBlockedCloseWatch> m_blockedClose;
    bool m_askingToClose = false;
    // Takes in what velora-site and other programs save in dynamic.ini.
    velAutoPtr<velCfgWatcher> m_cfgWatcher;
    // Closing again once a modal dialog ended for a close has returned.
    static constexpr int CLOSE_RETRY_MS = 20;
    wxTimer m_closeRetry;
};

wxDECLARE_APP(MyApp);
