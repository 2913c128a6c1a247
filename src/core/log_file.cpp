#include "core/log_file.h"

#include <wx/datetime.h>
#include <wx/time.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <vector>

namespace {

// The log files alive now. A scoped thread writes to the active target only
// while holding this lock and finding it here, so the target cannot be
// destroyed under its feet.
wxMutex& LiveFilesLock()
{
    static wxMutex lock;
    return lock;
}

std::vector<wxLog*>& LiveFiles()
{
    static std::vector<wxLog*> files;
    return files;
}

// The record as a logging call makes it, without the values attached to the
// original: the message already carries what they added (the system error
// text), and it must not be added twice.
wxLogRecordInfo PlainCopy(const wxLogRecordInfo& info)
{
    wxLogRecordInfo copy(info.filename, info.line, info.func, info.component);
    copy.timestampMS = info.timestampMS;
#if WXWIN_COMPATIBILITY_3_0
    copy.timestamp = info.timestamp;
#endif
    copy.threadId = info.threadId;
    return copy;
}

// The thread-specific target of every scoped worker thread.
class ThreadLogForwarder : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        // What a thread without a target of its own would use: the
        // process-wide target.
        wxLog* const forwarder = wxLog::SetThreadActiveTarget(nullptr);
        wxLog* const active = wxLog::GetActiveTarget();
        bool written = false;
        {
            wxMutexLocker lock(LiveFilesLock());
            const std::vector<wxLog*>& files = LiveFiles();
            if (active && std::find(files.begin(), files.end(), active) != files.end()) {
                active->LogRecord(level, msg, info);
                written = true;
            }
        }
        // Any other target may not be usable from this thread: queue the
        // line for the GUI thread as wxWidgets does for unscoped threads.
        if (!written)
            wxLog::OnLog(level, msg, PlainCopy(info));
        wxLog::SetThreadActiveTarget(forwarder);
    }
};

ThreadLogForwarder& Forwarder()
{
    static ThreadLogForwarder forwarder;
    return forwarder;
}

} // namespace

// ---- wxLogFile ----------------------------------------------------------------

wxLogFile::wxLogFile(const wxString& path)
{
    // "a" creates the file with 0666 (less the umask) and appends.
    if (m_file.Open(path, "a")) {
        m_stream = std::make_unique<wxFFileOutputStream>(m_file);
        m_text = std::make_unique<wxTextOutputStream>(*m_stream, wxEOL_UNIX, wxConvUTF8);
    }
    wxMutexLocker lock(LiveFilesLock());
    LiveFiles().push_back(this);
}

wxLogFile::~wxLogFile()
{
    {
        wxMutexLocker lock(LiveFilesLock());
        std::vector<wxLog*>& files = LiveFiles();
        files.erase(std::remove(files.begin(), files.end(), this), files.end());
    }
    wxCriticalSectionLocker lock(m_lock);
    m_text.reset();
    m_stream.reset();
}

void wxLogFile::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    wxCriticalSectionLocker lock(m_lock);
    if (!m_text || !m_stream->IsOk())
        return;
    // Stamped under the lock: the file's time stamps never go backwards,
    // whichever thread wins the lock first.
    wxLogRecordInfo stamped(info);
    stamped.timestampMS = wxGetUTCTimeMillis().GetValue();
    // A message that ends in a line feed of its own (the service watcher's
    // status line does) still ends its line once: no empty line after it.
    wxString text = msg;
    while (text.EndsWith("\n") || text.EndsWith("\r"))
        text.RemoveLast();
    // WriteString, not a format: a "%" in the text is written as it is.
    m_text->WriteString(m_format.Format(level, text, stamped) + "\n");
    m_text->Flush();
    m_file.Flush();
}

wxString velLogLineFormatter::Format(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) const
{
    wxString prefix;
    if (level == wxLOG_Error || level == wxLOG_FatalError)
        prefix = "Error: ";
    else if (level == wxLOG_Warning)
        prefix = "Warning: ";

    const wxDateTime when(wxLongLong(info.timestampMS));
    const wxString time = when.IsValid() ? when.Format("%X") : wxString();
    return time + ": [t:" + wxString::Format("%lu", static_cast<unsigned long>(info.threadId)) + "] " +
           prefix + msg;
}

// ---- velLogThreadScope -----------------------------------------------------------

velLogThreadScope::velLogThreadScope()
{
    // The GUI thread has no thread-specific target: it always writes directly.
    if (wxThread::IsMain())
        return;
    m_previous = wxLog::SetThreadActiveTarget(&Forwarder());
    m_installed = true;
}

velLogThreadScope::~velLogThreadScope()
{
    if (m_installed)
        wxLog::SetThreadActiveTarget(m_previous);
}
