// wxLogFile: the panel's log target. Appends to one file, one line per
// message: "<time %X>: [t:<thread id>] <Error: |Warning: ><text>" and LF.
// Lines of different threads never interleave (one lock around each write).
// Messages logged by worker threads are queued by wxWidgets and written by
// the GUI thread, still with the id and time of the thread that logged them.
#pragma once

#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <memory>

class wxFFileOutputStream;
class wxTextOutputStream;

class wxLogFile : public wxLog {
public:
    // Opens (creates with 0666 less the umask) `path` for appending. When the
    // file cannot be opened, lines are dropped without notice.
    explicit wxLogFile(const wxString& path);
    ~wxLogFile() override;

protected:
    void DoLogText(const wxString& line) override;

private:
    wxCriticalSection m_lock;
    wxFFile m_file;
    std::unique_ptr<wxFFileOutputStream> m_stream;
    std::unique_ptr<wxTextOutputStream> m_text;
};

// Formats a line as the log file shows it. Exposed for the log target and its tests.
class velLogLineFormatter : public wxLogFormatter {
public:
    wxString Format(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) const override;
};
