// velCfgWatcher: sees other programs (velora-site, a second panel) save
// dynamic.ini and takes their changes in (velCfgBlockDynamic::Reload), so
// that the window's lists show them at once. When a reload changed any
// value, every listener gets a velEVT_CFG_CHANGED event (a wxCommandEvent).
//
// Threads: the thread of the event loop only (the GUI thread); the watcher
// needs that loop running when it starts. Ownership: the program owns the
// one watcher; listeners are not owned and are held by weak reference, so
// a window that goes away needs no goodbye (RemoveListener is still polite).
#pragma once

#include <wx/event.h>
#include <wx/fswatcher.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

wxDECLARE_EVENT(velEVT_CFG_CHANGED, wxCommandEvent);

class velCfgWatcher : public wxEvtHandler {
public:
    velCfgWatcher();
    ~velCfgWatcher() override;
    velCfgWatcher(const velCfgWatcher&) = delete;
    velCfgWatcher& operator=(const velCfgWatcher&) = delete;

    // Watches the folder of the loaded dynamic.ini (saves replace the file).
    // Where the system cannot watch it, the file is looked at every
    // FALLBACK_MS instead; answers whether it is watched.
    bool Start();
    static constexpr int FALLBACK_MS = 500;

    // Reloads when the file changed, and tells the listeners when that
    // changed any value.
    void CheckNow();

    // Queues velEVT_CFG_CHANGED to `listener` after every change from outside.
    static void AddListener(wxEvtHandler* listener);
    static void RemoveListener(wxEvtHandler* listener);

private:
    void OnFileSystemEvent(wxFileSystemWatcherEvent& event);

    std::unique_ptr<wxFileSystemWatcher> m_watcher;
    wxTimer m_fallback;
    bool m_checkQueued = false;
};
