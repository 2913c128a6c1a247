#include "app/app.h"

#include "app/blocked_close.h"
#include "app/ipc.h"
#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "cfg/cfg_watch.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "core/log_file.h"
#include "db/db_mysql.h"
#include "platform/ipc_endpoint.h"
#include "platform/processes.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/main_dlg.h"
#include "ui/site_notice_box.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>

#include <csignal>
#include <cstdio>

namespace {

// How start-up tells the user what stops or troubles it: a box, and the same
// text on standard error for whoever started the panel from a terminal.
void ShowStartupMessage(const wxString& message, const wxString& caption = "Error", long icon = wxICON_ERROR)
{
    std::fprintf(stderr, "velora-panel: %s\n", message.utf8_str().data());
    wxMessageBox(message, caption, wxOK | icon);
}

} // namespace

MyApp& wxGetApp()
{
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

MyApp::MyApp() = default;

MyApp::~MyApp()
{
    // Commands must not reach the two objects while they are destroyed.
    velSetCommandTargets(nullptr, nullptr);
}

wxString MyApp::MakeInstanceName(const wxString& exePath)
{
    return "ORVX-" + CCUtil::MD5Hex(exePath);
}

wxString MyApp::ChooseLogPath(const wxString& installDir)
{
    if (installDir.empty())
        return CCUtil::GetAppFilePath("log.txt");
    wxFileName path;
    path.AssignDir(installDir);
    path.SetFullName("zodevizo.log");
    return path.GetFullPath();
}

bool MyApp::OnInit()
{
    // A desktop session ending (or `kill`) closes the window the normal way,
    // stop-on-quit included, instead of killing the panel mid-operation.
    // Queued, so that a signal caught during start-up closes the window once
    // the event loop runs rather than being lost.
    m_closeRetry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseMainWindow(); });
    SetSignalHandler(SIGTERM, [](int) { wxGetApp().CallAfter([] { wxGetApp().CloseMainWindow(); }); });

    wxSocketBase::Initialize();
    wxImage::AddHandler(new wxPNGHandler);

    // Nothing is logged until the log file is open; debug lines never are.
    wxLog::EnableLogging(false);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetVerbose(true);

    try {
        return Startup();
    } catch (const CCException& e) {
        ShowStartupMessage(e.GetMessage());
        return false;
    }
}

bool MyApp::Startup()
{
    const wxString exePath = CCUtil::GetExePath();
    const wxString instanceName = MakeInstanceName(exePath);

    // The lock lives in the user's runtime folder, beside the IPC socket, and
    // only a live panel of this executable holds it: one killed a moment ago
    // (a zombie until reaped) or a PID that another program got since keeps
    // nobody out. A lock file that cannot be used (another owner or mode,
    // left by someone else) must not let a second panel run: then the IPC
    // service decides.
    const wxString lockPath = velPlatform::InstanceLockPath(instanceName);
    m_instanceChecker.Reset(new velPlatform::InstanceLock);
    const auto lock = m_instanceChecker->Acquire(lockPath, exePath);
    std::printf("%s\n", CCUtil::ToAscii(instanceName).c_str());
    std::fflush(stdout);
    if (lock == velPlatform::InstanceLock::State::Held) {
        // A panel stopped by a signal cannot answer: no need to wait for it.
        const int holder = m_instanceChecker->HolderPid();
        velProcess::Info info;
        const bool stopped = velProcess::Read(holder, info) && (info.state == 'T' || info.state == 't');
        if (stopped || !velAskRunningInstanceToShowUp(instanceName, SHOW_UP_TIMEOUT_MS))
            ReportSilentInstance(exePath, holder);
        return false;
    }
    const bool locked = lock == velPlatform::InstanceLock::State::Owned;
    if (!locked && velAskRunningInstanceToShowUp(instanceName, SHOW_UP_TIMEOUT_MS))
        return false;

    velConfig* config = velConfig::Inst();
    const velCfgBlockStatic& stack = config->GetStatic();
    StartLogging(exePath);
    if (!locked)
        wxLogWarning("The instance lock %s cannot be used (%s); a second start finds this panel through its "
                     "IPC service only",
                     lockPath, m_instanceChecker->Problem());

    velCfgBlockDynamic& state = config->GetDynamic();
    if (state.IsDamaged()) {
        const wxString damage = state.DescribeDamage();
        wxLogWarning("%s", damage);
        ShowStartupMessage(damage, "Warning", wxICON_WARNING);
    }

    // The window goes up first: nothing it shows needs the client library,
    // and loading it (with the TLS libraries below it) beside the window's
    // own start only takes the processor from it on a busy machine. The
    // library is bound, or its failure ends the start-up, before anything
    // starts or connects.
    const wxString sep(wxFILE_SEP_PATH);
    const wxString mysqlLibrary =
        stack.common.installDir + sep + "apache" + sep + "bin" + sep + "libmysql.so";
    try {
        wxLogMessage("Initialize site manager");
        m_siteManager.Reset(velSiteManager::CreateFromConfig(stack));
        static CCSiteNoticeBox siteNotices; // outlives the site manager
        m_siteManager->SetNoticeSink(&siteNotices);

        wxLogMessage("Initialize service controller");
        m_svcController.Reset(new velSvcController(CreateSvcControllerInternal()));
        velSetCommandTargets(m_siteManager.Get(), m_svcController.Get());

        wxLogMessage("Create main window");
        CCFrame::PrepareAhead();
        m_frame = new CCFrame();
    } catch (const CCException&) {
        // A client library that cannot be loaded is the first fault, as
        // when it was loaded before all this: its message wins.
        wxLogMessage("Initialize MySQL");
        velMysqlAPI::Init(mysqlLibrary);
        throw;
    }
    m_frame->Show();
    m_frame->Refresh(true);
    // On the screen now, painted, rather than when the event loop first runs.
    m_frame->Update();
    try {
        wxLogMessage("Initialize MySQL");
        velMysqlAPI::Init(mysqlLibrary);
    } catch (const CCException&) {
        m_frame->Destroy();
        m_frame = nullptr;
        throw;
    }
    m_blockedClose.Reset(new velBlockedCloseWatch(m_frame, [this] { OnBlockedClose(); }));
    m_frame->RunStartupAction();

    StartIpcServer(instanceName);
    return true;
}

