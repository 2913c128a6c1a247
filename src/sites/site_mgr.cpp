// The site model: construction, the read side, the database work of site
// creation and deletion, and the two operations themselves. The generated
// files (hosts, virtual hosts, settings section) are in site_mgr_files.cpp.
#include "sites/site_mgr.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "sites/site_rules.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <memory>

namespace {

// Gives the shared configuration itself, not a copy: a change through this reference is seen at
// once by other readers, but reaches the file only with Save().
velCfgBlockDynamic& Dynamic()
{
    return velConfig::Inst()->GetDynamic();
}

wxString Join(const wxString& first, const wxString& second)
{
    return first + wxFILE_SEP_PATH + second;
}

// A path of the stack description: relative ones are under installDir.
wxString InstallPath(const wxString& installDir, const wxString& path)
{
    // An empty path stays empty instead of turning into the install folder. With installDir
    // "/stack", "conf/httpd.conf" gives "/stack/conf/httpd.conf" on Unix.
    if (path.empty() || wxFileName(path).IsAbsolute())
        return path;
    return Join(installDir, path);
}

bool PathExists(const wxString& path)
{
    return wxFileName::FileExists(path) || wxFileName::DirExists(path);
}

// A LIKE pattern that matches exactly `text`: "\", "_" and "%" lose their
// pattern meaning, so that my_site does not find myXsite.
wxString LikeLiteral(const wxString& text)
{
    wxString pattern = text;
    // The backslash must come first, or the ones added for "_" and "%" would be doubled in turn.
    // For example, my_site becomes my\_site.
    pattern.Replace("\\", "\\\\");
    pattern.Replace("_", "\\_");
    pattern.Replace("%", "\\%");
    return pattern;
}

// The database part of a GRANT: there "_" and "%" are wildcards (m_sql would
// also grant MariaDB's own `mysql`), so they and the backslash itself are
// escaped with a backslash.
wxString GrantDbName(const wxString& dbName)
{
    return LikeLiteral(dbName);
}

} // namespace

// ---- the scoped connection ---------------------------------------------------

velDbConnectionScope::velDbConnectionScope(velSiteManager& mgr) : m_mgr(mgr), m_opened(false)
{
    // Scopes nest: one that finds the connection open neither opens nor later closes it, so a
    // method can hold a scope while it calls others that make their own.
    if (!m_mgr.GetDb().IsConnected()) {
        m_mgr.DbConnect();
        m_opened = true;
    }
}

velDbConnectionScope::~velDbConnectionScope()
{
    // Only the scope that opened the connection closes it, also when an exception leaves the
    // block.
    if (m_opened)
        m_mgr.DbDisconnect();
}

void velSiteManager::DbConnect()
{
    // The port is read at each connect, so a changed setting counts from the next connection. The
    // administrator account is used because creating databases and granting rights is beyond an
    // ordinary site account.
    m_db.Connect(wxString(), Dynamic().services.mysqlPort, m_adminUser, m_adminPassword);
}

void velSiteManager::DbDisconnect()
{
    m_db.Close();
}

// ---- construction --------------------------------------------------------------

velSiteManager::velSiteManager(const wxString& defaultCodebaseDir, const wxString& phpExePath,
                               const wxString& setupScriptPath, const wxString& apacheVHostsCfgPath,
                               const wxString& hostsFilePath, const wxString& dbUser,
                               const wxString& dbPassword, const wxString& adminUser,
                               const wxString& adminPassword)
    : m_defaultCodebaseDir(defaultCodebaseDir), m_phpExePath(phpExePath), m_setupScriptPath(setupScriptPath),
      m_apacheVHostsCfgPath(apacheVHostsCfgPath), m_dbUser(dbUser), m_dbPassword(dbPassword),
      m_adminUser(adminUser), m_adminPassword(adminPassword), m_sitesDir(Join(defaultCodebaseDir, "sites"))
{
    wxLogMessage("velSiteManager created. Sites dir: %s", m_sitesDir);
    // A missing folder stops the construction, so a manager that exists had its default sites
    // folder at that moment.
    if (!wxFileName::DirExists(m_sitesDir))
        CC_THROW(CCException, "velSiteManager::velSiteManager",
                 wxString::Format("Sites directory not found - '%s'", m_sitesDir));
    m_hostsFilePath = hostsFilePath.empty() ? wxString(velHostsFile::SYSTEM_FILE) : hostsFilePath;
}

