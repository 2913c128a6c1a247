#include "bg/bg_worker.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <wx/stattext.h>

wxDEFINE_EVENT(velEVT_BGTASK_TERMINATE, velBGTaskTerminateEvent);
wxDEFINE_EVENT(velEVT_BGTASK_PROGRESS, velBGTaskProgressEvent);
wxDEFINE_EVENT(velEVT_BGWORK_DONE, velBGWorkDoneEvent);

// ---------------------------------------------------------------------------
// Events. The copies deep-copy their strings: clones cross threads.

velBGTaskTerminateEvent::velBGTaskTerminateEvent(bool success, const wxString& message)
    : wxNotifyEvent(velEVT_BGTASK_TERMINATE, 0), m_success(success), m_message(message.Clone())
{
}

velBGTaskTerminateEvent::velBGTaskTerminateEvent(const velBGTaskTerminateEvent& other)
    : wxNotifyEvent(other), m_success(other.m_success), m_message(other.m_message.Clone())
{
}

velBGTaskProgressEvent::velBGTaskProgressEvent(const wxString& message)
    : wxNotifyEvent(velEVT_BGTASK_PROGRESS, 0), m_message(message.Clone())
{
}

velBGTaskProgressEvent::velBGTaskProgressEvent(const velBGTaskProgressEvent& other)
    : wxNotifyEvent(other), m_message(other.m_message.Clone())
{
}

velBGWorkDoneEvent::velBGWorkDoneEvent(bool success, int workerId)
    : wxNotifyEvent(velEVT_BGWORK_DONE, 0), m_success(success), m_workerId(workerId)
{
}

// ---------------------------------------------------------------------------
// Tasks

void velBackgroundTask::NotifyProgress(const wxString& message)
{
    wxCHECK_RET(m_handler, "task has no handler");
    wxQueueEvent(m_handler, new velBGTaskProgressEvent(message));
}

void velBackgroundTask::NotifyTerminate(bool success, const wxString& message)
{
    wxCHECK_RET(m_handler, "task has no handler");
    wxQueueEvent(m_handler, new velBGTaskTerminateEvent(success, message));
}

velBackgroundTaskThread::~velBackgroundTaskThread()
{
    // wxThreadHelper's own destructor would kill a thread that is still
    // returning; join it first so that it only reaps a finished one.
    WaitForThread();
}

void velBackgroundTaskThread::Run()
{
    // Without its thread the task would never terminate and the run would hang.
    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR || GetThread()->Run() != wxTHREAD_NO_ERROR) {
        NotifyTerminate(false, _("Cannot start a background thread."));
        return;
    }
    m_threadStarted = true;
}

void velBackgroundTaskThread::WaitForThread()
{
    // Waiting twice is harmless: the thread is joined only once.
    wxThread* thread = GetThread();
    if (m_threadStarted && thread)
        thread->Wait();
}

void velBackgroundCallTask::Run()
{
    m_call();
    NotifyTerminate(true, wxString());
}

// ---------------------------------------------------------------------------
// Manager

wxBEGIN_EVENT_TABLE(velBackgroundTaskManager::bwmWindow, wxDialog)
    EVT_VEL_BGTASK_TERMINATE(velBackgroundTaskManager::bwmWindow::OnTerminate)
    EVT_VEL_BGTASK_PROGRESS(velBackgroundTaskManager::bwmWindow::OnProgress)
wxEND_EVENT_TABLE()

velBackgroundTaskManager::bwmWindow::bwmWindow(velBackgroundTaskManager* manager)
    : wxDialog(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               wxASCII_STR(wxDialogNameStr)),
      m_manager(manager)
{
}

void velBackgroundTaskManager::bwmWindow::OnTerminate(velBGTaskTerminateEvent& event)
{
    // The manager may be destroyed inside this call; touch nothing after it.
    if (m_manager)
        m_manager->OnWorkerTerminate(event.m_success, event.m_message);
}

void velBackgroundTaskManager::bwmWindow::OnProgress(velBGTaskProgressEvent& event)
{
    if (m_manager)
        m_manager->OnWorkerProgress(event.m_message);
}

velBackgroundTaskManager::velBackgroundTaskManager(velIBackgroundTaskManagerHost* host)
    : m_window(new bwmWindow(this)), m_host(host)
{
}

