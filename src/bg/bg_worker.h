// Background work: tasks that run off the GUI thread one after the other,
// the manager that sequences them and the worker that shows a "Please wait"
// window while they run.
//
// Threads: a task's body may run on any thread and reaches the GUI only
// through NotifyProgress / NotifyTerminate, which queue cloned events to the
// manager's hidden window. Everything else here (manager, worker, wait
// dialog, message boxes) belongs to the GUI thread.
//
// Ownership: the manager owns the tasks added to it and deletes each one once
// it has finished (or when the run is abandoned after a failure). A
// velGUIBgWorkerDetached is created with new, started, and deletes itself when
// its run is over; nobody keeps a pointer to it.
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <vector>

class wxStaticText;
class wxWindow;

// ---------------------------------------------------------------------------
// Events

// A task has ended: m_success tells how, m_message is the failure text.
class velBGTaskTerminateEvent : public wxNotifyEvent {
public:
    velBGTaskTerminateEvent(bool success = false, const wxString& message = wxString());
    velBGTaskTerminateEvent(const velBGTaskTerminateEvent& other);

    wxEvent* Clone() const override { return new velBGTaskTerminateEvent(*this); }

    bool GetSuccess() const { return m_success; }
    const wxString& GetMessage() const { return m_message; }

    bool m_success;
    wxString m_message;
};

// A task reports what it is doing now.
class velBGTaskProgressEvent : public wxNotifyEvent {
public:
    explicit velBGTaskProgressEvent(const wxString& message = wxString());
    velBGTaskProgressEvent(const velBGTaskProgressEvent& other);

    wxEvent* Clone() const override { return new velBGTaskProgressEvent(*this); }

    const wxString& GetMessage() const { return m_message; }

    wxString m_message;
};

// Posted to a worker's parent window when the whole run is over.
class velBGWorkDoneEvent : public wxNotifyEvent {
public:
    velBGWorkDoneEvent(bool success = false, int workerId = 0);
    velBGWorkDoneEvent(const velBGWorkDoneEvent& other) = default;

    wxEvent* Clone() const override { return new velBGWorkDoneEvent(*this); }

    bool GetSuccess() const { return m_success; }
    int GetWorkerId() const { return m_workerId; }

    bool m_success;
    int m_workerId;
};

wxDECLARE_EVENT(velEVT_BGTASK_TERMINATE, velBGTaskTerminateEvent);
wxDECLARE_EVENT(velEVT_BGTASK_PROGRESS, velBGTaskProgressEvent);
wxDECLARE_EVENT(velEVT_BGWORK_DONE, velBGWorkDoneEvent);

typedef void (wxEvtHandler::*velBGTaskTerminateEventFunction)(velBGTaskTerminateEvent&);
typedef void (wxEvtHandler::*velBGTaskProgressEventFunction)(velBGTaskProgressEvent&);
typedef void (wxEvtHandler::*velBGWorkDoneEventFunction)(velBGWorkDoneEvent&);

#define velBGTaskTerminateEventHandler(func) wxEVENT_HANDLER_CAST(velBGTaskTerminateEventFunction, func)
#define velBGTaskProgressEventHandler(func) wxEVENT_HANDLER_CAST(velBGTaskProgressEventFunction, func)
#define velBGWorkDoneEventHandler(func) wxEVENT_HANDLER_CAST(velBGWorkDoneEventFunction, func)

// Event table entries. The task events always carry id 0, so they match any id.
#define EVT_VEL_BGTASK_TERMINATE(func)                                                                       \
    wx__DECLARE_EVT0(velEVT_BGTASK_TERMINATE, velBGTaskTerminateEventHandler(func))
#define EVT_VEL_BGTASK_PROGRESS(func)                                                                        \
    wx__DECLARE_EVT0(velEVT_BGTASK_PROGRESS, velBGTaskProgressEventHandler(func))
#define EVT_VEL_BGWORK_DONE(func) wx__DECLARE_EVT0(velEVT_BGWORK_DONE, velBGWorkDoneEventHandler(func))

// ---------------------------------------------------------------------------
// Tasks

// The unit of work. Run() starts the task and returns at once. The task must
// call NotifyTerminate exactly once, as the last thing it does; until then the
// manager waits. It must let no exception escape: catch and report failures
// through NotifyTerminate(false, message).
class velBackgroundTask {
public:
    velBackgroundTask() = default;
    velBackgroundTask(const velBackgroundTask&) = delete;
    velBackgroundTask& operator=(const velBackgroundTask&) = delete;
    virtual ~velBackgroundTask() = default;

    virtual void Run() = 0;

protected:
    // Both may be called from any thread.
    void NotifyProgress(const wxString& message);
    void NotifyTerminate(bool success, const wxString& message);

private:
    friend class velBackgroundTaskManager;
    wxEvtHandler* m_handler = nullptr; // set by the manager before Run()
};

// A task whose whole body, Entry(), runs on a joinable thread of its own.
// Destroying it waits for that thread, which by then has posted its terminate
// event and is only returning. A subclass whose members Entry() still uses
// after NotifyTerminate must call WaitForThread() in its own destructor.
class velBackgroundTaskThread : public velBackgroundTask, public wxThreadHelper {
public:
    ~velBackgroundTaskThread() override;

    void Run() override;

protected:
    wxThread::ExitCode Entry() override = 0;
    void WaitForThread();

private:
    bool m_threadStarted = false;
};