// Builds a manager from the stack description and completes it with the hosts helper, trash and
// Apache test settings that the constructor does not take. The caller owns the returned object.
velSiteManager* velSiteManager::CreateFromConfig(const velCfgBlockStatic& cfg)
{
    const wxString& installDir = cfg.common.installDir;
    // These arguments are all strings matched by position, so the compiler would not notice two of
    // them swapped.
    velSiteManager* mgr = new velSiteManager(
        Join(cfg.common.siteDir, cfg.common.drupalDir), Join(installDir, cfg.php.executablePath),
        Join(installDir, cfg.setupScript.path), Join(installDir, cfg.apache.configVhostsPath),
        cfg.common.hostsFile, cfg.mysql.siteDbUser, cfg.mysql.siteDbPassword, cfg.mysql.adminUser,
        cfg.mysql.adminPassword);
    // Only the helper an administrator installed, never one of the stack's
    // folder, which its user (or any program of theirs) could replace.
    const bool privateHosts = cfg.common.privateHosts == "1";
    mgr->SetSystemHosts(velSystemHosts(velHostsFile::SYSTEM_FILE,
                                       privateHosts ? wxString() : wxString(velSystemHosts::HELPER_PATH)));
    const auto program = [&](const wxString& path) {
        return wxIsAbsolutePath(path) ? path : Join(installDir, path);
    };
    mgr->SetTrash(Join(installDir, "trash"), program(cfg.mysql.dumpExecutablePath),
                  program(cfg.mysql.clientExecutablePath));
    // The way the stack's Apache service runs it.
    mgr->SetApacheConfigTest(InstallPath(installDir, cfg.apache.executablePath),
                             InstallPath(installDir, cfg.apache.configPath));
    return mgr;
}

// ---- paths -------------------------------------------------------------------------

wxString velSiteManager::GetCodebaseRoot(const velSiteInfo& si) const
{
    // An empty codebase path in a record means the stack's own codebase; an imported site carries
    // the root of its own.
    return si.codebasePath.empty() ? m_defaultCodebaseDir : si.codebasePath;
}

wxString velSiteManager::GetSitesDir(const velSiteInfo& si) const
{
    return Join(GetCodebaseRoot(si), "sites");
}

wxString velSiteManager::GetSiteSettingsPath(const velSiteInfo& si) const
{
    // The settings are found through drupalSiteDir, not the host, because the two differ for the
    // default site, whose folder is "default".
    return Join(Join(GetSitesDir(si), si.drupalSiteDir), "settings.php");
}

wxString velSiteManager::GetSiteDir(const velSiteInfo& si) const
{
    // Built from the host, so it suits sites whose folder carries their host name. For the default
    // site it does not give the folder "default"; GetSiteSettingsPath uses the recorded folder
    // instead.
    return Join(GetSitesDir(si), si.host);
}

// ---- read side -------------------------------------------------------------------

int velSiteManager::GetSiteCount() const
{
    return Dynamic().sites.GetSiteCount();
}

void velSiteManager::GetSite(int num, velSiteInfo* si) const
{
    wxASSERT_MSG(si != 0, "si != 0");
    wxASSERT_MSG(num >= 0 && num < GetSiteCount(), "num >= 0 && num < GetSiteCount()");
    *si = Dynamic().sites.GetSite(num);
    wxASSERT_MSG(si->host != velDEFAULT_SITE_HOST || si->drupalSiteDir == L"default",
                 "si->drupalSiteDir == L\"default\"");
}

void velSiteManager::GetSiteByHost(const wxString& host, velSiteInfo* si) const
{
    wxASSERT_MSG(si != 0, "si != 0");
    *si = Dynamic().sites.GetSiteByHost(host);
}

bool velSiteManager::HasSite(const wxString& host) const
{
    return Dynamic().sites.HasSite(host);
}

wxString velSiteManager::GetCurrentSite() const
{
    const wxString& current = Dynamic().sites.current;
    // No recorded choice means the default site, so callers need not handle an empty host.
    return current.empty() ? wxString(velDEFAULT_SITE_HOST) : current;
}

void velSiteManager::SetCurrentSite(const wxString& host)
{
    // The host is stored as given, without a look at the site list, and saved at once.
    Dynamic().sites.current = host;
    Dynamic().Save();
}

