// Changing a site's host or URL path, all or nothing.
#include "sites/site_mgr.h"

#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "sites/site_rules.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

wxString Join(const wxString& first, const wxString& second)
{
    return first + wxFILE_SEP_PATH + second;
}

void Refuse(const wxString& message)
{
    CC_THROW(CCSiteMgrException, "velSiteManager::EditSite", message);
}

// Moves a folder; false when it cannot.
bool MoveFolder(const wxString& from, const wxString& to)
{
    wxLogNull quiet; // the caller says it
    return wxRenameFile(from, to, false);
}

} // namespace

// Renames a site and passes its stored URL path through unchanged, so EditSite sees a change of
// host alone. Equal names return before the lookup, so no record is needed for them.
void velSiteManager::EditSiteHost(const wxString& oldHost, const wxString& newHost)
{
    if (oldHost == newHost)
        return;
    velSiteInfo si;
    GetSiteByHost(oldHost, &si);
    EditSite(oldHost, newHost, si.urlPath);
}

void velSiteManager::EditSiteUrlPath(const wxString& host, const wxString& urlPath)
{
    if (host == velDEFAULT_SITE_HOST)
        Refuse("Cannot edit default site");
    velSiteInfo si;
    GetSiteByHost(host, &si);
    EditSite(host, host, urlPath);
}

// Everything that can be refused up front is checked before the journal starts, so those refusals
// need no undo. The changes then run as one undoable job: hosts file, folder, site list, settings,
// virtual hosts. The answer is the host the site has afterwards.
wxString velSiteManager::EditSite(const wxString& host, const wxString& newHost, const wxString& newUrlPath)
{
    velSiteInfo si;
    GetSiteByHost(host, &si);
    const bool hostChanged = newHost != host;
    // An edit that changes nothing ends before the default-site test, so confirming the default
    // site unmodified is not refused.
    if (!hostChanged && newUrlPath == si.urlPath)
        return host;
    if (host == velDEFAULT_SITE_HOST)
        Refuse("Cannot edit default site");
    if (hostChanged && HasSite(newHost))
        Refuse(wxString::Format("Site already exists: '%s'", newHost));
    // An unchanged host is not checked again, so a site can still get a new URL path whatever its
    // present host name looks like.
    for (const wxString& problem : {hostChanged ? velSiteRules::CheckHostName(newHost) : wxString(),
                                    velSiteRules::CheckUrlPath(newUrlPath)}) {
        if (!problem.empty())
            Refuse(problem);
    }
    if (hostChanged)
        CheckHostFileWritable();
    CheckApacheVHostsCfgWritable();
    const wxString sitesDir = GetSitesDir(si);
    const wxString from = Join(sitesDir, host);
    const wxString to = Join(sitesDir, newHost);
    // A move onto an empty folder of that name would silently replace it.
    if (hostChanged && (wxFileName::DirExists(to) || wxFileName::FileExists(to)))
        Refuse(wxString::Format("Folder already exists - '%s'", to));

    wxLogMessage("Edit site: host:%s -> %s urlpath:'%s' -> '%s'", host, newHost, si.urlPath, newUrlPath);
    velSiteJournal journal;
    velRunUndoable(journal, wxS("velSiteManager::EditSite"), [&] {
        if (hostChanged) {
            RenameEntryInHostsFile(host, newHost, &journal);
            // A refusal here is raised inside the job, so the hosts-file step recorded before it
            // is taken back.
            if (!MoveFolder(from, to))
                Refuse(wxString::Format("Cannot rename\n%s\nto\n%s", from, to));
            journal.Done("the move of " + from + " to " + to, [from, to] {
                if (!MoveFolder(to, from))
                    CC_THROW(CCSiteMgrException, "velSiteManager::EditSite",
                             wxString::Format("Cannot rename\n%s\nto\n%s", to, from));
            });
        }
        // Starting from a copy of the old record keeps the fields not edited here, such as the
        // database name and the codebase path.
        velSiteInfo edited = si;
        edited.host = newHost;
        edited.urlPath = newUrlPath;
        if (hostChanged)
            edited.drupalSiteDir = newHost;
        ChangeSiteList(
            [&](velCfgBlockDynamicSites& sites) {
                // The entry under the old host goes first; otherwise a rename from blog.localhost
                // to news.localhost would leave both in the list.
                sites.RemoveSite(host);
                sites.SetSite(edited);
                // The current site follows it, and so does the next new
                // site's administrator, which comes from the latest created.
                if (sites.current == host)
                    sites.current = newHost;
                if (sites.latestCreated == host)
                    sites.latestCreated = newHost;
            },
            "the site list entry of " + host, &journal);
        // The journal is passed because this settings file existed before the job: moving the
        // folder back would restore its place but not its contents.
        UpdateSiteSettingsFile(newHost, &journal);
        WriteApacheVHostsCfg(&journal);
    });
    return newHost;
}
