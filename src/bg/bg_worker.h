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
// its run is over; nobody keeps a pointer to it. It holds its windows (the
// parent and the wait window) by weak reference: a parent closed while the
// work runs (the panel quitting) leaves the worker nothing to touch, never a
// dangling window.
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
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
    // Asks the running task to end early (GUI thread). It still ends with
    // NotifyTerminate; the manager counts the run as failed whatever the
    // task reports. Default: the task runs to its end.
    virtual void Cancel() {}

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

// A short piece of work on the GUI thread between two steps, for example
// recording that a job is complete.
class velBackgroundCallTask : public velBackgroundTask {
public:
    explicit velBackgroundCallTask(std::function<void()> call) : m_call(std::move(call)) {}
    void Run() override;

private:
    std::function<void()> m_call;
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

    // Ends the run early: the running task is asked to cancel, the ones
    // after it never run, and the run ends as a failure with `message` once
    // the running task has terminated. Nothing when no run is in progress.
    void Cancel(const wxString& message);
    bool IsCancelled() const { return m_cancelled; }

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
    bool m_cancelled = false;
    wxString m_cancelMessage;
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

// The "Please wait" window: a caption and one centred line of text. The
// user's close request goes to the close handler when there is one (a work
// that can be cancelled asks whether to); otherwise it is refused.
class velBgWorkWaitDlg : public wxDialog {
public:
    // `onClose`: what a close request does; with it the window offers a
    // close box, without it the request is ignored.
    explicit velBgWorkWaitDlg(wxWindow* parent, const wxString& message = wxString(),
                              std::function<void()> onClose = {});

    // Shows the message centred in the client area.
    void SetMessage(const wxString& message);
    wxStaticText* GetText() const { return m_text; }

private:
    void OnClose(wxCloseEvent& event);

    wxStaticText* m_text;
    std::function<void()> m_closeHandler;

    wxDECLARE_EVENT_TABLE();
};

// Shows a failure in an "Error" box.
struct velBgtMsgboxDisplayErrorPolicy {
    void DisplayError(bool success, const wxString& message);

    wxWindow* m_errorParent = nullptr; // kept for callers; the box has no parent
};

// Disables the parent and shows the wait window while the run lasts, then
// posts velBGWorkDoneEvent to the parent. Either window may be gone by then.
struct velBgtSimpleProgressDisplayPolicy {
    void ProgressBegin();
    void ProgressMsg(const wxString& message);
    void ProgressEnd(bool success, const wxString& message);

    wxWeakRef<velBgWorkWaitDlg> m_dlg;
    wxWeakRef<wxWindow> m_parent;
    int m_workerId = 0;
    std::function<void()> m_onWaitWindowClose; // set before ProgressBegin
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

    // Called on the GUI thread when the run has failed or was cancelled,
    // before the failure is shown; answers the message to show (for
    // example with what was undone below it).
    void SetFailureHandler(std::function<wxString(const wxString&)> handler)
    {
        m_failureHandler = std::move(handler);
    }

    void OnTasksDone(bool success, const wxString& message) override
    {
        wxString shown = message;
        if (!success && m_failureHandler)
            shown = m_failureHandler(message);
        if (m_quiet) {
            // Nobody is there to read a box: the panel is quitting.
            if (!success)
                wxLogWarning("%s", shown);
        } else {
            this->DisplayError(success, shown);
        }
        this->ProgressEnd(success, shown);
        this->Finish();
    }

    void OnTaskProgress(const wxString& message) override { this->ProgressMsg(message); }

protected:
    velBackgroundTaskManager m_manager;
    std::function<wxString(const wxString&)> m_failureHandler;
    bool m_quiet = false;
};

// The worker the GUI uses. parent is disabled while the work runs and receives
// velBGWorkDoneEvent with workerId at the end.
//
// A work that can be cancelled (SetCancelQuestion) asks the question when the
// user closes the wait window, and cancels on Yes. Every worker of this kind
// that is running can be found (IsAnyRunning) and cancelled (CancelAll) by a
// panel that quits; GUI thread only.
class velGUIBgWorkerDetached
    : public velBgWorker<velBgtMsgboxDisplayErrorPolicy, velBgtSimpleProgressDisplayPolicy,
                         velBgtDetachedLifeTimePolicy> {
public:
    velGUIBgWorkerDetached(wxWindow* parent, int workerId);
    ~velGUIBgWorkerDetached() override;

    // Makes the work cancellable: `question` is asked (Yes / No) when the
    // wait window is closed; on Yes the run ends as a failure with
    // `message`.
    void SetCancelQuestion(const wxString& question, const wxString& message);
    bool IsCancellable() const { return !m_cancelQuestion.empty(); }

    void Start();
    // Ends the run early with `message`. `quiet`: the failure goes to the
    // log instead of a box.
    void Cancel(const wxString& message, bool quiet = false);

    // Whether any worker has started and not finished yet.
    static bool IsAnyRunning();
    // Whether one of them can still be cancelled (it has a cancel question
    // and was not cancelled yet).
    static bool IsAnyCancellableRunning();
    // Cancels every cancellable running worker quietly with `message`;
    // answers how many it asked.
    static int CancelAll(const wxString& message);

private:
    void OnWaitWindowClose();

    wxString m_cancelQuestion;
    wxString m_cancelMessage;
    // Tells a question box that returns whether this worker still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
