// velSiteManager: the Drupal sites of the stack and everything that creating
// and deleting one changes on disk (hosts file, site folder, settings.php,
// Apache virtual hosts file), in MySQL (database and grant) and in the site
// list of dynamic.ini.
//
// The site list itself lives in velConfig's dynamic sites block; the manager
// reads it there on every call (never caching a pointer to it) and saves
// dynamic.ini after each change of the list or of the current / latest
// created host.
//
// Creating and renaming a site are all or nothing: every step records how
// to take it back in a velSiteJournal (site_journal.h), and when a later
// step fails the earlier ones are undone, last first; the error then says
// what was undone. The step operations below take an optional journal to
// record into, so that a longer job (the import) can take a site back as a
// whole. Host names, URL paths and database names pass the rules of
// site_rules.h before anything is changed.
//
// Threads: write operations run on the GUI thread, and so do the undo
// actions they record. GetSiteByHost, IsSiteDbEmpty and GetCurrentSite may
// also be called from one background thread while the GUI thread does no
// site work. No locks.
// Errors: CCSiteMgrException for the manager's own checks, CCException for
// an unknown host and file access, CCDBException for the database.
#pragma once

#include "cfg/site_info.h"
#include "db/db_mysql.h"
#include "sites/hosts_file.h"
#include "sites/site_dump.h"
#include "sites/site_import_info.h"
#include "sites/site_journal.h"
#include "sites/site_notice.h"
#include "sites/site_trash.h"
#include "sites/system_hosts.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>

struct velCfgBlockDynamicSites;
struct velCfgBlockStatic;
class wxEvtHandler;

// What the CMS installer and the administrator account of a new site need.
struct velSiteWInfo {
    wxString host;
    wxString siteName;
    wxString username;
    wxString password; // typed by the user, or the latest created site's stored hash
    wxString email;
    bool custom = false;
};

class velSiteManager;

// Opens the manager's connection when it is closed and closes it again at
// the end of this (outermost) scope, also when an exception passes.
class velDbConnectionScope {
public:
    explicit velDbConnectionScope(velSiteManager& mgr);
    ~velDbConnectionScope();
    velDbConnectionScope(const velDbConnectionScope&) = delete;
    velDbConnectionScope& operator=(const velDbConnectionScope&) = delete;

private:
    velSiteManager& m_mgr;
    bool m_opened;
};

class velSiteManager {
public:
    // Raises CCException "Sites directory not found - '<dir>'" when
    // {defaultCodebaseDir}/sites is not a folder. An empty hostsFilePath
    // means /etc/hosts.
    velSiteManager(const wxString& defaultCodebaseDir, const wxString& phpExePath,
                   const wxString& setupScriptPath, const wxString& apacheVHostsCfgPath,
                   const wxString& hostsFilePath, const wxString& dbUser = "drupaluser",
                   const wxString& dbPassword = wxString(), const wxString& adminUser = "root",
                   const wxString& adminPassword = wxString());

    // The manager start-up creates: paths joined from the stack description
    // as text ({siteDir}/{drupalDir}, {installDir}/{php.executablePath}, ...),
    // the hosts file of common.hostsFile and the two accounts of the mysql
    // block. The caller owns the result.
    static velSiteManager* CreateFromConfig(const velCfgBlockStatic& cfg);

    // ---- paths ----
    const wxString& GetDefaultCodebaseDir() const { return m_defaultCodebaseDir; }
    const wxString& GetPhpExePath() const { return m_phpExePath; }
    const wxString& GetSetupScriptPath() const { return m_setupScriptPath; }
    const wxString& GetApacheVHostsCfgPath() const { return m_apacheVHostsCfgPath; }
    const wxString& GetHostsFilePath() const { return m_hostsFilePath; }
    const wxString& GetSitesDir() const { return m_sitesDir; }
    const wxString& GetDbUser() const { return m_dbUser; }

    wxString GetCodebaseRoot(const velSiteInfo& si) const;     // codebasePath or the stack's codebase
    wxString GetSitesDir(const velSiteInfo& si) const;         // {codebase root}/sites
    wxString GetSiteSettingsPath(const velSiteInfo& si) const; // .../sites/{drupalSiteDir}/settings.php
    wxString GetSiteDir(const velSiteInfo& si) const; // .../sites/{host}: created and deleted with the site

