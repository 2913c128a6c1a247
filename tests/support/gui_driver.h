// Driving real windows under Xvfb: clicks and typing through
// wxUIActionSimulator, the message boxes of the program answered from a
// queue, screenshots of the whole display, a script of steps that keeps
// acting while modal dialogs run their own event loops, and two ways to look
// at what lasts only a moment: a record of the windows shown, and a gate
// that holds events back until the test lets them through.
//
// Header only: GUI test programs include it; the headless ones never see
// the GUI library. GUI thread only.
#pragma once

#include "bg/bg_worker.h"

#include "support/wait.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gui {

// Runs the GUI's queues until `done` holds; `seconds` only bounds a hang.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = STEP_SECONDS)
{
    wxStopWatch watch;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxTheApp->ProcessIdle();
        if (done())
            return true;
        if (watch.Time() > seconds * 1000)
            return false;
        wxMilliSleep(5);
    }
}

inline void Settle()
{
    for (int i = 0; i < 10; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(10);
    }
}

// A real click (or double click) at `at` in `window`'s client coordinates;
// the window's middle by default.
inline void ClickAt(wxWindow* window, wxPoint at = wxDefaultPosition, bool twice = false)
{
    if (at == wxDefaultPosition)
        at = wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2);
    const wxPoint target = window->ClientToScreen(at);
    wxUIActionSimulator sim;
    sim.MouseMove(target);
    // The click goes where the pointer is: let it arrive first.
    PumpUntil([target] { return wxGetMouseState().GetPosition() == target; }, 5);
    Settle();
    if (twice)
        sim.MouseDblClick();
    else
        sim.MouseClick();
    Settle();
}

inline void Click(wxWindow* window)
{
    ClickAt(window);
}

// A click as the control itself reports it, for what the simulator cannot
// reach.
inline void Press(wxWindow* button)
{
    ASSERT_NE(nullptr, button);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Real typing into a text field: focus, select what is there, type.
inline void TypeInto(wxTextCtrl* field, const wxString& text)
{
    field->SetFocus();
    Settle();
    field->SelectAll();
    wxUIActionSimulator sim;
    if (text.empty()) {
        sim.Char(WXK_DELETE);
    } else {
        sim.Text(text.utf8_str());
    }
    Settle();
}

// The shown modal dialog of type T, null when there is none.
template <class T> T* ModalDialog()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<T*>(window);
        auto* modal = wxDynamicCast(window, wxDialog);
        if (dialog && modal && modal->IsModal() && !window->IsBeingDeleted())
            return dialog;
    }
    return nullptr;
}

// The program's message boxes (velBgMessageBox, which the command runner
// uses too), recorded and answered without a window: each box takes the
// next queued answer, wxOK when the queue is empty.
struct Box {
    wxString message, caption;
    long style;
};

class BoxRecorder {
public:
    BoxRecorder()
    {
        Instance() = this;
        m_previous = velSetBgMessageBoxFunc(&BoxRecorder::Record);
    }
    ~BoxRecorder()
    {
        velSetBgMessageBoxFunc(m_previous);
        Instance() = nullptr;
    }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    // The recorder that answers now, null when none does.
    static BoxRecorder* Active() { return Instance(); }

    void Answer(int answer) { m_answers.push_back(answer); }
    const std::vector<Box>& Boxes() const { return m_boxes; }
    void Clear() { m_boxes.clear(); }
    std::string Texts() const
    {
        std::string all;
        for (const Box& box : m_boxes)
            all += "[" + box.caption.utf8_string() + "] " + box.message.utf8_string() + "\n";
        return all;
    }

private:
    static BoxRecorder*& Instance()
    {
        static BoxRecorder* instance = nullptr;
        return instance;
    }
    static int Record(const wxString& message, const wxString& caption, long style, wxWindow*)
    {
        BoxRecorder* self = Instance();
        self->m_boxes.push_back({message, caption, style});
        if (self->m_answers.empty())
            return wxOK;
        const int answer = self->m_answers.front();
        self->m_answers.pop_front();
        return answer;
    }

    velBgMessageBoxFunc m_previous = nullptr;
    std::vector<Box> m_boxes;
    std::deque<int> m_answers;
};

// Steps that act in windows while modal dialogs run: each step waits for
// its condition, then acts. An action may open a modal dialog and so not
// return until that dialog ends; the next steps still run, inside the
// dialog's loop, because every tick is a fresh one-shot timer scheduled
// before the action runs (a timer whose handler is still on the stack would
// not fire again).
class Script {
public:
    struct Step {
        std::string name;
        std::function<bool()> ready; // may be empty: ready at once
        std::function<void()> act;
        double seconds = STEP_SECONDS; // bound against a hang
    };

    void Add(const std::string& name, std::function<bool()> ready, std::function<void()> act,
             double seconds = STEP_SECONDS)
    {
        m_steps.push_back({name, std::move(ready), std::move(act), seconds});
    }

    void Start()
    {
        m_next = 0;
        m_watch.Start();
        Schedule();
    }
    bool Done() const { return m_next >= m_steps.size() && m_running == 0; }
    size_t Size() const { return m_steps.size(); }
    bool Failed() const { return !m_failure.empty(); }
    const std::string& Failure() const { return m_failure; }
    // The step the script waits for or acts in.
    std::string Current() const { return m_next < m_steps.size() ? m_steps[m_next].name : "end"; }

    // Ends every modal dialog with Cancel; for a script that failed.
    static void CancelModalDialogs()
    {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = wxDynamicCast(window, wxDialog);
            if (dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        }
    }

    ~Script()
    {
        for (auto& timer : m_timers)
            timer->Stop();
    }

private:
    void Schedule()
    {
        auto timer = std::make_unique<wxTimer>();
        timer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        timer->StartOnce(40);
        m_timers.push_back(std::move(timer));
    }

