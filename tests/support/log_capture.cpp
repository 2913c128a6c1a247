/*
 * Installs itself as wxLog's active target and stores each message it receives under a mutex.
 * Lines copies them out under the same lock, and All joins such a copy, unlocked.
 */
#include "support/log_capture.h"

LogCapture::LogCapture() : m_previousVerbose(wxLog::GetVerbose())
{
    m_previous = wxLog::SetActiveTarget(this);
    wxLog::SetVerbose(true);
}

LogCapture::~LogCapture()
{
    wxLog::SetActiveTarget(m_previous);
    wxLog::SetVerbose(m_previousVerbose);
}

void LogCapture::DoLogTextAtLevel(wxLogLevel, const wxString& msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(msg);
}

std::vector<wxString> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

wxString LogCapture::All() const
{
    wxString all;
    for (const wxString& line : Lines())
        all += line + "\n";
    return all;
}
