#include "core/log_file.h"

#include <wx/datetime.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

wxLogFile::wxLogFile(const wxString& path)
{
    SetFormatter(new velLogLineFormatter);
    // "a" creates the file with 0666 (less the umask) and appends.
    if (m_file.Open(path, "a")) {
        m_stream = std::make_unique<wxFFileOutputStream>(m_file);
        m_text = std::make_unique<wxTextOutputStream>(*m_stream, wxEOL_UNIX, wxConvUTF8);
    }
}

wxLogFile::~wxLogFile()
{
    wxCriticalSectionLocker lock(m_lock);
    m_text.reset();
    m_stream.reset();
}

void wxLogFile::DoLogText(const wxString& line)
{
    wxCriticalSectionLocker lock(m_lock);
    if (!m_text || !m_stream->IsOk())
        return;
    // WriteString, not a format: a "%" in the text is written as it is.
    m_text->WriteString(line + "\n");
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
