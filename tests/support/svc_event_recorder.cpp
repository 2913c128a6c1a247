/*
 * Turns the service controller's status, info and error events into short texts, appended to
 * m_texts by the handlers bound in the constructor. Process() makes the application deliver what
 * is queued, WaitFor() repeats that until a condition on the texts holds or time runs out, and
 * WaitForIdle() is such a condition built on CountOf().
 */
#include "support/svc_event_recorder.h"

#include "core/common.h"
#include "svc/svcctl.h"

#include <wx/app.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>

SvcEventRecorder::SvcEventRecorder()
{
    Bind(ccEVT_SVC_INFO, &SvcEventRecorder::OnInfo, this);
    Bind(ccEVT_CTL_STATUS, &SvcEventRecorder::OnStatus, this);
    Bind(ccEVT_CTL_ERROR, &SvcEventRecorder::OnError, this);
}

const std::vector<std::string>& SvcEventRecorder::Process()
{
    // The application keeps the list of handlers with queued events and
    // handles them all, the way its event loop would.
    if (wxTheApp && wxTheApp->HasPendingEvents())
        wxTheApp->ProcessPendingEvents();
    // This is the live list, not a snapshot: later events extend it and Clear() empties it.
    return m_texts;
}

bool SvcEventRecorder::WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                               double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Tested before the clock, so even a wait of 0 seconds handles the queue once.
        if (done(Process()))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxMilliSleep(20);
    }
}

bool SvcEventRecorder::WaitForIdle(int n, double seconds)
{
    // Clear() starts this count again, as it looks at m_texts alone.
    return WaitFor([n](const std::vector<std::string>& texts) { return CountOf(texts, "idle") >= n; },
                   seconds);
}

void SvcEventRecorder::OnInfo(CCSvcInfoEvent& event)
{
    wxString code = CCUtil::FourCCToString(uint32_t(event.GetInfo().status));
    code.Trim();
    m_texts.push_back(std::to_string(event.GetInfo().svcId) + ":" + code.utf8_string());
}

void SvcEventRecorder::OnStatus(CCCtlStatusEvent& event)
{
    m_texts.push_back(event.IsIdle() ? "idle" : "busy");
}

void SvcEventRecorder::OnError(CCCtlErrorEvent& event)
{
    // Code 1 gives "error:text", code 5 "error(code 5):text", so an unexpected code shows up in a
    // comparison.
    m_texts.push_back(
        (event.GetCode() == 1 ? "error:" : "error(code " + std::to_string(event.GetCode()) + "):") +
        event.GetMessage().utf8_string());
}

int CountOf(const std::vector<std::string>& texts, const std::string& text)
{
    return int(std::count(texts.begin(), texts.end(), text));
}

std::string Joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts)
        all += (all.empty() ? "" : " ") + t;
    return all;
}
