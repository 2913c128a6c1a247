// The task manager and the GUI worker, with real threads, a real parent frame
// and the real wait dialog under Xvfb. Message boxes are caught by the
// module's replaceable message box function; assertions by a counting handler.
#include "bg/bg_worker.h"

#include "support/gui_driver.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using gui::PumpUntil;

void Settle()
{
    for (int i = 0; i < 5; ++i)
        wxYield();
}

// What the tasks did, in order, across threads.
class TaskLog {
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A thread task that reports its steps. With `gate`, it waits for the test
// before terminating; with `step`, after each progress message.
class ScriptedTask : public velBackgroundTaskThread {
public:
    ScriptedTask(TaskLog& log, const std::string& name, bool succeed, const wxString& failure = wxString(),
                 const std::vector<wxString>& progress = {}, wxSemaphore* step = nullptr,
                 wxSemaphore* gate = nullptr)
        : m_log(log), m_name(name), m_succeed(succeed), m_failure(failure), m_progress(progress),
          m_step(step), m_gate(gate)
    {
    }
    ~ScriptedTask() override
    {
        WaitForThread();
        m_log.Add(m_name + " deleted");
    }

protected:
    wxThread::ExitCode Entry() override
    {
        // A body that ran on the GUI thread would freeze the window it waits behind.
        m_log.Add(m_name + (wxThread::IsMain() ? " ran on the GUI thread" : " run"));
        for (const wxString& message : m_progress) {
            NotifyProgress(message);
            if (m_step)
                m_step->Wait();
        }
        if (m_gate)
            m_gate->Wait();
        NotifyTerminate(m_succeed, m_failure);
        return 0;
    }

private:
    TaskLog& m_log;
    std::string m_name;
    bool m_succeed;
    wxString m_failure;
    std::vector<wxString> m_progress;
    wxSemaphore* m_step;
    wxSemaphore* m_gate;
};

velBgWorkWaitDlg* FindWaitDialog(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren()) {
        auto* dlg = dynamic_cast<velBgWorkWaitDlg*>(child);
        if (dlg && !dlg->IsBeingDeleted())
            return dlg;
    }
    return nullptr;
}

struct ShownBox {
    wxString message;
    wxString caption;
    long style;
    wxWindow* parent;
    bool parentWasEnabled;
    bool waitDialogWasUp;
};

std::vector<ShownBox> g_boxes;
wxWindow* g_watchedParent = nullptr;
int g_asserts = 0;

int g_answer = wxOK;

int RecordBox(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    g_boxes.push_back({message, caption, style, parent, g_watchedParent && g_watchedParent->IsEnabled(),
                       g_watchedParent && FindWaitDialog(g_watchedParent) != nullptr});
    return g_answer;
}

void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    ++g_asserts;
}

struct DoneRecord {
    bool success;
    int workerId;
};

class BgWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_boxes.clear();
        g_asserts = 0;
        m_oldBox = velSetBgMessageBoxFunc(RecordBox);
        m_oldAssert = wxSetAssertHandler(CountAssert);
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(50, 50), wxSize(400, 300));
        m_frame->Bind(velEVT_BGWORK_DONE, [this](velBGWorkDoneEvent& event) {
            m_done.push_back({event.GetSuccess(), event.GetWorkerId()});
        });
        m_frame->Show();
        g_watchedParent = m_frame;
        Settle();
    }

    void TearDown() override
    {
        g_watchedParent = nullptr;
        m_frame->Destroy();
        Settle();
        wxSetAssertHandler(m_oldAssert);
        velSetBgMessageBoxFunc(m_oldBox);
    }

    bool WaitDone(size_t count = 1)
    {
        return PumpUntil([&] { return m_done.size() >= count; });
    }

    wxFrame* m_frame = nullptr;
    std::vector<DoneRecord> m_done;
    TaskLog m_log;

private:
    velBgMessageBoxFunc m_oldBox = nullptr;
    wxAssertHandler_t m_oldAssert = nullptr;
};

struct TaskPlan {
    std::string name;
    bool succeed;
    const char* failure;
};

struct WorkerCase {
    const char* title;
    int workerId;
    std::vector<TaskPlan> tasks;
    bool success;
    std::vector<std::string> log;   // what the tasks did, in order
    std::vector<const char*> boxes; // messages of the "Error" boxes
    int asserts;
};

