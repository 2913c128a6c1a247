// Importing a site of another codebase, and handing a new site's files to
// the web server's workers.
#include "sites/site_mgr.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/file_owner.h"
#include "platform/processes.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>

namespace {

wxString Join(const wxString& first, const wxString& second)
{
    return first + wxFILE_SEP_PATH + second;
}

// The value of an Apache directive in the main configuration (the first
// one, outside comments), or "" when it is not there.
wxString ApacheDirective(const wxString& config, const wxString& name)
{
    // The newline flag lets "^" match at the start of each line, and a commented line fails
    // because "#" comes before the name. Requiring a blank after the name keeps "User" from
    // matching "UserDir". The value ends at a quote or blank, so both User daemon and User
    // "daemon" give daemon.
    wxRegEx re;
    if (!re.Compile("^[ \t]*" + name + "[ \t]+\"?([^\"\\s]+)", wxRE_ADVANCED | wxRE_NEWLINE | wxRE_ICASE) ||
        !re.Matches(config))
        return wxString();
    return re.GetMatch(config, 1);
}

} // namespace

// Makes a new site folder beside the source folder in the imported codebase and registers it like
// a created site. The source folder is only read. The database is created empty here; the dump
// named in the import information is not loaded by this method.
void velSiteManager::ImportSite(const velImportSiteInfo& info, velSiteJournal* outer)
{
    if (HasSite(info.host))
        CC_THROW(CCSiteMgrException, "velSiteManager::ImportSite",
                 wxString::Format("Site already exists: '%s'", info.host));
    const velSiteInfo record = velImportedSiteRecord(info);
    CheckSiteRules(record, wxS("velSiteManager::ImportSite"));
    CheckHostFileWritable();
    CheckApacheVHostsCfgWritable();

    const wxString sitesDir = Join(info.codebasePath, "sites");
    const wxString sourceDir = Join(sitesDir, info.siteDir);
    if (!wxFileName::DirExists(sourceDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::ImportSite",
                 wxString::Format("Imported site folder not found - '%s'", sourceDir));
    if (!wxFileName::DirExists(sitesDir) || !wxFileName::IsDirWritable(sitesDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::ImportSite",
                 wxString::Format("'%s' is not writable", sitesDir));

    // Holds one connection for the whole import. The scopes inside DatabaseExists, CreateDatabase
    // and an undoing DropDatabase find it open and leave it open.
    velDbConnectionScope scope(*this);
    if (DatabaseExists(info.dbName))
        CC_THROW(CCSiteMgrException, "velSiteManager::ImportSite",
                 wxString::Format("Database already exists - '%s'", info.dbName));

    // Mkdir also fails when the folder already exists. That failure comes before the journal holds
    // anything, so a folder that was there before is not deleted by an undo.
    const wxString newDir = Join(sitesDir, info.host);
    bool created;
    {
        wxLogNull quiet; // the exception says it
        created = wxFileName::Mkdir(newDir);
    }
    if (!created)
        CC_THROW(CCSiteMgrException, "velSiteManager::ImportSite",
                 wxString::Format("Cannot create '%s'", newDir));

    velSiteJournal journal;
    // The folder holds everything the import puts into it later (settings,
    // copied files): taking the folder back takes them too.
    journal.Done("the site folder " + newDir, [newDir] {
        if (!CCUtil::DeleteFolder(newDir))
            CC_THROW(CCSiteMgrException, "velSiteManager::ImportSite",
                     wxString::Format("Cannot delete - '%s'", newDir));
    });
    velRunUndoable(journal, wxS("velSiteManager::ImportSite"), [&] {
        // The source site's own settings are preferred and its default template comes second; with
        // neither, a default settings file is written.
        wxString tmpl = Join(sourceDir, "settings.php");
        if (!wxFileName::FileExists(tmpl))
            tmpl = Join(sourceDir, "default.settings.php");
        const wxString target = Join(newDir, "settings.php");
        if (!wxFileName::FileExists(tmpl)) {
            WriteDefaultSettingsFile(target);
        } else {
            bool copied;
            {
                wxLogNull quiet;
                copied = wxCopyFile(tmpl, target, true);
            }
            if (!copied)
                CC_THROW(CCSiteMgrException, "velSiteManager::ImportSite",
                         wxString::Format("Cannot copy \n'%s' \nto \n'%s'", tmpl, target));
        }
        AddEntryToHostsFile(info.host, &journal);
        CreateDatabase(info.dbName, &journal);
        // The record is saved before the settings and virtual hosts are written, because the
        // settings call gets just the host and has no record passed to it.
        SaveSiteRecord(record, &journal);
        UpdateSiteSettingsFile(info.host);
        WriteApacheVHostsCfg(&journal);
    });
    // Reached on success alone, since a failed job has already undone its steps and raised.
    // Without an outer journal the steps are forgotten and the import stands.
    if (outer)
        outer->Append(std::move(journal));
}

void velSiteManager::FixSitePermissions(const wxString& siteDir)
{
    // Only root can hand files to another account, and only then do Apache's
    // workers run as one (the User directive of its main configuration).
    if (!velProcess::IsPrivileged())
        return;
    const velConfig* cfg = velConfig::Inst();
    const wxString configPath = cfg->ResolveInstallPath(cfg->GetStatic().apache.configPath);
    if (!wxFileName::FileExists(configPath))
        return;
    // ISO 8859-1 gives every byte a character, so a configuration with unexpected bytes in its
    // comments can still be read.
    const wxString config = CCUtil::GetFileContents(configPath, wxConvISO8859_1);
    const wxString user = ApacheDirective(config, "User");
    // With no User directive, or one that names the current account, the files already have a
    // fitting owner or there is nobody to give them to.
    if (user.empty() || velFileOwner::IsCurrentUser(user))
        return;

    // Only the "files" folder changes hands; settings.php and the rest of the site folder keep
    // their owner.
    const wxString filesDir = Join(siteDir, "files");
    if (!wxFileName::DirExists(filesDir))
        return;
    wxString reason;
    if (!velFileOwner::SetTreeOwner(filesDir, user, ApacheDirective(config, "Group"), reason)) {
        // The text goes through "%s" because a percent sign in the reason would otherwise be read
        // as a format.
        wxLogInfo("%s", reason);
        CC_THROW(
            CCSiteMgrException, "velSiteManager::FixSitePermissions",
            wxString::Format("Cannot give '%s' to the web server's user '%s'\n%s", filesDir, user, reason));
    }
    wxLogMessage("%s", wxString::Format("Gave '%s' to the web server's user '%s'", filesDir, user));
}
