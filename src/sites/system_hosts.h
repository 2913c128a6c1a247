// How a site's host name reaches the system's resolver when the panel keeps
// its own entries in the stack's hosts file (common.hostsFile), which
// nothing reads: a normal user cannot write /etc/hosts.
//
// For a name outside .localhost that the system file does not map to
// 127.0.0.1 yet, the entry goes into the system file directly when it is
// writable, else through the privileged helper velora-hosts started by an
// elevator (pkexec, which asks for the administrator password). Where that
// is not possible (no helper in the stack, no pkexec, the user cancels) the
// outcome carries a notice that tells the user which line to add or remove.
// A stack without the helper (made with --private-hosts) never touches the
// system file.
//
// Threads: the GUI thread (the elevator's password dialog is a process of
// its own; the call waits for it). Errors never raise: what did not work
// is in the notice, the reason in the log.
#pragma once

#include <wx/string.h>

class velSystemHosts {
public:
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

    // `helperPath` empty or not an existing file: the stack has no helper.
    explicit velSystemHosts(const wxString& systemFile, const wxString& helperPath = wxString(),
                            const wxString& elevator = "pkexec");

    Outcome Add(const wxString& host) const;
    Outcome Remove(const wxString& host) const;

    const wxString& GetSystemFile() const { return m_systemFile; }
    // Whether `path` names the system file itself (links resolved).
    bool IsSystemFile(const wxString& path) const;

private:
    bool HasHelper() const;
    bool RunHelper(const wxString& command, const wxString& host) const;

    wxString m_systemFile;
    wxString m_helperPath;
    wxString m_elevator;
};