velBackgroundTaskManager::~velBackgroundTaskManager()
{
    // Destroy() is deferred, so this is safe from within the window's handlers.
    m_window->m_manager = nullptr;
    m_window->Destroy();
    if (m_running) {
        wxFAIL_MSG("false");
        return; // a task may still be running: leave the tasks alone
    }
    DeleteTasks();
}

void velBackgroundTaskManager::AddTask(velBackgroundTask* task)
{
    wxASSERT(!m_running);
    if (m_running || !task)
        return;
    task->m_handler = m_window->GetEventHandler();
    m_workerList.push_back(task);
}

void velBackgroundTaskManager::Start()
{
    if (m_workerList.empty()) {
        wxFAIL_MSG("false");
        if (m_host)
            m_host->OnTasksDone(true, wxString());
        return;
    }
    m_running = true;
    m_cancelled = false;
    m_workerList.front()->Run();
}

void velBackgroundTaskManager::Cancel(const wxString& message)
{
    if (!m_running || m_cancelled || m_workerList.empty())
        return;
    m_cancelled = true;
    m_cancelMessage = message;
    m_workerList.front()->Cancel();
}

void velBackgroundTaskManager::OnWorkerTerminate(bool success, const wxString& message)
{
    if (m_cancelled) {
        // Whatever the task made of it, the run ends here.
        m_running = false;
        DeleteTasks();
        if (m_host)
            m_host->OnTasksDone(false, m_cancelMessage);
        return;
    }
    if (!success) {
        m_running = false;
        DeleteTasks();
        if (m_host)
            m_host->OnTasksDone(false, message);
        return;
    }

    wxASSERT(!m_workerList.empty());
    if (m_workerList.empty())
        return;
    delete m_workerList.front();
    m_workerList.erase(m_workerList.begin());

    if (m_workerList.empty()) {
        m_running = false;
        if (m_host)
            m_host->OnTasksDone(true, wxString());
    } else {
        m_workerList.front()->Run();
    }
}

void velBackgroundTaskManager::OnWorkerProgress(const wxString& message)
{
    if (m_host)
        m_host->OnTaskProgress(message);
}

void velBackgroundTaskManager::DeleteTasks()
{
    for (velBackgroundTask* task : m_workerList)
        delete task;
    m_workerList.clear();
}

// ---------------------------------------------------------------------------
// Message boxes

namespace {
int DefaultMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    return wxMessageBox(message, caption, style, parent);
}

velBgMessageBoxFunc g_messageBox = DefaultMessageBox;
} // namespace

velBgMessageBoxFunc velSetBgMessageBoxFunc(velBgMessageBoxFunc func)
{
    velBgMessageBoxFunc previous = g_messageBox;
    g_messageBox = func ? func : DefaultMessageBox;
    return previous;
}

int velBgMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    return g_messageBox(message, caption, style, parent);
}

// ---------------------------------------------------------------------------
// Wait dialog

wxBEGIN_EVENT_TABLE(velBgWorkWaitDlg, wxDialog)
    EVT_CLOSE(velBgWorkWaitDlg::OnClose)
wxEND_EVENT_TABLE()

velBgWorkWaitDlg::velBgWorkWaitDlg(wxWindow* parent, const wxString& message, std::function<void()> onClose)
    : wxDialog(parent, wxID_ANY, _("Please wait"), wxDefaultPosition, wxSize(300, 80),
               onClose ? wxCAPTION | wxCLOSE_BOX : wxCAPTION, wxASCII_STR(wxDialogNameStr)),
      m_closeHandler(std::move(onClose))
{
    m_text = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL,
                              wxASCII_STR(wxStaticTextNameStr));
    CentreOnParent(wxBOTH);
    SetMessage(message);
}

void velBgWorkWaitDlg::SetMessage(const wxString& message)
{
    m_text->SetLabel(message);
    int textWidth = 0;
    int textHeight = 0;
    m_text->GetTextExtent(message, &textWidth, &textHeight);
    const wxSize client = GetClientSize();
    // Sized to the text itself so that the centre of the label is the centre
    // of the text, whatever padding the toolkit's label would add.
    m_text->SetSize((client.x - textWidth) / 2, (client.y - textHeight) / 2, textWidth, textHeight);
}

void velBgWorkWaitDlg::OnClose(wxCloseEvent& event)
{
    // The work decides when this window goes away, not the user: at most
    // the user can ask the work to end early.
    if (!event.CanVeto()) {
        Destroy();
        return;
    }
    event.Veto();
    if (m_closeHandler)
        m_closeHandler();
}