    // ---- read side ----
    int GetSiteCount() const;
    void GetSite(int num, velSiteInfo* si) const;
    void GetSiteByHost(const wxString& host, velSiteInfo* si) const;
    bool HasSite(const wxString& host) const;
    wxString GetCurrentSite() const;
    void SetCurrentSite(const wxString& host);
    wxString GetLatestCreatedSite();
    void SetLatestCreatedSite(const wxString& host);

    // Whether the site's database exists and holds no table (the CMS still
    // needs installing). False for an unknown host and when MySQL is not
    // running; then no connection is attempted.
    bool IsSiteDbEmpty(const wxString& host);
    bool IsMySqlPortBusy() const;

    // Site folders of a codebase, without "all", "CVS" and ".svn".
    static void UtlScanSites(const wxString& codebaseRoot, wxArrayString* res);

    // ---- creation and deletion ----
    // Creates the site, or nothing: a failing step undoes the earlier ones
    // and raises with the failure's message and what was undone. With a
    // `journal` the steps are also handed on to it on success, so that the
    // caller can take the whole site back later (velSiteJournal::Undo).
    void CreateSite(const velSiteInfo& si, velSiteJournal* journal = nullptr);
    // The site folder, its "files" folder and settings.php. With a journal,
    // the folder is recorded as soon as it exists (undo: deleted).
    void CreateDrupalSite(const velSiteInfo& si, velSiteJournal* journal = nullptr);
    // CREATE DATABASE and the grant; a name too long for the grant as it
    // carries it is refused first. With a journal, the database is recorded
    // as soon as it exists (undo: DropDatabase, which also revokes the grant).
    void CreateDatabase(const wxString& dbName, velSiteJournal* journal = nullptr);
    // Adds or replaces the record (it moves last) and saves dynamic.ini. With
    // a journal, the undo puts the site list, the current and the latest
    // created host back as they were, and saves.
    void SaveSiteRecord(const velSiteInfo& si, velSiteJournal* journal = nullptr);
    void DeleteSite(const wxString& host);
    void RemoveDrupalSite(const wxString& host);
    void DropDatabase(const wxString& dbName);
    bool DatabaseExists(const wxString& dbName);
    void GetLatestCreatedSiteWInfo(velSiteWInfo* info);
    void SetUserPassword(const wxString& host, int uid, const wxString& passwordHash, bool isHash);

    // ---- generated configuration ----
    // Each step takes an optional journal; its undo puts the file back as
    // it was (and takes back what the system's hosts file got).
    void AddEntryToHostsFile(const wxString& host, velSiteJournal* journal = nullptr);
    void RemoveEntryFromHostsFile(const wxString& host, velSiteJournal* journal = nullptr);
    // Both in one change of each file (one password prompt for the system's).
    void RenameEntryInHostsFile(const wxString& oldHost, const wxString& newHost,
                                velSiteJournal* journal = nullptr);
    // Regenerates the virtual hosts file from the site list, then has Apache
    // test its whole configuration (SetApacheConfigTest) before anything is
    // restarted. When Apache refuses it, the old file is put back and a
    // CCSiteMgrException shows Apache's own words, so that one site's
    // mistake never keeps Apache from serving the others.
    void WriteApacheVHostsCfg(velSiteJournal* journal = nullptr);
    void UpdateSiteSettingsFile(const wxString& host, velSiteJournal* journal = nullptr);
    wxString GetSiteSettingsSection(const velSiteInfo& si) const;
    // The same for a given record and ports, without the configuration: any
    // thread may call these (the port settings write the sections on their
    // task's thread). WriteSiteSettingsFile answers the file's text before
    // the write, or "" when the write changed nothing.
    wxString GetSiteSettingsSection(const velSiteInfo& si, int apachePort, int mysqlPort) const;
    wxString WriteSiteSettingsFile(const velSiteInfo& si, int apachePort, int mysqlPort) const;
    void UpdateAllSitesSettingsFiles();
    void WriteDefaultSettingsFile(const wxString& path);
    void CheckHostFileWritable();
    void CheckApacheVHostsCfgWritable();
    // The Apache program and main configuration file WriteApacheVHostsCfg
    // tests the configuration with ("<apache> -f <config> -t"); without an
    // existing program (the default) nothing is tested. CreateFromConfig
    // sets the stack's.
    void SetApacheConfigTest(const wxString& apacheExe, const wxString& mainConfig);
    // Runs that test: false with Apache's own words in `output` when the
    // configuration is refused; true when it passes or cannot be tested.
    bool TestApacheConfig(wxString& output) const;