wxString velSiteManager::GetLatestCreatedSite()
{
    velCfgBlockDynamic& dyn = Dynamic();
    // A site that has been deleted may still be recorded here. The entry is repaired on reading,
    // and saved, so callers get a host they can look up; this is why the method is not const.
    if (!dyn.sites.HasSite(dyn.sites.latestCreated)) {
        dyn.sites.latestCreated = velDEFAULT_SITE_HOST;
        dyn.Save();
    }
    return dyn.sites.latestCreated;
}

void velSiteManager::SetLatestCreatedSite(const wxString& host)
{
    Dynamic().sites.latestCreated = host;
    Dynamic().Save();
}

bool velSiteManager::IsMySqlPortBusy() const
{
    // This tests only that the port is in use, without logging in. A true answer does not prove
    // that a connection will succeed.
    return CCUtil::IsPortBusy(Dynamic().services.mysqlPort);
}

// True means the database was reached and has no tables. False also covers an unknown site, a
// stopped server and a missing database, so it must not be read as "has tables".
bool velSiteManager::IsSiteDbEmpty(const wxString& host)
{
    if (!HasSite(host))
        return false;
    if (!IsMySqlPortBusy())
        return false;
    velSiteInfo si;
    GetSiteByHost(host, &si);
    velDbConnectionScope scope(*this);
    if (!DatabaseExists(si.dbName))
        return false;
    m_db.Execute("USE " + velDbMySQL::QuoteIdentifier(si.dbName));
    // SHOW TABLES gives a row for each table, so failing to fetch even one means the database is
    // empty.
    return !m_db.FetchOne("SHOW TABLES", nullptr);
}

void velSiteManager::UtlScanSites(const wxString& codebaseRoot, wxArrayString* res)
{
    wxASSERT_MSG(res != 0, "res != 0");
    const wxString sitesDir = Join(codebaseRoot, "sites");
    if (!wxFileName::DirExists(sitesDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::UtlScanSites",
                 wxString::Format("Sites directory not found - '%s'", sitesDir));
    wxDir dir;
    {
        wxLogNull quiet; // the exception says it
        dir.Open(sitesDir);
    }
    if (!dir.IsOpened())
        CC_THROW(CCSiteMgrException, "velSiteManager::UtlScanSites",
                 wxString::Format("Cannot open site directory - '%s'", sitesDir));
    // Cleared only once the folder is open, so the caller's list survives both failures above.
    res->clear();
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name)) {
        // In Drupal "all" holds modules and themes shared by the sites, and the other two names
        // belong to version control. The folder "default" does count as a site.
        if (name != "all" && name != "CVS" && name != ".svn")
            res->push_back(name);
    }
}

// ---- database work -----------------------------------------------------------------

bool velSiteManager::DatabaseExists(const wxString& dbName)
{
    velDbConnectionScope scope(*this);
    // Two escapings are needed, in this order: LikeLiteral makes the name a literal pattern, then
    // Escape makes that pattern fit inside the quoted SQL string.
    return m_db.FetchOne("SHOW DATABASES LIKE '" + m_db.Escape(LikeLiteral(dbName)) + "'", nullptr);
}

// Creates the database and gives the site account all rights on it. Without a journal, a failure
// after the first statement leaves the database in place for the caller to deal with.
void velSiteManager::CreateDatabase(const wxString& dbName, velSiteJournal* journal)
{
    // Before the server is asked: a name it takes in CREATE DATABASE may
    // still be too long for the GRANT, which carries it escaped.
    if (velSiteRules::GrantLength(dbName) > velSiteRules::MAX_DB_NAME_LENGTH)
        CC_THROW(CCSiteMgrException, "velSiteManager::CreateDatabase",
                 velSiteRules::CheckDatabaseName(dbName));
    velDbConnectionScope scope(*this);
    // There is no IF NOT EXISTS, so an existing database raises here, before an undo step that
    // would drop it is recorded.
    m_db.Execute("CREATE DATABASE " + velDbMySQL::QuoteIdentifier(dbName));
    // Recorded before the GRANT, so that a failing GRANT still gets the new database dropped.
    if (journal)
        journal->Done("the database " + dbName, [this, dbName] { DropDatabase(dbName); });
    // The escaped password is what stands in the statement, so that is what
    // the trace must hide.
    const wxString password = m_db.Escape(m_dbPassword);
    m_db.Execute("GRANT ALL PRIVILEGES ON " + velDbMySQL::QuoteIdentifier(GrantDbName(dbName)) + ".* TO " +
                     velDbMySQL::QuoteIdentifier(m_dbUser) + "@'localhost' IDENTIFIED BY '" + password + "'",
                 password);
    m_db.Execute("FLUSH PRIVILEGES");
}