// ---------------------------------------------------------------------------
// Policies

void velBgtMsgboxDisplayErrorPolicy::DisplayError(bool success, const wxString& message)
{
    if (!success)
        velBgMessageBox(message, _("Error"), wxOK | wxCENTRE | wxICON_ERROR, nullptr);
}

void velBgtSimpleProgressDisplayPolicy::ProgressBegin()
{
    wxASSERT(m_dlg == nullptr);
    wxASSERT(m_parent);
    if (!m_parent)
        return;
    m_parent->Disable();
    m_dlg = new velBgWorkWaitDlg(m_parent, wxString(), m_onWaitWindowClose);
    m_dlg->Show();
}

void velBgtSimpleProgressDisplayPolicy::ProgressMsg(const wxString& message)
{
    wxASSERT(m_dlg);
    if (m_dlg)
        m_dlg->SetMessage(message);
}

void velBgtSimpleProgressDisplayPolicy::ProgressEnd(bool success, const wxString& /*message*/)
{
    // Either window may have been closed while the work ran (the weak
    // references are then empty): there is nothing of it to end.
    if (m_dlg) {
        m_dlg->Destroy();
        m_dlg = nullptr;
    }
    if (!m_parent || m_parent->IsBeingDeleted())
        return;
    m_parent->Enable();
    velBGWorkDoneEvent done(success, m_workerId);
    m_parent->GetEventHandler()->AddPendingEvent(done);
}

// ---------------------------------------------------------------------------
// Worker

namespace {
// The workers between Start and the end of their run; GUI thread only.
std::vector<velGUIBgWorkerDetached*>& RunningWorkers()
{
    static std::vector<velGUIBgWorkerDetached*> running;
    return running;
}
} // namespace

velGUIBgWorkerDetached::velGUIBgWorkerDetached(wxWindow* parent, int workerId)
{
    m_errorParent = parent;
    m_parent = parent;
    m_workerId = workerId;
    m_dlg = nullptr;
}

velGUIBgWorkerDetached::~velGUIBgWorkerDetached()
{
    auto& running = RunningWorkers();
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
}

void velGUIBgWorkerDetached::SetCancelQuestion(const wxString& question, const wxString& message)
{
    m_cancelQuestion = question;
    m_cancelMessage = message;
}

void velGUIBgWorkerDetached::Start()
{
    RunningWorkers().push_back(this);
    if (IsCancellable())
        m_onWaitWindowClose = [this] { OnWaitWindowClose(); };
    ProgressBegin();
    // The run may end, and this worker go, inside this call.
    m_manager.Start();
}

void velGUIBgWorkerDetached::OnWaitWindowClose()
{
    if (m_manager.IsCancelled())
        return;
    const std::weak_ptr<int> alive = m_alive;
    const int answer =
        velBgMessageBox(m_cancelQuestion, _("Please wait"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, m_dlg);
    // The work may have ended while the question was up.
    if (answer == wxYES && !alive.expired())
        Cancel(m_cancelMessage);
}

void velGUIBgWorkerDetached::Cancel(const wxString& message, bool quiet)
{
    m_quiet = m_quiet || quiet;
    wxLogMessage("%s", "Cancelling the background work: " + message);
    m_manager.Cancel(message);
}

bool velGUIBgWorkerDetached::IsAnyRunning()
{
    return !RunningWorkers().empty();
}

bool velGUIBgWorkerDetached::IsAnyCancellableRunning()
{
    const auto& running = RunningWorkers();
    return std::any_of(running.begin(), running.end(), [](const velGUIBgWorkerDetached* worker) {
        return worker->IsCancellable() && !worker->m_manager.IsCancelled();
    });
}

int velGUIBgWorkerDetached::CancelAll(const wxString& message)
{
    int asked = 0;
    // A copy: a cancel may end a run, and remove its worker, at once.
    const std::vector<velGUIBgWorkerDetached*> running = RunningWorkers();
    for (velGUIBgWorkerDetached* worker : running) {
        const auto& now = RunningWorkers();
        if (std::find(now.begin(), now.end(), worker) == now.end() || !worker->IsCancellable() ||
            worker->m_manager.IsCancelled())
            continue;
        worker->Cancel(message, true);
        ++asked;
    }
    return asked;
}