    // ---- the system's hosts file and notices to the user ----
    // Where the hosts file above is not the system's own, the entries of
    // names outside .localhost also go to the system file through `access`
    // (system_hosts.h). CreateFromConfig sets /etc/hosts and the helper the
    // administrator installed (none for a private stack). The sink (not
    // owned) receives what the user has to do by hand and runs the helper
    // while the user waits for it; it may be null.
    void SetSystemHosts(const velSystemHosts& access) { m_systemHosts = access; }
    void SetNoticeSink(velSiteNoticeSink* sink) { m_noticeSink = sink; }

    // ---- import and editing (site_import.cpp) ----
    // Registers a site of another codebase under a new host with an empty
    // database: site folder and settings file from the imported site's,
    // hosts entry, database and grant, list record, settings section and
    // virtual hosts. Loading a dump and copying files follow as later steps
    // (velSiteImportCommand, ImportSiteWithDump, ImportSiteArchive). The
    // host, URL path and database name must pass site_rules.h. All or
    // nothing, as CreateSite; with a `journal` the steps are handed on to it
    // on success, so that a later step's failure takes the whole site back
    // (velSiteJournal::Undo).
    void ImportSite(const velImportSiteInfo& info, velSiteJournal* journal = nullptr);
    // Moves a site to a new host: hosts entry, site folder, list record (it
    // moves last; the current site follows), settings section, virtual hosts.
    // All or nothing, as CreateSite: a failure puts the hosts file, the
    // folder and the list back as they were.
    void EditSiteHost(const wxString& oldHost, const wxString& newHost);
    // Serves a site under another URL path: list record, settings section,
    // virtual hosts; all or nothing.
    void EditSiteUrlPath(const wxString& host, const wxString& urlPath);
    // Both at once, all or nothing: what the edit dialog asks for. Answers
    // the site's host after the edit (newHost, or host when nothing
    // changed). The new host and URL path must pass site_rules.h.
    wxString EditSite(const wxString& host, const wxString& newHost, const wxString& newUrlPath);
    // When the web server's workers run as another user than the panel (a
    // stack run as root), gives them the files folder of the site folder
    // `siteDir`, so that the site can store uploads; otherwise does nothing.
    void FixSitePermissions(const wxString& siteDir);
    // The administrative account the manager's database work uses.
    const wxString& GetAdminUser() const { return m_adminUser; }
    const wxString& GetAdminPassword() const { return m_adminPassword; }

    // ---- the CMS installer (installer_driver.cpp) ----
    // Runs the stack's setup script for a created site with an empty
    // database; the outcome arrives later as velSiteManagerEvent (code
    // velSITE_EVT_INSTALLED or velSITE_EVT_FAILED) at `handler`, on the GUI
    // thread, whose event loop must run. An unknown host raises at once.
    void RunWebInstaller(const velSiteWInfo& info, wxEvtHandler* handler);