    void Tick()
    {
        if (m_next >= m_steps.size() || Failed())
            return;
        // An action that yields (a click waits for its events) must finish
        // before the next step; one that opened a modal dialog runs a loop
        // of its own, and the next steps act in it.
        if (!m_actLoops.empty() && wxEventLoopBase::GetActive() == m_actLoops.back()) {
            Schedule();
            return;
        }
        Step& step = m_steps[m_next];
        if (step.ready && !step.ready()) {
            if (m_watch.Time() > step.seconds * 1000) {
                m_failure = "step '" + step.name + "' was never ready";
                ADD_FAILURE() << m_failure;
                CancelModalDialogs();
                return;
            }
            Schedule();
            return;
        }
        ++m_next;
        m_watch.Start();
        Schedule();
        ++m_running;
        m_actLoops.push_back(wxEventLoopBase::GetActive());
        step.act();
        m_actLoops.pop_back();
        --m_running;
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_running = 0;
    wxStopWatch m_watch;
    std::string m_failure;
    std::vector<std::unique_ptr<wxTimer>> m_timers;
    std::vector<wxEventLoopBase*> m_actLoops; // the loop each running action started in
};

// Acts in a modal dialog from inside its own loop: calls `runModal`, which
// shows a dialog modally; once a modal dialog for which `isTarget` holds is
// up, `script` acts in it, and the dialog is ended with Cancel if the script
// left it open. `ran` tells whether the dialog came up.
inline void RunInModal(const std::function<bool(wxWindow*)>& isTarget,
                       const std::function<void(wxDialog&)>& script, const std::function<void()>& runModal,
                       bool* ran = nullptr)
{
    class ModalScript : public wxTimer {
    public:
        ModalScript(const std::function<bool(wxWindow*)>& isTarget, const std::function<void(wxDialog&)>& script)
            : m_isTarget(isTarget), m_script(script)
        {
        }
        bool Ran() const { return m_ran; }

        void Notify() override
        {
            wxDialog* dialog = nullptr;
            for (wxWindow* window : wxTopLevelWindows) {
                auto* candidate = wxDynamicCast(window, wxDialog);
                if (candidate && candidate->IsModal() && m_isTarget(candidate))
                    dialog = candidate;
            }
            if (!dialog) {
                StartOnce(20); // not shown yet
                return;
            }
            m_ran = true;
            Settle();
            m_script(*dialog);
            if (dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        }

    private:
        std::function<bool(wxWindow*)> m_isTarget;
        std::function<void(wxDialog&)> m_script;
        bool m_ran = false;
    };

    ModalScript timer(isTarget, script);
    timer.StartOnce(20);
    runModal();
    timer.Stop();
    if (ran)
        *ran = timer.Ran();
}

// The same for the modal dialog of type T.
template <class T>
void RunInModal(const std::function<void(T&)>& script, const std::function<void()>& runModal, bool* ran = nullptr)
{
    RunInModal([](wxWindow* window) { return dynamic_cast<T*>(window) != nullptr; },
               [&script](wxDialog& dialog) { script(dynamic_cast<T&>(dialog)); }, runModal, ran);
}

// Records every window of type T that is shown, as it is shown, with what
// `describe` reads from it then: a window that comes and goes between two
// looks of a test (the wait window of a fast restart) is still seen.
template <class T> class ShowRecorder : public wxEventFilter {
public:
    explicit ShowRecorder(std::function<wxString(T&)> describe = [](T& window) { return window.GetTitle(); })
        : m_describe(std::move(describe))
    {
        wxEvtHandler::AddFilter(this);
    }
    ~ShowRecorder() override { wxEvtHandler::RemoveFilter(this); }
    ShowRecorder(const ShowRecorder&) = delete;
    ShowRecorder& operator=(const ShowRecorder&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown())
            if (auto* window = dynamic_cast<T*>(event.GetEventObject()))
                m_shown.push_back(m_describe(*window));
        return Event_Skip;
    }

    const std::vector<wxString>& Shown() const { return m_shown; }
    void Clear() { m_shown.clear(); }

private:
    std::function<wxString(T&)> m_describe;
    std::vector<wxString> m_shown;
};

// Holds back every event of `type`, on its way to any handler, until the
// test releases it: the step the event would end (a restart's outcome closes
// the wait window) stays where it is while the test looks at it, however fast
// the work behind it is. Events still held when the gate goes are dropped.
class EventGate : public wxEventFilter {
public:
    explicit EventGate(wxEventType type) : m_type(type) { wxEvtHandler::AddFilter(this); }
    ~EventGate() override { wxEvtHandler::RemoveFilter(this); }
    EventGate(const EventGate&) = delete;
    EventGate& operator=(const EventGate&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != m_type || !m_closed || m_passing.erase(&event))
            return Event_Skip;
        m_held.emplace_back(event.Clone());
        return Event_Processed;
    }

    // Waits until an event is held; false when none came within `seconds`.
    bool WaitForHeld(double seconds = STEP_SECONDS)
    {
        return PumpUntil([this] { return !m_held.empty(); }, seconds);
    }
    size_t Held() const { return m_held.size(); }
    // Queues the held events to `handler`, where they were going, in their
    // order; with `stayOpen` false, later events pass as well.
    void Release(wxEvtHandler* handler, bool stayOpen = false)
    {
        m_closed = stayOpen;
        for (auto& event : m_held) {
            m_passing.insert(event.get());
            wxQueueEvent(handler, event.release());
        }
        m_held.clear();
    }

private:
    wxEventType m_type;
    bool m_closed = true;
    std::vector<std::unique_ptr<wxEvent>> m_held;
    std::set<const wxEvent*> m_passing; // released, on their way through
};

} // namespace gui