// ---------------------------------------------------------------------------
// Manager

// Receives the manager's reports, on the GUI thread.
class velIBackgroundTaskManagerHost {
public:
    virtual void OnTasksDone(bool success, const wxString& message) = 0;
    virtual void OnTaskProgress(const wxString& message) = 0;

protected:
    ~velIBackgroundTaskManagerHost() = default;
};

// Runs its tasks strictly one after the other and stops at the first failure.
// The next task starts only when the previous one's terminate event has
// reached the GUI thread and that task has been deleted.
class velBackgroundTaskManager {
public:
    explicit velBackgroundTaskManager(velIBackgroundTaskManagerHost* host);
    velBackgroundTaskManager(const velBackgroundTaskManager&) = delete;
    velBackgroundTaskManager& operator=(const velBackgroundTaskManager&) = delete;
    ~velBackgroundTaskManager();

    // Takes ownership. Ignored (with an assertion) once the run has started.
    void AddTask(velBackgroundTask* task);
    // Runs the first task; with none, reports success to the host at once.
    // The host may destroy this manager from within its report.
    void Start();

    bool IsRunning() const { return m_running; }
    size_t GetTaskCount() const { return m_workerList.size(); }

    void OnWorkerTerminate(bool success, const wxString& message);
    void OnWorkerProgress(const wxString& message);

private:
    // Never shown: it only moves the task events onto the GUI thread.
    class bwmWindow : public wxDialog {
    public:
        explicit bwmWindow(velBackgroundTaskManager* manager);

        velBackgroundTaskManager* m_manager;

    private:
        void OnTerminate(velBGTaskTerminateEvent& event);
        void OnProgress(velBGTaskProgressEvent& event);

        wxDECLARE_EVENT_TABLE();
    };

    void DeleteTasks();

    bwmWindow* m_window;
    velIBackgroundTaskManagerHost* m_host;
    std::vector<velBackgroundTask*> m_workerList;
    bool m_running = false;
};

// ---------------------------------------------------------------------------
// Message boxes

// Every message box of this module goes through one replaceable function, so
// a test can observe the boxes without a modal loop. The default calls
// wxMessageBox. Returns the previous function; GUI thread only.
typedef int (*velBgMessageBoxFunc)(const wxString& message, const wxString& caption, long style,
                                   wxWindow* parent);
velBgMessageBoxFunc velSetBgMessageBoxFunc(velBgMessageBoxFunc func);
int velBgMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent);

// ---------------------------------------------------------------------------
// Worker and its policies

// The "Please wait" window: a caption and one centred line of text. The user
// cannot close it.
class velBgWorkWaitDlg : public wxDialog {
public:
    explicit velBgWorkWaitDlg(wxWindow* parent, const wxString& message = wxString());

    // Shows the message centred in the client area.
    void SetMessage(const wxString& message);
    wxStaticText* GetText() const { return m_text; }

private:
    void OnClose(wxCloseEvent& event);

    wxStaticText* m_text;

    wxDECLARE_EVENT_TABLE();
};

// Shows a failure in an "Error" box.
struct velBgtMsgboxDisplayErrorPolicy {
    void DisplayError(bool success, const wxString& message);

    wxWindow* m_errorParent = nullptr; // kept for callers; the box has no parent
};

// Disables the parent and shows the wait window while the run lasts, then
// posts velBGWorkDoneEvent to the parent.
struct velBgtSimpleProgressDisplayPolicy {
    void ProgressBegin();
    void ProgressMsg(const wxString& message);
    void ProgressEnd(bool success, const wxString& message);

    velBgWorkWaitDlg* m_dlg = nullptr;
    wxWindow* m_parent = nullptr;
    int m_workerId = 0;
};

// The worker deletes itself when its run is over.
struct velBgtDetachedLifeTimePolicy {
    virtual ~velBgtDetachedLifeTimePolicy() = default;
    void Finish() { delete this; }
};

template <class ErrorPolicy, class ProgressPolicy, class LifeTimePolicy>
class velBgWorker : public velIBackgroundTaskManagerHost,
                    public ErrorPolicy,
                    public ProgressPolicy,
                    public LifeTimePolicy {
public:
    velBgWorker() : m_manager(this) {}
    velBgWorker(const velBgWorker&) = delete;
    velBgWorker& operator=(const velBgWorker&) = delete;

    void AddTask(velBackgroundTask* task) { m_manager.AddTask(task); }

    // After this call the worker may already be gone.
    void Start()
    {
        this->ProgressBegin();
        m_manager.Start();
    }

    void OnTasksDone(bool success, const wxString& message) override
    {
        this->DisplayError(success, message);
        this->ProgressEnd(success, message);
        this->Finish();
    }

    void OnTaskProgress(const wxString& message) override { this->ProgressMsg(message); }

protected:
    velBackgroundTaskManager m_manager;
};

// The worker the GUI uses. parent is disabled while the work runs and receives
// velBGWorkDoneEvent with workerId at the end.
class velGUIBgWorkerDetached
    : public velBgWorker<velBgtMsgboxDisplayErrorPolicy, velBgtSimpleProgressDisplayPolicy,
                         velBgtDetachedLifeTimePolicy> {
public:
    velGUIBgWorkerDetached(wxWindow* parent, int workerId);
};