    // ---- the trash (site_trash.cpp) ----
    // Where deleted sites are kept ({installDir}/trash), the program that
    // dumps a database and the MySQL client that loads one. CreateFromConfig
    // sets them; without a trash folder DeleteSiteToTrash refuses.
    void SetTrash(const wxString& trashDir, const wxString& dumpProgram, const wxString& clientProgram);
    const wxString& GetTrashDir() const { return m_trashDir; }
    const wxString& GetDumpProgram() const { return m_dumpProgram; }
    const wxString& GetClientProgram() const { return m_clientProgram; }
    // The administrative account on the configured port, for the two programs.
    velSiteDump::Connection GetAdminConnection() const;
    // The delete the user asks for, which RestoreSite can undo: the
    // database's dump and the site folder go into a new trash entry first,
    // then DeleteSite removes the rest; then the trash is purged. A dump
    // that cannot be written (MariaDB stopped, disk full) deletes nothing
    // and says why. Progress reports the dump.
    velTrashEntry DeleteSiteToTrash(const wxString& host,
                                    const velSiteDump::Progress& progress = velSiteDump::Progress());
    // Brings the site of trash entry `entryName` back as it was: database
    // and grant, site folder, hosts entry, record, settings section, virtual
    // host; then the entry leaves the trash. Refuses when the host, its
    // folder or its database are taken; a failure takes back what was done.
    // Progress reports the database load. Apache needs a restart to serve it.
    velSiteInfo RestoreSite(const wxString& entryName,
                            const velSiteDump::Progress& progress = velSiteDump::Progress());

    // ---- archives (site_archive.cpp) ----
    // Writes one .tar.gz with the site's database dump ("database.sql",
    // first), its record ("site.ini") and its site folder ("site/"). The
    // dump is compressed while the dump program runs. A failure leaves no
    // file; progress reports the dump and then the folder.
    void ExportSite(const wxString& host, const wxString& archivePath,
                    const velSiteDump::Progress& progress = velSiteDump::Progress());
    // The record an archive of ExportSite holds; raises when the file is no
    // such archive.
    static velSiteInfo ReadArchiveRecord(const wxString& archivePath);
    // Makes a new site in the stack's own codebase from an archive of
    // ExportSite, under `info`'s host, database and URL path: the whole site
    // folder of the archive (settings section rewritten), then the database
    // loaded from its dump. Entries outside "site/" and links that point out
    // of it are refused before anything changes, as are a host, URL path or
    // database name against the rules; a later failure takes back every
    // step ImportSite did, last first, and the message lists them. Progress
    // reports the database load.
    void ImportSiteArchive(const wxString& archivePath, const velImportSiteInfo& info,
                           const velSiteDump::Progress& progress = velSiteDump::Progress());

    // The whole import of a codebase's site with a dump, on the calling
    // thread: ImportSite, the dump loaded into the new database, the site's
    // "files" folder copied, the files handed to the web server's workers.
    // A failure once the site exists takes back every step ImportSite did,
    // last first, and the message lists them. Progress reports the database
    // load. (The panel runs these steps behind its wait window.)
    void ImportSiteWithDump(const velImportSiteInfo& info,
                            const velSiteDump::Progress& progress = velSiteDump::Progress());

    // ---- the connection (used through velDbConnectionScope) ----
    void DbConnect();
    void DbDisconnect();
    velDbMySQL& GetDb() { return m_db; }

private:
    wxString m_defaultCodebaseDir;
    wxString m_phpExePath;
    wxString m_setupScriptPath;
    wxString m_apacheVHostsCfgPath;
    wxString m_hostsFilePath;
    wxString m_dbUser;
    wxString m_dbPassword;
    wxString m_adminUser;
    wxString m_adminPassword;
    velDbMySQL m_db;
    wxString m_sitesDir;
    velSystemHosts m_systemHosts{velHostsFile::SYSTEM_FILE};
    velSiteNoticeSink* m_noticeSink = nullptr;
    wxString m_trashDir;
    wxString m_dumpProgram;
    wxString m_clientProgram;
    wxString m_apacheExe;
    wxString m_apacheMainConfig;
    void Notify(const velSystemHosts::Outcome& outcome);
    velSystemHosts::Waiter HelperWaiter() const;
    // Takes `out` out of the hosts files and puts `in` in (either may be
    // empty), recording the undo of each file's change.
    void ChangeHostsFiles(const wxString& out, const wxString& in, velSiteJournal* journal);
    void CheckSiteRules(const velSiteInfo& si, const wxChar* function) const;
    // Changes the site list with `change`, saves dynamic.ini (raising when
    // it cannot be written, with the list as it was) and, with a journal,
    // records `what` with the undo that puts the sites block back.
    void ChangeSiteList(const std::function<void(velCfgBlockDynamicSites&)>& change, const wxString& what,
                        velSiteJournal* journal);
};
