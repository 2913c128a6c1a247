/*
 * Turns a change of dynamic.ini on disk into velEVT_CFG_CHANGED events. File system events are
 * filtered by file name and merged into one queued CheckNow(); where the folder cannot be watched,
 * a timer calls CheckNow() instead. CheckNow() reloads the configuration and, if a value changed,
 * queues the event to the listeners, whose list is shared by the whole class and not tied to one
 * watcher.
 */
#include "cfg/cfg_watch.h"

#include "cfg/cfg.h"
#include "core/exceptions.h"

#include <wx/filename.h>
#include <wx/fswatcher.h>
#include <wx/log.h>

wxDEFINE_EVENT(velEVT_CFG_CHANGED, wxCommandEvent);

namespace {

// A function-local static is built on first use, so listeners can register before a watcher
// exists.
std::vector<wxWeakRef<wxEvtHandler>>& Listeners()
{
    static std::vector<wxWeakRef<wxEvtHandler>> listeners;
    return listeners;
}

} // namespace

velCfgWatcher::velCfgWatcher() : m_fallback(this)
{
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CheckNow(); });
}

velCfgWatcher::~velCfgWatcher() = default;

bool velCfgWatcher::Start()
{
    const wxFileName file(velConfig::Inst()->GetDynamic().m_filePath);
    m_watcher.reset(new wxFileSystemWatcher);
    m_watcher->SetOwner(this);
    Bind(wxEVT_FSWATCHER, &velCfgWatcher::OnFileSystemEvent, this);
    bool watched;
    {
        wxLogNull quiet; // the warning below says it
        wxFileName folder;
        folder.AssignDir(file.GetPath());
        watched = m_watcher->Add(folder, wxFSW_EVENT_CREATE | wxFSW_EVENT_MODIFY | wxFSW_EVENT_RENAME |
                                             wxFSW_EVENT_DELETE);
    }
    if (!watched) {
        wxLogWarning("%s", wxString::Format("Cannot watch %s for changes; looking at it every %d ms",
                                            file.GetFullPath(), FALLBACK_MS));
        m_watcher.reset();
        m_fallback.Start(FALLBACK_MS);
    }
    return watched;
}

void velCfgWatcher::OnFileSystemEvent(wxFileSystemWatcherEvent& event)
{
    const wxString name = velConfig::Inst()->GetDynamic().m_filePath;
    const wxString fullName = wxFileName(name).GetFullName();
    // A rename may carry the name on either side: a temporary file renamed to dynamic.ini shows it
    // only in the new path.
    if (event.GetPath().GetFullName() != fullName && event.GetNewPath().GetFullName() != fullName)
        return;
    // A save is several events (temporary file, rename): one check after them.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    CallAfter([this] {
        // Cleared before the check, so that an event arriving from here on can queue another one.
        m_checkQueued = false;
        CheckNow();
    });
}

void velCfgWatcher::CheckNow()
{
    bool changed = false;
    try {
        changed = velConfig::Inst()->GetDynamic().Reload();
    } catch (const CCException&) {
        // Logged; the next change tries again.
        return;
    }
    if (!changed)
        return;
    wxLogMessage("dynamic.ini was changed by another program; its changes are taken in");
    std::vector<wxWeakRef<wxEvtHandler>>& listeners = Listeners();
    for (size_t i = 0; i < listeners.size();) {
        // The reference turns null once the listener is destroyed. After the erase the next entry
        // sits at i, so i stays.
        if (!listeners[i]) {
            listeners.erase(listeners.begin() + i);
            continue;
        }
        // QueueEvent() takes ownership, so each listener needs an event of its own. Handlers run
        // later, not inside this loop.
        listeners[i]->QueueEvent(new wxCommandEvent(velEVT_CFG_CHANGED));
        ++i;
    }
}

void velCfgWatcher::AddListener(wxEvtHandler* listener)
{
    // Keeps a listener in the list once, so adding it twice still gives one event per change.
    RemoveListener(listener);
    Listeners().emplace_back(listener);
}

void velCfgWatcher::RemoveListener(wxEvtHandler* listener)
{
    std::vector<wxWeakRef<wxEvtHandler>>& listeners = Listeners();
    for (size_t i = 0; i < listeners.size();) {
        if (!listeners[i] || listeners[i].get() == listener)
            listeners.erase(listeners.begin() + i);
        else
            ++i;
    }
}
