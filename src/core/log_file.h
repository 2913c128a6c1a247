// wxLogFile: the panel's log target. Appends to one file, one line per
// message: "<time %X>: [t:<thread id>] <Error: |Warning: ><text>" and LF.
//
// Every line is stamped and written under one lock, so lines of different
// threads never interleave and the file is in time order: the time stamp is
// taken when the line is written, and a thread that has opened a
// velLogThreadScope writes its lines itself, at once, instead of leaving them
// to wxWidgets' queue for the GUI thread (which writes them late).
//
// Threads: any thread may log. Ownership: wxLog owns the active target.
#pragma once

#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <memory>

class wxFFileOutputStream;
class wxTextOutputStream;

// Formats a line as the log file shows it. Exposed for the log target and its tests.
class velLogLineFormatter : public wxLogFormatter {
public:
    wxString Format(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) const override;
};

class wxLogFile : public wxLog {
public:
    // Opens (creates with 0666 less the umask) `path` for appending. When the
    // file cannot be opened, lines are dropped without notice.
    explicit wxLogFile(const wxString& path);
    ~wxLogFile() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxCriticalSection m_lock;
    wxFFile m_file;
    std::unique_ptr<wxFFileOutputStream> m_stream;
    std::unique_ptr<wxTextOutputStream> m_text;
    velLogLineFormatter m_format;
};

// Opened at the top of a worker thread's body, on that thread, for its whole
// life: the thread's log lines go straight to the active wxLogFile. While the
// active target is anything else they take wxWidgets' usual way (queued for
// the GUI thread), so nothing is lost either way. Not for the GUI thread,
// which always writes directly.
class velLogThreadScope {
public:
    velLogThreadScope();
    ~velLogThreadScope();
    velLogThreadScope(const velLogThreadScope&) = delete;
    velLogThreadScope& operator=(const velLogThreadScope&) = delete;

private:
    wxLog* m_previous = nullptr;
    bool m_installed = false;
};
