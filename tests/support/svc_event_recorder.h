// An event sink for the service controller that records its events as short
// texts, in the order the test handles them:
//   "busy" / "idle"        CCCtlStatusEvent
//   "0:strt", "1:notR"     CCSvcInfoEvent: service id and the status's four
//                          characters with trailing blanks removed ("0:run")
//   "error:<message>"      CCCtlErrorEvent (its code must be 1)
// Events queue up until the test handles them with Process() or WaitFor(),
// the way the main window's queue would hold them until its event loop runs.
#pragma once

#include <wx/event.h>

#include <functional>
#include <string>
#include <vector>

class CCSvcInfoEvent;
class CCCtlStatusEvent;
class CCCtlErrorEvent;

class SvcEventRecorder : public wxEvtHandler {
public:
    SvcEventRecorder();

    // Handles every pending event and answers all texts recorded so far.
    const std::vector<std::string>& Process();
    // Handles events until `done` holds for the recorded texts or `seconds`
    // pass (a bound against a hang, not a speed check). Answers `done`.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, double seconds = 30);
    // Waits for the n-th "idle" event (counting from the first recorded).
    bool WaitForIdle(int n = 1, double seconds = 30);

    const std::vector<std::string>& Texts() const { return m_texts; }
    void Clear() { m_texts.clear(); }

private:
    void OnInfo(CCSvcInfoEvent& event);
    void OnStatus(CCCtlStatusEvent& event);
    void OnError(CCCtlErrorEvent& event);

    std::vector<std::string> m_texts;
};

// How many times `text` was recorded.
int CountOf(const std::vector<std::string>& texts, const std::string& text);
// All texts joined by blanks, for failure messages.
std::string Joined(const std::vector<std::string>& texts);