void velSiteManager::DropDatabase(const wxString& dbName)
{
    velDbConnectionScope scope(*this);
    // A missing database is no error: the method goes on to the grants, so it can also clear up
    // after a partly finished job.
    if (DatabaseExists(dbName))
        m_db.Execute("DROP DATABASE " + velDbMySQL::QuoteIdentifier(dbName));
    // Dropping a database leaves its grants behind; a later database of the
    // same name would inherit them. A grant on the bare name (where "_" was
    // still a wildcard) is taken back as well.
    const wxString user = velDbMySQL::QuoteIdentifier(m_dbUser) + "@'localhost'";
    // For my_site the patterns are my\_site and my_site. For blog both forms are the same, and it
    // is listed once.
    wxArrayString patterns;
    patterns.push_back(GrantDbName(dbName));
    if (dbName != patterns[0])
        patterns.push_back(dbName);
    for (const wxString& pattern : patterns) {
        // Revoking a grant that does not exist is an error in MariaDB, so each pattern is looked
        // up first.
        if (m_db.FetchOne("SELECT 1 FROM mysql.db WHERE Host='localhost' AND User='" + m_db.Escape(m_dbUser) +
                              "' AND Db='" + m_db.Escape(pattern) + "'",
                          nullptr))
            m_db.Execute("REVOKE ALL PRIVILEGES ON " + velDbMySQL::QuoteIdentifier(pattern) + ".* FROM " +
                         user);
    }
}

// Reads the account to carry over into a new site from the latest created site, or from the
// default site when that database is gone. Site name and custom flag are left untouched.
void velSiteManager::GetLatestCreatedSiteWInfo(velSiteWInfo* info)
{
    wxASSERT_MSG(info != 0, "info != 0");
    velSiteInfo si;
    GetSiteByHost(GetLatestCreatedSite(), &si);
    velDbConnectionScope scope(*this);
    if (!DatabaseExists(si.dbName))
        GetSiteByHost(velDEFAULT_SITE_HOST, &si);
    m_db.Execute("USE " + velDbMySQL::QuoteIdentifier(si.dbName));
    wxArrayString row;
    // In Drupal uid 1 is the first account, the site's administrator. The size test protects the
    // three reads below from a short row.
    if (!m_db.FetchMulti("SELECT name, pass, mail FROM users WHERE uid=1", &row) || row.size() < 3)
        CC_THROW(CCSiteMgrException, "velSiteManager::GetLatestCreatedSiteWInfo",
                 "User with uid=1 not found");
    info->username = row[0];
    // This is the stored hash, not a readable password; SetUserPassword can write it to another
    // site as it is.
    info->password = row[1];
    info->email = row[2];
}

// Stores a finished hash in the site's users table. Nothing is hashed here, so a plain password
// passed in would be written as it stands.
void velSiteManager::SetUserPassword(const wxString& host, int uid, const wxString& passwordHash, bool isHash)
{
    velSiteInfo si;
    GetSiteByHost(host, &si);
    velDbConnectionScope scope(*this);
    wxASSERT_MSG(isHash == true, "isHash == true");
    m_db.Execute("USE " + velDbMySQL::QuoteIdentifier(si.dbName));
    const wxString hash = m_db.Escape(passwordHash);
    // The hash is passed a second time to be hidden in the trace, in its escaped form because that
    // is what the statement contains.
    m_db.Execute(wxString::Format("UPDATE users SET pass='%s' WHERE uid=%d", hash, uid), hash);
}

// ---- creation and deletion ----------------------------------------------------------

void velSiteManager::CheckSiteRules(const velSiteInfo& si, const wxChar* function) const
{
    // All three checks run before the loop starts, and the first problem in the order host, URL
    // path, database name is raised.
    for (const wxString& problem :
         {velSiteRules::CheckHostName(si.host), velSiteRules::CheckUrlPath(si.urlPath),
          velSiteRules::CheckDatabaseName(si.dbName)}) {
        // Thrown directly instead of through CC_THROW so that the error names the calling
        // operation, such as CreateSite or ImportSite, from the argument.
        if (!problem.empty())
            throw CCSiteMgrException(wxS(__FILE__), __LINE__, function, problem);
    }
}

