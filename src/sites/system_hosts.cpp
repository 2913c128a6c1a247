#include "sites/system_hosts.h"

#include "core/common.h"
#include "core/exceptions.h"
#include "platform/exec.h"
#include "platform/files.h"
#include "sites/hosts_file.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <vector>

namespace {

// The system file's text, or false when it cannot be read.
bool ReadSystemFile(const wxString& path, wxString& text)
{
    if (!wxFileName::FileExists(path) || !wxFileName::IsFileReadable(path))
        return false;
    try {
        text = CCUtil::GetFileContents(path, wxConvISO8859_1);
    } catch (const CCException&) {
        return false; // logged by the exception
    }
    return true;
}

wxString AddNotice(const wxString& systemFile, const wxString& host)
{
    return wxString::Format("To open %s in the browser, add this line to %s (as administrator):\n\n%s", host,
                            systemFile, velHostsFile::EntryLine(host));
}

wxString RemoveNotice(const wxString& systemFile, const wxString& host)
{
    return wxString::Format("%s is no longer a site of the stack. Remove the name %s from %s (as "
                            "administrator).",
                            host, host, systemFile);
}

} // namespace

velSystemHosts::velSystemHosts(const wxString& systemFile, const wxString& helperPath,
                               const wxString& elevator)
    : m_systemFile(systemFile), m_helperPath(helperPath), m_elevator(elevator)
{
}

bool velSystemHosts::IsSystemFile(const wxString& path) const
{
    if (path == m_systemFile)
        return true;
    const wxString a = velFiles::CanonicalPath(path);
    return !a.empty() && a == velFiles::CanonicalPath(m_systemFile);
}

bool velSystemHosts::HasHelper() const
{
    return !m_helperPath.empty() && wxFileName::FileExists(m_helperPath);
}

bool velSystemHosts::RunHelper(const wxString& command, const wxString& host) const
{
    // Without a desktop's password dialog pkexec would ask on the terminal the
    // panel was started from, where nobody looks: it is told to give up.
    const std::vector<wxString> argv = {m_elevator, "--disable-internal-agent", m_helperPath, command, host};
    wxLogMessage("Hosts file: %s %s %s %s", m_elevator, m_helperPath, command, host);
    velExec::ProcessResult result;
    wxString error;
    if (!velExec::RunProcess(argv, result, error)) {
        wxLogWarning("Cannot run %s: %s", m_elevator, error);
        return false;
    }
    if (result.exitCode != 0) {
        // pkexec answers 126 when the password dialog was dismissed.
        wxLogWarning("%s %s %s ended with %d %s", m_helperPath, command, host, result.exitCode,
                     wxString::FromUTF8(result.err.c_str()).Strip(wxString::both));
        return false;
    }
    return true;
}

velSystemHosts::Outcome velSystemHosts::Add(const wxString& host) const
{
    Outcome outcome;
    if (velHostsFile::NeedsNoEntry(host))
        return outcome;
    wxString text;
    if (ReadSystemFile(m_systemFile, text) && velHostsFile::HasEntry(text, host))
        return outcome;

    if (HasHelper()) {
        if (wxFileName::IsFileWritable(m_systemFile)) {
            try {
                velHostsFile::AddEntryToFile(m_systemFile, host);
                outcome.route = ROUTE_DIRECT;
                return outcome;
            } catch (const CCException&) {
                // logged; the user can still add the line by hand
            }
        } else if (RunHelper("add", host)) {
            outcome.route = ROUTE_HELPER;
            return outcome;
        }
    }
    outcome.route = ROUTE_USER;
    outcome.notice = AddNotice(m_systemFile, host);
    return outcome;
}

velSystemHosts::Outcome velSystemHosts::Remove(const wxString& host) const
{
    Outcome outcome;
    if (velHostsFile::NeedsNoEntry(host))
        return outcome;
    wxString text;
    if (!ReadSystemFile(m_systemFile, text) || !velHostsFile::NamesHost(text, host))
        return outcome;

    if (HasHelper()) {
        if (wxFileName::IsFileWritable(m_systemFile)) {
            try {
                velHostsFile::RemoveEntryFromFile(m_systemFile, host);
                outcome.route = ROUTE_DIRECT;
                return outcome;
            } catch (const CCException&) {
                // logged; the user can still remove the line by hand
            }
        } else if (RunHelper("remove", host)) {
            outcome.route = ROUTE_HELPER;
            return outcome;
        }
    }
    outcome.route = ROUTE_USER;
    outcome.notice = RemoveNotice(m_systemFile, host);
    return outcome;
}