void MyApp::StartLogging(const wxString& exePath)
{
    const velCfgBlockStatic& stack = velConfig::Inst()->GetStatic();
    delete wxLog::SetActiveTarget(new wxLogFile(ChooseLogPath(stack.common.installDir)));
    wxLog::EnableLogging(true);
    wxLogMessage("=== Logging started (v:%s) ===", stack.common.vdVer);
    wxLogMessage("%s", exePath);
}

void MyApp::ReportSilentInstance(const wxString& exePath, int pid)
{
    const wxString message = wxString::Format("The panel is already running (PID %d) but does not answer.\n"
                                              "Wait until it answers, or end that process, and start the "
                                              "panel again.",
                                              pid);
    try {
        // The log of the stack, which the running panel writes too.
        StartLogging(exePath);
        wxLogError("%s", message);
    } catch (const CCException&) {
        // Without its configuration there is no log to write to; the box says it.
    }
    ShowStartupMessage(message);
}

void MyApp::StartIpcServer(const wxString& instanceName)
{
    wxLogMessage("Start IPC server");
    const wxString socketPath = velPlatform::IpcSocketPath(instanceName);
    m_ipcServer.Reset(new MyServer(m_frame));
    if (!m_ipcServer->Create(socketPath)) {
        wxLogMessage("IPC server failed to start");
        m_ipcServer.Reset();
        return;
    }
    velPlatform::RestrictToOwner(socketPath);
    wxLogMessage("IPC server started. Name:%s", instanceName);
    wxLogMessage("Server uses a Unix socket: %s", socketPath);
}

void MyApp::OnBlockedClose()
{
    // Other dialogs wait for the user, who answers them first.
    if (m_askingToClose || !velGUIBgWorkerDetached::IsAnyRunning())
        return;
    if (!velGUIBgWorkerDetached::IsAnyCancellableRunning()) {
        // Work that cannot be cancelled (new ports being applied) is short
        // and loses nothing: the panel closes once it is over.
        wxLogMessage("Closing once the background work is over");
        CloseMainWindow();
        return;
    }
    // Above the wait window, which is shown last.
    wxWindow* parent = nullptr;
    for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend() && !parent; ++it)
        if ((*it)->IsShown())
            parent = *it;
    m_askingToClose = true;
    const int answer = velBgMessageBox("The import of the site is still running.\n"
                                       "Cancel it and close the panel? Nothing of it will be kept.",
                                       "Close Velora Drupal Control Panel",
                                       wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, parent);
    m_askingToClose = false;
    if (answer == wxYES) {
        wxLogMessage("Closing during the background work: the user chose to cancel it");
        CloseMainWindow();
    }
}

void MyApp::CloseMainWindow()
{
    // Work in the background (an import) ends first, and is undone: the
    // session is ending, so nobody is asked. The close goes on once it has.
    if (velGUIBgWorkerDetached::IsAnyRunning()) {
        if (velGUIBgWorkerDetached::CancelAll("The import was interrupted: the panel was closed.") > 0)
            wxLogMessage("Closing: waiting for the background work to end");
        m_closeRetry.StartOnce(CLOSE_RETRY_MS);
        return;
    }
    // A modal dialog (the settings, a message box) runs its own loop above
    // the window: end it first, so that the window is not destroyed under
    // it, and close once that loop has returned.
    // The innermost one, shown last, ends first.
    for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
        auto* dialog = wxDynamicCast(*it, wxDialog);
        if (dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            m_closeRetry.StartOnce(CLOSE_RETRY_MS);
            return;
        }
    }
    // An ended dialog's loop returns only after this event: close from the
    // main loop, or the window would be gone when the dialog's caller resumes.
    // A timer, not a queued call: the queue is drained in one go, so a call
    // that queues itself again would keep the dialog's loop from returning.
    if (wxEventLoopBase::GetActive() != GetMainLoop()) {
        m_closeRetry.StartOnce(CLOSE_RETRY_MS);
        return;
    }
    if (wxWindow* top = GetTopWindow())
        top->Close();
    else
        ExitMainLoop();
}

void MyApp::OnEventLoopEnter(wxEventLoopBase* loop)
{
    wxApp::OnEventLoopEnter(loop);
    if (!loop->IsMain() || m_cfgWatcher.Get() || !m_frame)
        return;
    m_cfgWatcher.Reset(new velCfgWatcher);
    m_cfgWatcher->Start();
}

int MyApp::OnExit()
{
    m_blockedClose.Reset();
    m_cfgWatcher.Reset();
    try {
        velConfig::Inst()->Save();
    } catch (const CCExceptionBase&) {
        // The exception has logged itself; leaving goes on.
    }
    // The objects with threads go before the last line, so that all their
    // threads log is written before it (the log file closes after OnExit).
    velSetCommandTargets(nullptr, nullptr);
    m_ipcServer.Reset();
    m_siteManager.Reset();
    m_svcController.Reset();
    wxLogMessage("=== Logging stopped ===");
    wxLog::FlushActive();
    return wxApp::OnExit();
}
