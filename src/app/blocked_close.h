// velBlockedCloseWatch: tells when the desktop asks to close a window that
// cannot take the request because a modal dialog runs above it. wxGTK drops
// such a request without a trace, so a close box pressed during a long run
// (an import behind the settings) would be lost for good. GUI thread only.
#pragma once

#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <functional>

class velBlockedCloseWatch {
public:
    // `onBlocked` runs from the event loop, after the request was dropped.
    velBlockedCloseWatch(wxTopLevelWindow* window, std::function<void()> onBlocked);
    ~velBlockedCloseWatch();
    velBlockedCloseWatch(const velBlockedCloseWatch&) = delete;
    velBlockedCloseWatch& operator=(const velBlockedCloseWatch&) = delete;

    // Whether a close request for the window is dropped now: the window is
    // disabled or a modal dialog runs.
    bool IsBlocked() const;

private:
    // Called for every close request of any window, before the window's
    // own handler.
    void OnCloseRequest(void* widget);

    wxWeakRef<wxTopLevelWindow> m_window;
    std::function<void()> m_onBlocked;
    unsigned m_signal = 0;
    unsigned long m_hook = 0;

    friend struct velBlockedCloseHook;
};