TEST_F(BgWorkerTest, RunsTasksInOrderAndStopsAtTheFirstFailure)
{
    const WorkerCase cases[] = {
        {"one task", -1, {{"A", true, ""}}, true, {"A run", "A deleted"}, {}, 0},
        // B starts only after A has been deleted.
        {"two tasks",
         0,
         {{"A", true, ""}, {"B", true, ""}},
         true,
         {"A run", "A deleted", "B run", "B deleted"},
         {},
         0},
        // B never runs, but is still deleted; one box with A's message.
        {"first fails",
         7,
         {{"A", false, "Cannot copy the codebase"}, {"B", true, ""}},
         false,
         {"A run", "A deleted", "B deleted"},
         {"Cannot copy the codebase"},
         0},
        {"second fails",
         -1,
         {{"A", true, ""}, {"B", false, "Port 80 is busy"}},
         false,
         {"A run", "A deleted", "B run", "B deleted"},
         {"Port 80 is busy"},
         0},
        // A programming error, reported by an assertion; the run still ends.
        {"no tasks", 3, {}, true, {}, {}, 1},
    };

    for (const WorkerCase& c : cases) {
        SCOPED_TRACE(c.title);
        g_boxes.clear();
        g_asserts = 0;
        m_done.clear();
        TaskLog log;

        auto* worker = new velGUIBgWorkerDetached(m_frame, c.workerId);
        for (const TaskPlan& plan : c.tasks)
            worker->AddTask(new ScriptedTask(log, plan.name, plan.succeed, plan.failure));
        worker->Start();

        ASSERT_TRUE(WaitDone());
        Settle();

        ASSERT_EQ(m_done.size(), 1u);
        EXPECT_EQ(m_done[0].success, c.success);
        EXPECT_EQ(m_done[0].workerId, c.workerId);
        EXPECT_EQ(log.Lines(), c.log);

        ASSERT_EQ(g_boxes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(g_boxes[i].message, c.boxes[i]);
            EXPECT_EQ(g_boxes[i].caption, "Error");
            EXPECT_TRUE(g_boxes[i].style & wxICON_ERROR);
            EXPECT_TRUE(g_boxes[i].style & wxOK);
            EXPECT_EQ(g_boxes[i].parent, nullptr);
            // The box comes while the work still holds the parent.
            EXPECT_FALSE(g_boxes[i].parentWasEnabled);
            EXPECT_TRUE(g_boxes[i].waitDialogWasUp);
        }
        EXPECT_EQ(g_asserts, c.asserts);

        // Afterwards the parent is usable again and the wait window is gone.
        EXPECT_TRUE(m_frame->IsEnabled());
        EXPECT_EQ(FindWaitDialog(m_frame), nullptr);
    }
}

TEST_F(BgWorkerTest, ParentIsDisabledBehindTheWaitWindowWhileWorkRuns)
{
    wxSemaphore gate;
    auto* worker = new velGUIBgWorkerDetached(m_frame, 0);
    worker->AddTask(new ScriptedTask(m_log, "A", true, wxString(), {}, nullptr, &gate));
    worker->Start();
    Settle();

    velBgWorkWaitDlg* dlg = FindWaitDialog(m_frame);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(dlg->GetTitle(), "Please wait");
    EXPECT_FALSE(m_frame->IsEnabled());
    EXPECT_TRUE(m_done.empty());
    EXPECT_TRUE(velGUIBgWorkerDetached::IsAnyRunning());
    EXPECT_FALSE(velGUIBgWorkerDetached::IsAnyCancellableRunning()) << "no cancel question was set";

    gate.Post();
    ASSERT_TRUE(WaitDone());
    EXPECT_TRUE(m_frame->IsEnabled());
}

TEST_F(BgWorkerTest, ProgressMessagesStayCentredInTheWaitWindow)
{
    const std::vector<wxString> messages = {
        "Copying files...",
        "x",
        "Restarting Apache, this may take a moment",
        "Importing the database dump",
    };
    wxSemaphore step;
    auto* worker = new velGUIBgWorkerDetached(m_frame, 0);
    worker->AddTask(new ScriptedTask(m_log, "A", true, wxString(), messages, &step));
    worker->Start();

    for (const wxString& message : messages) {
        SCOPED_TRACE(message.ToStdString());
        velBgWorkWaitDlg* dlg = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            dlg = FindWaitDialog(m_frame);
            return dlg && dlg->GetText()->GetLabel() == message;
        }));
        const wxSize client = dlg->GetClientSize();
        const wxRect label = dlg->GetText()->GetRect();
        int textWidth = 0;
        int textHeight = 0;
        dlg->GetText()->GetTextExtent(message, &textWidth, &textHeight);
        // The whole text is covered by the label and their centres agree
        // with the client area's (within the rounding of a division by 2).
        EXPECT_GE(label.width, textWidth);
        EXPECT_NEAR(label.x + label.width / 2.0, client.x / 2.0, 1.0);
        EXPECT_NEAR(label.y + label.height / 2.0, client.y / 2.0, 1.0);
        step.Post();
    }
    ASSERT_TRUE(WaitDone());
    EXPECT_TRUE(m_done[0].success);
}

