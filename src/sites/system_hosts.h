// How a site's host name reaches the system's resolver when the panel keeps
// its own entries in the stack's hosts file (common.hostsFile), which
// nothing reads: a normal user cannot write /etc/hosts.
//
// For a name outside .localhost that the system file does not map to
// 127.0.0.1 yet, the entry goes into the system file directly when it is
// writable, else through the privileged helper velora-hosts started by an
// elevator (pkexec, which asks for the administrator password). The panel
// runs only the helper an administrator installed (HELPER_PATH), and only
// while nobody but root can change or replace it. Where that is not possible
// (no helper installed, one others could change, no pkexec, the user
// cancels) the outcome carries a notice that tells the user which line to
// add or remove. A private stack (no helper path) never touches the system
// file.
//
// Threads: the calling thread, but the helper itself may run wherever
// `Waiter` puts it: it waits as long as the password dialog is up, and the
// GUI runs it on a thread of its own behind a wait window. Errors never
// raise: what did not work is in the notice, the reason in the log.
#pragma once

#include <wx/string.h>

#include <functional>
#include <vector>

class velSystemHosts {
public:
    // Where the administrator's set-up installs the helper (root-owned, in a
    // folder only root may write), and where its polkit action points.
    static const wxChar* const HELPER_PATH;

    enum Route {
        ROUTE_NOT_NEEDED, // a .localhost name, or the system file is already right
        ROUTE_DIRECT,     // the panel changed the writable system file itself
        ROUTE_HELPER,     // the helper changed it with the administrator's consent
        ROUTE_USER,       // left to the user: see the notice
    };
    struct Outcome {
        Route route = ROUTE_NOT_NEEDED;
        wxString notice; // for the user; empty unless ROUTE_USER
    };

    // Runs `work`, which waits for the administrator, and returns once it
    // has ended; `message` says what is waited for. Empty: run it in place.
    using Waiter = std::function<void(const wxString& message, const std::function<void()>& work)>;

    // `helperPath` empty: a private stack, which leaves the system file alone.
    explicit velSystemHosts(const wxString& systemFile, const wxString& helperPath = wxString(),
                            const wxString& elevator = "pkexec");

    Outcome Add(const wxString& host, const Waiter& wait = Waiter()) const;
    Outcome Remove(const wxString& host, const Waiter& wait = Waiter()) const;
    // Takes `oldHost` out and puts `newHost` in with one change of the file:
    // through the helper, one password prompt.
    Outcome Rename(const wxString& oldHost, const wxString& newHost, const Waiter& wait = Waiter()) const;

    const wxString& GetSystemFile() const { return m_systemFile; }
    // Whether `path` names the system file itself (links resolved).
    bool IsSystemFile(const wxString& path) const;

private:
    Outcome Change(const wxString& removeHost, const wxString& addHost, const Waiter& wait) const;
    // Makes the change the system file needs (`out` and `in` may be empty),
    // directly or through the helper. ROUTE_USER when neither worked; then
    // `refusal` says why the helper was not trusted, if that was the reason.
    Route Apply(const wxString& out, const wxString& in, const Waiter& wait, wxString& refusal) const;
    bool HasHelper() const;
    bool RunHelper(const std::vector<wxString>& args, const Waiter& wait) const;

    wxString m_systemFile;
    wxString m_helperPath;
    wxString m_elevator;
};
