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
// (wxWidgets reports the script's end there, and a timer reads the output
// as it comes, so that the script never waits on a full pipe).
// Ownership: the driver owns itself. Launch it with new; it deletes itself
// once it has posted the outcome. The handler is not owned; it is held by
// weak reference, so a handler destroyed during the run (the page closed)
// misses the outcome instead of receiving it after its end.
#pragma once

#include <wx/process.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <string>

class velDrupalWebInstallDriver : public wxProcess {
public:
    velDrupalWebInstallDriver(const wxString& phpExePath, const wxString& scriptPath,
                              const wxString& siteName, const wxString& userName, const wxString& password,
                              const wxString& email, const wxString& baseUrl, wxEvtHandler* handler);

    // Starts the script. When it cannot start, "Cannot execute PHP" is
    // posted and the driver is deleted before this returns.
    void Launch();

    // The command line as it runs, and as the log shows it: values in plain
    // text and the password masked.
    wxString GetCommandLine() const;
    wxString GetReadableCommandLine() const;
    // What the script reads on its standard input: the password's Base64
    // and a line feed.
    std::string GetPasswordInput() const;

protected:
    void OnTerminate(int pid, int status) override;

private:
    wxString BuildCommandLine(bool readable) const;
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

    wxTimer m_timer;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
    // wxWidgets may report a script that ends at once from inside
    // ExecAsync: that end is held until Launch has taken the pipes.
    bool m_launching = false;
    bool m_endedDuringLaunch = false;
    int m_exitStatus = 0;

    wxDECLARE_EVENT_TABLE();
};