TEST_F(BgWorkerTest, WaitWindowIgnoresCloseRequests)
{
    auto* dlg = new velBgWorkWaitDlg(m_frame, "Working");
    dlg->Show();
    Settle();

    dlg->Close(); // what Alt+F4 or the window manager's close asks for
    Settle();

    EXPECT_EQ(FindWaitDialog(m_frame), dlg);
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_FALSE(dlg->HasFlag(wxCLOSE_BOX));
    dlg->Destroy();
}

// A task that ends when it is cancelled (or released by the test), as a
// program stopped by a signal does.
class CancellableTask : public velBackgroundTaskThread {
public:
    explicit CancellableTask(bool* cancelled = nullptr) : m_cancelled(cancelled) {}
    ~CancellableTask() override { WaitForThread(); }
    void Cancel() override
    {
        if (m_cancelled)
            *m_cancelled = true;
        m_gate.Post();
    }
    void Release() { m_gate.Post(); }

protected:
    wxThread::ExitCode Entry() override
    {
        m_gate.Wait();
        NotifyTerminate(true, wxString());
        return 0;
    }

private:
    bool* m_cancelled;
    wxSemaphore m_gate;
};

// Closing the wait window of a work that can be cancelled asks first; Yes
// cancels the running task, drops the ones after it and ends the run as a
// failure whose text the failure handler completes; No lets it run on.
TEST_F(BgWorkerTest, ClosingTheWaitWindowAsksAndYesCancelsTheRun)
{
    struct Case {
        const char* why;
        int answer;
        bool cancelled;
    } cases[] = {{"No", wxNO, false}, {"Yes", wxYES, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_boxes.clear();
        m_done.clear();
        g_answer = c.answer;
        TaskLog log;
        bool cancelled = false;
        auto* task = new CancellableTask(&cancelled);
        auto* worker = new velGUIBgWorkerDetached(m_frame, 0);
        worker->SetCancelQuestion("Cancel the import?", "The import was cancelled.");
        std::vector<wxString> handled;
        worker->SetFailureHandler([&handled](const wxString& message) {
            handled.push_back(message);
            return message + "\nNothing was kept.";
        });
        worker->AddTask(task);
        worker->AddTask(new ScriptedTask(log, "after", true));
        worker->Start();
        EXPECT_TRUE(velGUIBgWorkerDetached::IsAnyRunning());
        EXPECT_TRUE(velGUIBgWorkerDetached::IsAnyCancellableRunning());

        velBgWorkWaitDlg* dlg = FindWaitDialog(m_frame);
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(dlg->HasFlag(wxCLOSE_BOX)) << "a work that can be cancelled offers the close box";
        dlg->Close();
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].message, "Cancel the import?");
        EXPECT_EQ(g_boxes[0].caption, "Please wait");
        EXPECT_TRUE(g_boxes[0].style & wxYES_NO);
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(velGUIBgWorkerDetached::IsAnyCancellableRunning(), !c.cancelled)
            << "a cancelled work is not offered again";
        if (!c.cancelled) {
            EXPECT_EQ(FindWaitDialog(m_frame), dlg) << "the work goes on";
            task->Release();
        }
        ASSERT_TRUE(WaitDone());
        Settle();
        EXPECT_EQ(m_done[0].success, !c.cancelled);
        EXPECT_FALSE(velGUIBgWorkerDetached::IsAnyRunning());
        if (c.cancelled) {
            EXPECT_EQ(handled, std::vector<wxString>{"The import was cancelled."});
            ASSERT_EQ(g_boxes.size(), 2u);
            EXPECT_EQ(g_boxes[1].message, "The import was cancelled.\nNothing was kept.");
            EXPECT_EQ(log.Lines(), std::vector<std::string>{"after deleted"}) << "the next step never ran";
        } else {
            EXPECT_TRUE(handled.empty());
            EXPECT_EQ(g_boxes.size(), 1u);
        }
    }
    g_answer = wxOK;
}