// First refuses whatever can be known in advance, then does the work as one undoable job. An
// existing folder or database is refused before the job, which keeps the undo actions to things
// this call made.
void velSiteManager::CreateSite(const velSiteInfo& si, velSiteJournal* outer)
{
    wxLogMessage("Create new site: host:%s db:%s", si.host, si.dbName);
    if (si.host == velDEFAULT_SITE_HOST)
        CC_THROW(CCSiteMgrException, "velSiteManager::CreateSite",
                 wxString::Format("'%s' site name is reserved", velDEFAULT_SITE_HOST));
    CheckSiteRules(si, wxS("velSiteManager::CreateSite"));
    if (HasSite(si.host))
        CC_THROW(CCSiteMgrException, "velSiteManager::CreateSite",
                 wxString::Format("Site already exists: '%s'", si.host));
    CheckHostFileWritable();
    CheckApacheVHostsCfgWritable();

    const wxString sitesDir = GetSitesDir(si);
    const wxString siteDir = GetSiteDir(si);
    if (PathExists(siteDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::CreateSite",
                 wxString::Format("Folder already exists - '%s'", siteDir));
    if (!wxFileName::DirExists(sitesDir) || !wxFileName::IsDirWritable(sitesDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::CreateSite",
                 wxString::Format("'%s' is not writable", sitesDir));

    // Opened before the job so that a stopped server is noticed while nothing has changed. It
    // stays open through the job and a possible undo.
    velDbConnectionScope scope(*this);
    if (DatabaseExists(si.dbName))
        CC_THROW(CCSiteMgrException, "velSiteManager::CreateSite",
                 wxString::Format("Database already exists - '%s'", si.dbName));
    velSiteJournal journal;
    velRunUndoable(journal, wxS("velSiteManager::CreateSite"), [&] {
        AddEntryToHostsFile(si.host, &journal);
        CreateDrupalSite(si, &journal);
        CreateDatabase(si.dbName, &journal);
        // The settings and virtual hosts follow the saved record, since neither call below is
        // handed the site's data.
        SaveSiteRecord(si, &journal);
        // Inside the new folder: taking the folder back takes this too.
        UpdateSiteSettingsFile(si.host);
        WriteApacheVHostsCfg(&journal);
    });
    // On success the steps move to the caller's journal, so a later failure in the caller's larger
    // job can still take the whole site back.
    if (outer)
        outer->Append(std::move(journal));
}

void velSiteManager::SaveSiteRecord(const velSiteInfo& si, velSiteJournal* journal)
{
    ChangeSiteList([&si](velCfgBlockDynamicSites& sites) { sites.SetSite(si); },
                   "the site list entry of " + si.host, journal);
}

// Applies a change to the list in memory and saves it as one step. A failed save puts the old list
// back, so memory does not run ahead of the file.
void velSiteManager::ChangeSiteList(const std::function<void(velCfgBlockDynamicSites&)>& change,
                                    const wxString& what, velSiteJournal* journal)
{
    velCfgBlockDynamic& dynamic = Dynamic();
    // A full copy, not a reference: it must survive the change, and the undo action below keeps
    // its own copy after this method returns.
    const velCfgBlockDynamicSites before = dynamic.sites;
    change(dynamic.sites);
    if (!dynamic.Save()) {
        dynamic.sites = before;
        CC_THROW(CCSiteMgrException, "velSiteManager::ChangeSiteList",
                 "Cannot write file - " + dynamic.GetFilePath());
    }
    if (journal) {
        journal->Done(what, [before] {
            velCfgBlockDynamic& dyn = Dynamic();
            // The whole list returns to its earlier state, including the current and latest
            // created site. Other list changes made since would be lost too, which is why steps
            // are undone newest first.
            dyn.sites = before;
            if (!dyn.Save())
                CC_THROW(CCSiteMgrException, "velSiteManager::ChangeSiteList",
                         "Cannot write file - " + dyn.GetFilePath());
        });
    }
}

// Makes the site folder with its "files" folder and settings.php. The parent sites folder must
// exist already, because just one level is created.
void velSiteManager::CreateDrupalSite(const velSiteInfo& si, velSiteJournal* journal)
{
    const wxString sitesDir = GetSitesDir(si);
    const wxString siteDir = GetSiteDir(si);
    {
        wxLogNull quiet; // the exceptions below say it
        if (!wxFileName::Mkdir(siteDir))
            CC_THROW(CCSiteMgrException, "velSiteManager::CreateDrupalSite",
                     wxString::Format("Cannot create directory - '%s'", siteDir));
        // Recorded as soon as the first folder exists, so a failure to make "files" or copy the
        // settings still removes it.
        if (journal) {
            journal->Done("the site folder " + siteDir, [siteDir] {
                if (!CCUtil::DeleteFolder(siteDir))
                    CC_THROW(CCSiteMgrException, "velSiteManager::CreateDrupalSite",
                             wxString::Format("Cannot delete - '%s'", siteDir));
            });
        }
        const wxString filesDir = Join(siteDir, "files");
        if (!wxFileName::Mkdir(filesDir))
            CC_THROW(CCSiteMgrException, "velSiteManager::CreateDrupalSite",
                     wxString::Format("Cannot create directory - '%s'", filesDir));
    }

    const wxString defaultDir = Join(sitesDir, "default");
    // The default site's live settings come first, so a new site starts with its adjustments; the
    // shipped template is used when that file is missing.
    wxString tmpl = Join(defaultDir, "settings.php");
    if (!wxFileName::FileExists(tmpl))
        tmpl = Join(defaultDir, "default.settings.php");
    const wxString target = Join(siteDir, "settings.php");
    if (!wxFileName::FileExists(tmpl)) {
        WriteDefaultSettingsFile(target);
        return;
    }
    bool copied;
    {
        wxLogNull quiet;
        copied = wxCopyFile(tmpl, target, true);
    }
    if (!copied)
        CC_THROW(CCSiteMgrException, "velSiteManager::CreateDrupalSite",
                 wxString::Format("Cannot copy\n%s\nto\n%s", tmpl, target));
}

// Deletes a site step by step without a journal, so what is gone stays gone when a later step
// raises. The list entry goes late, and until then the site can still be found and deleted again.
void velSiteManager::DeleteSite(const wxString& host)
{
    if (host == velDEFAULT_SITE_HOST)
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite", "Cannot delete default site");
    if (!HasSite(host))
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite",
                 wxString::Format("Trying to delete unknown host - '%s'", host));
    velSiteInfo si;
    GetSiteByHost(host, &si);

    // The database is reached before anything is removed: with MariaDB
    // stopped the site stays whole instead of losing its files alone.
    std::unique_ptr<velDbConnectionScope> scope;
    try {
        scope = std::make_unique<velDbConnectionScope>(*this);
        // The answer is not used. The query shows that the server responds, even when the
        // connection was already open and the scope did not connect.
        DatabaseExists(si.dbName);
    } catch (const CCDBException& e) {
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite",
                 e.GetMessage() + "\nThe site was not deleted: nothing has been changed. Start MariaDB and "
                                  "delete it again.");
    }
    RemoveEntryFromHostsFile(host);
    // Must run while the site is still in the list, because it looks the record up by host to find
    // the codebase.
    RemoveDrupalSite(host);
    DropDatabase(si.dbName);
    // The choice of current site moves to the default before the entry disappears. The latest
    // created site is not reset here; GetLatestCreatedSite corrects it when next asked.
    if (GetCurrentSite() == host)
        SetCurrentSite(velDEFAULT_SITE_HOST);
    Dynamic().sites.RemoveSite(host);
    Dynamic().Save();
    // Comes last, after the list no longer holds the site.
    WriteApacheVHostsCfg();
}

void velSiteManager::RemoveDrupalSite(const wxString& host)
{
    velSiteInfo si;
    GetSiteByHost(host, &si);
    // The host names a folder under sites: a record edited by hand to ".."
    // or "a/../.." must not make this delete the codebase around it.
    if (host.empty() || host == "." || host == ".." || host.find('/') != wxString::npos) {
        wxLogWarning("'%s' names no site folder; nothing deleted", host);
        // Returning instead of raising lets DeleteSite go on to remove the database and the list
        // entry of such a record.
        return;
    }
    const wxString siteDir = GetSiteDir(si);
    // A folder that is already gone counts as done, so a deletion that stopped halfway can be
    // repeated.
    if (!wxFileName::DirExists(siteDir))
        return;
    if (!CCUtil::DeleteFolder(siteDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::RemoveDrupalSite",
                 wxString::Format("Cannot delete - '%s'", siteDir));
}
