/*
 * Brings the system hosts file in line with a site's name being added, removed or renamed. The
 * three public operations meet in Change, which reads the file afresh, drops whatever half of the
 * request is already met and hands the rest to Apply. Apply tries a direct write first and the
 * helper second. What neither could do comes back as a notice with the manual steps, so callers
 * look at the route and catch nothing for a refused or failed change.
 */
#include "sites/system_hosts.h"

#include "core/common.h"
#include "core/exceptions.h"
#include "platform/exec.h"
#include "platform/file_owner.h"
#include "platform/files.h"
#include "sites/hosts_file.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <vector>

namespace {

// The system file's text, or false when it cannot be read.
bool ReadSystemFile(const wxString& path, wxString& text)
{
    // A missing or unreadable file is answered here quietly, without the exception and its log
    // line.
    if (!wxFileName::FileExists(path) || !wxFileName::IsFileReadable(path))
        return false;
    try {
        // ISO 8859-1 gives every byte a character, so a file with bytes that are not valid UTF-8
        // still reads.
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

// For log lines only: arguments are joined by a space and not quoted, so "add" and "shop.test"
// give "add shop.test". The process itself gets the vector.
wxString Joined(const std::vector<wxString>& args)
{
    wxString text;
    for (const wxString& arg : args)
        text << (text.empty() ? "" : " ") << arg;
    return text;
}

} // namespace

const wxChar* const velSystemHosts::HELPER_PATH = wxS("/usr/local/libexec/velora-hosts");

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
    // Two empty results would compare equal, so an empty one never counts as a match.
    return !a.empty() && a == velFiles::CanonicalPath(m_systemFile);
}

// Asked again for each change, so a helper installed while the panel runs is found by the next
// one.
bool velSystemHosts::HasHelper() const
{
    return !m_helperPath.empty() && wxFileName::FileExists(m_helperPath);
}

bool velSystemHosts::RunHelper(const std::vector<wxString>& args, const Waiter& wait) const
{
    // Without a desktop's password dialog pkexec would ask on the terminal the
    // panel was started from, where nobody looks: it is told to give up.
    std::vector<wxString> argv = {m_elevator, "--disable-internal-agent", m_helperPath};
    argv.insert(argv.end(), args.begin(), args.end());
    const wxString command = Joined(argv);
    bool done = false;
    // The lambda holds references to this call's locals, so a Waiter must not return before the
    // work has ended. Both early returns leave `done` false.
    auto work = [&] {
        wxLogMessage("Hosts file: %s", command);
        velExec::ProcessResult result;
        wxString error;
        if (!velExec::RunProcess(argv, result, error)) {
            wxLogWarning("Cannot run %s: %s", m_elevator, error);
            return;
        }
        if (result.exitCode != 0) {
            // pkexec answers 126 when the password dialog was dismissed.
            wxLogWarning("%s %s ended with %d %s", m_helperPath, Joined(args), result.exitCode,
                         wxString::FromUTF8(result.err.c_str()).Strip(wxString::both));
            return;
        }
        done = true;
    };
    if (wait)
        wait("Waiting for the administrator's password...", work);
    else
        work();
    return done;
}

velSystemHosts::Outcome velSystemHosts::Add(const wxString& host, const Waiter& wait) const
{
    return Change(wxString(), host, wait);
}

velSystemHosts::Outcome velSystemHosts::Remove(const wxString& host, const Waiter& wait) const
{
    return Change(host, wxString(), wait);
}

velSystemHosts::Outcome velSystemHosts::Rename(const wxString& oldHost, const wxString& newHost,
                                               const Waiter& wait) const
{
    return Change(oldHost, newHost, wait);
}

velSystemHosts::Outcome velSystemHosts::Change(const wxString& removeHost, const wxString& addHost,
                                               const Waiter& wait) const
{
    // Only what the system file lacks or still has: a name it maps already
    // is not added again, one it does not name is not removed.
    wxString text;
    const bool read = ReadSystemFile(m_systemFile, text);
    auto needs = [&](const wxString& host, bool adding) {
        if (host.empty() || velHostsFile::NeedsNoEntry(host))
            return false;
        // With an unreadable file an add still counts as needed and a removal does not: adding
        // shop.test goes on, removing it ends as ROUTE_NOT_NEEDED.
        return adding ? !(read && velHostsFile::HasEntry(text, host)) : read && velHostsFile::NamesHost(text, host);
    };
    // A rename may shrink here: if the file lacks the old name, `out` is empty and only the add
    // remains.
    const wxString out = needs(removeHost, false) ? removeHost : wxString();
    const wxString in = needs(addHost, true) ? addHost : wxString();
    Outcome outcome;
    if (out.empty() && in.empty())
        return outcome;

    wxString refusal;
    // Apply is reached only when the helper's file exists; without it even a writable system file
    // is left alone.
    if (HasHelper()) {
        outcome.route = Apply(out, in, wait, refusal);
        if (outcome.route != ROUTE_USER)
            return outcome;
    }
    outcome.route = ROUTE_USER;
    if (!out.empty())
        outcome.notice = RemoveNotice(m_systemFile, out);
    if (!in.empty())
        outcome.notice << (outcome.notice.empty() ? "" : "\n\n") << AddNotice(m_systemFile, in);
    // Only the ownership check in Apply fills `refusal`; a dismissed password dialog adds nothing
    // here.
    if (!refusal.empty())
        outcome.notice << "\n\nThe panel's hosts-file helper was not run: " << refusal << ".";
    return outcome;
}

// At least one of `out` and `in` must be set, which Change ensures by returning early; with both
// empty the last branch would remove an empty name.
velSystemHosts::Route velSystemHosts::Apply(const wxString& out, const wxString& in, const Waiter& wait,
                                            wxString& refusal) const
{
    // A writable file needs no password prompt. If this write fails, the helper is not tried.
    if (wxFileName::IsFileWritable(m_systemFile)) {
        try {
            if (!out.empty() && !in.empty())
                velHostsFile::RenameEntryInFile(m_systemFile, out, in);
            else if (!in.empty())
                velHostsFile::AddEntryToFile(m_systemFile, in);
            else
                velHostsFile::RemoveEntryFromFile(m_systemFile, out);
            return ROUTE_DIRECT;
        } catch (const CCException&) {
            return ROUTE_USER; // logged; the user can still change the file by hand
        }
    }
    // Anyone who could replace the helper would run as root with the
    // administrator's password: such a helper is not run.
    if (!velFileOwner::IsChangeableOnlyByRoot(m_helperPath, refusal)) {
        wxLogWarning("The hosts-file helper %s is not run: %s", m_helperPath, refusal);
        return ROUTE_USER;
    }
    // Starts as a rename and is replaced when one side is empty: `out` empty and `in` shop.test
    // give "add shop.test".
    std::vector<wxString> args = {"rename", out, in};
    if (out.empty())
        args = {"add", in};
    else if (in.empty())
        args = {"remove", out};
    return RunHelper(args, wait) ? ROUTE_HELPER : ROUTE_USER;
}