// The panel quitting: the parent (and the wait window with it) is destroyed
// while the work runs, and every cancellable work is cancelled at once. The
// run still ends cleanly: no box, no done event to a window that is gone,
// the failure in the log.
TEST_F(BgWorkerTest, AParentClosedDuringTheWorkIsLeftAloneAndCancelAllEndsTheRun)
{
    auto* parent = new wxFrame(nullptr, wxID_ANY, "settings", wxPoint(60, 60), wxSize(300, 200));
    parent->Show();
    bool doneSeen = false;
    parent->Bind(velEVT_BGWORK_DONE, [&doneSeen](velBGWorkDoneEvent&) { doneSeen = true; });
    auto* task = new CancellableTask;
    auto* worker = new velGUIBgWorkerDetached(parent, 0);
    worker->SetCancelQuestion("Cancel the import?", "The import was cancelled.");
    bool handled = false;
    worker->SetFailureHandler([&handled](const wxString& message) {
        handled = true;
        return message;
    });
    worker->AddTask(task);
    worker->Start();
    Settle();
    parent->Destroy();
    Settle();

    EXPECT_EQ(velGUIBgWorkerDetached::CancelAll("Interrupted: the panel was closed."), 1);
    EXPECT_EQ(velGUIBgWorkerDetached::CancelAll("twice"), 0) << "a cancelled work is asked once";
    ASSERT_TRUE(PumpUntil([] { return !velGUIBgWorkerDetached::IsAnyRunning(); }));
    Settle();
    EXPECT_TRUE(handled);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_FALSE(doneSeen);
    EXPECT_EQ(g_asserts, 0);
}

// A host that records the manager's reports.
class RecordingHost : public velIBackgroundTaskManagerHost {
public:
    void OnTasksDone(bool success, const wxString& message) override
    {
        done.push_back(success);
        messages.push_back(message);
    }
    void OnTaskProgress(const wxString& message) override { progress.push_back(message); }

    std::vector<bool> done;
    std::vector<wxString> messages;
    std::vector<wxString> progress;
};

TEST_F(BgWorkerTest, AddTaskAfterStartIsIgnored)
{
    RecordingHost host;
    wxSemaphore gate;
    {
        velBackgroundTaskManager manager(&host);
        manager.AddTask(new ScriptedTask(m_log, "A", true, wxString(), {"step"}, nullptr, &gate));
        manager.Start();
        ASSERT_TRUE(manager.IsRunning());

        // Refused while running: the caller keeps the task.
        ScriptedTask late(m_log, "late", true);
        manager.AddTask(&late);
        EXPECT_EQ(manager.GetTaskCount(), 1u);
        EXPECT_EQ(g_asserts, 1);

        gate.Post();
        ASSERT_TRUE(PumpUntil([&] { return !host.done.empty(); }));
        EXPECT_FALSE(manager.IsRunning());
    }
    Settle();

    EXPECT_EQ(host.done, std::vector<bool>{true});
    EXPECT_EQ(host.messages, std::vector<wxString>{wxString()}); // a success message is dropped
    EXPECT_EQ(host.progress, std::vector<wxString>{"step"});
    const std::vector<std::string> expected = {"A run", "A deleted", "late deleted"};
    EXPECT_EQ(m_log.Lines(), expected); // "late" never ran
}

TEST(BgEventsTest, ClonesCarryEveryFieldAndIdZero)
{
    velBGTaskTerminateEvent terminate(true, "all done");
    std::unique_ptr<wxEvent> t(terminate.Clone());
    auto* tc = dynamic_cast<velBGTaskTerminateEvent*>(t.get());
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->GetEventType(), velEVT_BGTASK_TERMINATE);
    EXPECT_EQ(tc->GetId(), 0);
    EXPECT_TRUE(tc->GetSuccess());
    EXPECT_EQ(tc->GetMessage(), "all done");

    velBGTaskProgressEvent progress("halfway");
    std::unique_ptr<wxEvent> p(progress.Clone());
    auto* pc = dynamic_cast<velBGTaskProgressEvent*>(p.get());
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->GetEventType(), velEVT_BGTASK_PROGRESS);
    EXPECT_EQ(pc->GetId(), 0);
    EXPECT_EQ(pc->GetMessage(), "halfway");

    velBGWorkDoneEvent done(false, -1);
    std::unique_ptr<wxEvent> d(done.Clone());
    auto* dc = dynamic_cast<velBGWorkDoneEvent*>(d.get());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->GetEventType(), velEVT_BGWORK_DONE);
    EXPECT_EQ(dc->GetId(), 0);
    EXPECT_FALSE(dc->GetSuccess());
    EXPECT_EQ(dc->GetWorkerId(), -1);

    // Three distinct types, so one window can tell them apart.
    EXPECT_NE(velEVT_BGTASK_TERMINATE, velEVT_BGTASK_PROGRESS);
    EXPECT_NE(velEVT_BGTASK_PROGRESS, velEVT_BGWORK_DONE);
}

} // namespace
