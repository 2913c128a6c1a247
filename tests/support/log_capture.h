// Collects every log line written while it exists (verbose mode on, so that
// informational lines such as the SQL trace are kept too) and restores the
// previous log target afterwards.
#pragma once

#include <wx/log.h>

#include <mutex>
#include <string>
#include <vector>

class LogCapture : public wxLog {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<wxString> Lines() const;
    wxString All() const; // every line, each followed by "\n"

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    mutable std::mutex m_mutex;
    std::vector<wxString> m_lines;
    wxLog* m_previous;
    bool m_previousVerbose;
};
