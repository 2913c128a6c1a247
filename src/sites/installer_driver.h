// velDrupalWebInstallDriver: installs the CMS of a new site without the
// browser, by running the stack's setup script with PHP:
//
//   "<php>" "<script>" finishinst --profile=B64 --site_name=B64 --username=B64
//       --password=- --email=B64 --baseurl=B64
//
// (every value Base64 of its UTF-8 bytes; the password's Base64 is the one
// line of the script's standard input, never on the command line, which any
// user of the machine may read), and reports the outcome as a
// velSiteManagerEvent to a handler: velSITE_EVT_INSTALLED, or
// velSITE_EVT_FAILED with the reason. Its origin is always velSITE_OP_CREATE.
//
// Threads: GUI thread only; its event loop must run while the script does
// (a timer there reads the output as it comes, so that the script never
// waits on a full pipe, and sees the script's end).
// Ownership: the driver owns itself. Launch it with new; it deletes itself
// once it has posted the outcome. The handler is not owned; it is held by
// weak reference, so a handler destroyed during the run (the page closed)
// misses the outcome instead of receiving it after its end.
#pragma once

#include "platform/exec.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

class velDrupalWebInstallDriver : public wxEvtHandler {
public:
    velDrupalWebInstallDriver(const wxString& phpExePath, const wxString& scriptPath,
                              const wxString& siteName, const wxString& userName, const wxString& password,
                              const wxString& email, const wxString& baseUrl, wxEvtHandler* handler);

    // Starts the script. When it cannot start, "Cannot execute PHP" is
    // posted and the driver is deleted before this returns.
    void Launch();

    // The program and its arguments as they run, and the command as the log
    // shows it: values in plain text and the password masked.
    std::vector<wxString> GetArguments() const;
    wxString GetReadableCommandLine() const;
    // What the script reads on its standard input: the password's Base64
    // and a line feed.
    std::string GetPasswordInput() const;

private:
    void ReadOutput();
    void OnTimer(wxTimerEvent& event);
    void Finish(int code, const wxString& message);
    void ReportEnd(int status);

    wxString m_phpExePath;
    wxString m_scriptPath;
    wxString m_siteName;
    wxString m_userName;
    wxString m_password;
    wxString m_email;
    wxString m_baseUrl;
    wxWeakRef<wxEvtHandler> m_handler;

    velExec::Child m_script;
    wxTimer m_timer;
    std::string m_out;
    std::string m_err;

    wxDECLARE_EVENT_TABLE();
};
