// Registering an imported site and changing a site's host or URL path:
// a temporary stack description, codebases, hosts and virtual hosts files,
// and a real MariaDB server. (Loading dumps, copying files and Apache come
// with the import command, in tests/gui_import.)
#include "site_env.h"

#include "core/common.h"
#include "support/mariadb_server.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <memory>

#include <sys/stat.h>

namespace {

// Differs from the stack's default settings text in SiteEnvOptions, so a settings.php that begins
// with it must have been made from the project's own file.
const char* const PROJECT_SETTINGS = "<?php\n// the project's own settings\n$conf['theme'] = 'garland';\n";

// Each test gets a fresh stack and a separate project codebase in projects/blog, both inside the
// same temporary folder, while the stack's own codebase is htdocs/velora-drupal. The MariaDB
// server is shared, so databases and grants left by one test are still there for the next, and
// Reset has to clear what matters.
class SiteImportTest : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body. A test that needs other options calls Reset
    // again, which replaces this stack completely.
    void SetUp() override { Reset(SiteEnvOptions()); }

    // Builds the stack and the project again from scratch, so table tests can call it once per
    // case. The options come by value because the port in them is overwritten. Records, paths and
    // manager state from the previous stack are gone afterwards, so whatever a case adds must be
    // added after this call.
    void Reset(SiteEnvOptions options)
    {
        server = &MariaDbServer::Shared();
        // Assignment alone would construct the new SiteEnv before destroying the old one, and both
        // would work on the single velConfig::Inst() at the same time.
        env.reset(); // one configuration at a time
        // Replaces whatever port the caller's options hold, the default 33066 included, so that
        // the manager talks to the same server the test queries.
        options.mysqlPort = server->Port();
        env = std::make_unique<SiteEnv>(options);
        // The server outlives the SiteEnv, so databases from an earlier test or case would make an
        // import or a creation fail with "Database already exists". Dropping a database leaves its
        // grants in mysql.db; the test that counts grants deletes those itself.
        server->Run("DROP DATABASE IF EXISTS imp_blog; DROP DATABASE IF EXISTS imp_taken;"
                    "DROP DATABASE IF EXISTS edit_site;");
        project = env->dir / "projects/blog";
        env->dir.WriteFile("projects/blog/sites/default/settings.php", PROJECT_SETTINGS);
        // Gives the project a file worth copying, so that the check for a missing files folder
        // after ImportSite proves the copying was left for later.
        env->dir.WriteFile("projects/blog/sites/default/files/logo.png", "png");
        env->dir.WriteFile("projects/blog/index.php", "<?php\n");
    }

    // A request that passes on a freshly reset stack: it takes the project's sites/default and
    // registers it under a new host. Tests for refusals change one thing in it. The fixture writes
    // no dump.sql, and ImportSite still succeeds, because loading the dump is not its job.
    velImportSiteInfo Request(const wxString& host = "blog.localhost",
                              const wxString& dbName = "imp_blog") const
    {
        velImportSiteInfo info;
        info.codebasePath = project;
        // The folder to import from, not the one to create: with these defaults sites/default is
        // the source and sites/blog.localhost the result.
        info.siteDir = "default";
        info.dbMode = velIMPORT_DB_DUMP;
        info.dbDumpPath = env->dir / "dump.sql";
        info.dbName = dbName;
        info.host = host;
        return info;
    }

    // Asks the catalogue instead of opening the database, so a missing one gives the text "0" and
    // not an SQL error. That lets tests ask after a refusal or an undo as well.
    bool DbExists(const std::string& db) const
    {
        return server->QueryOne("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db +
                                "'") == "1";
    }

    // Everything a site operation may touch, to compare before and after.
    struct Snapshot {
        // Whole file contents, not parsed values: one added blank line or a group written in
        // another order already makes two snapshots differ.
        std::string hosts, vhosts, dynamicIni;
        // Databases, grants and site folders are no part of the comparison, so tests check those
        // separately.
        bool operator==(const Snapshot& o) const
        {
            return hosts == o.hosts && vhosts == o.vhosts && dynamicIni == o.dynamicIni;
        }
    };
    // Reads the files at the moment of the call. A change held in memory alone does not show,
    // which is why tests also ask the manager with HasSite.
    Snapshot Take() const
    {
        // The values must stay in the order of the members hosts, vhosts, dynamicIni. They have
        // the same type, so a swap would compile and go unnoticed.
        return {TempDir::ReadFile(env->hostsFile), TempDir::ReadFile(env->vhostsFile),
                env->DynamicIniOnDisk()};
    }

    static std::string Read(const wxString& path) { return TempDir::ReadFile(path); }

    // A plain, case-sensitive substring search. Tests put "\n" at an end of the part where the
    // line must start or stop there, so that a longer name cannot match by accident.
    static bool Has(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }

    // Points at the shared server and does not own it; null until the first Reset.
    MariaDbServer* server = nullptr;
    std::unique_ptr<SiteEnv> env;
    // Root of the imported project, the value expected as codebasePath and as DocumentRoot.
    wxString project;
};

} // namespace

// Follows one successful import through the places it writes: the site folder, the site list, the
// hosts file, the virtual hosts file, the database and its grant.
TEST_F(SiteImportTest, ImportedSiteLivesInItsOwnCodebase)
{
    env->mgr->ImportSite(Request());

    // The new folder is named after the host and lies below the project, not below the stack's own
    // sites folder.
    const wxString siteDir = project + "/sites/blog.localhost";
    const std::string settings = Read(siteDir + "/settings.php");
    // The project's settings, then the managed section naming the new site.
    EXPECT_EQ(settings.find(PROJECT_SETTINGS), 0u) << settings;
    // The port is SiteEnvOptions::apachePort, 8082 by default.
    EXPECT_TRUE(Has(settings, "$base_url = 'http://blog.localhost:8082';")) << settings;
    EXPECT_TRUE(Has(settings, "'database' => 'imp_blog',")) << settings;
    // The closing marker with its newline is 19 characters long, so a last occurrence at size - 19
    // means that nothing follows the managed section.
    EXPECT_EQ(settings.size() - 19, settings.rfind("//</@@ORVX_CONF@@>\n"));
    // The files come later, copied by a step of the import command.
    EXPECT_FALSE(wxDirExists(siteDir + "/files"));

    // A new site goes to the end of the list, so it is found at index count - 1.
    velSiteInfo last;
    env->mgr->GetSite(env->mgr->GetSiteCount() - 1, &last);
    EXPECT_EQ(last.host, "blog.localhost");
    // The request said "default"; the record must name the new folder, or the manager would look
    // for the settings in the folder that was imported from.
    EXPECT_EQ(last.drupalSiteDir, "blog.localhost");
    EXPECT_EQ(last.codebasePath, project);
    EXPECT_TRUE(Has(env->DynamicIniOnDisk(), "codebasePath=" + project.utf8_string()));

    // The leading newline shows that the entry starts a line of its own below the existing
    // localhost line.
    EXPECT_TRUE(Has(Read(env->hostsFile), "\n127.0.0.1       blog.localhost"));
    const std::string vhosts = Read(env->vhostsFile);
    // Both directives are searched as one text, so the project must be the document root of this
    // very host and not of some other virtual host in the file.
    EXPECT_TRUE(
        Has(vhosts, "  ServerName blog.localhost\n  DocumentRoot \"" + project.utf8_string() + "\"\n"))
        << vhosts;
    EXPECT_TRUE(DbExists("imp_blog"));
    // Connects as the site's database user. USE fails for a user without rights on the database,
    // so the constant comes back only when the grant works.
    EXPECT_EQ(server->QueryOne("USE imp_blog; SELECT 'granted';", "drupaluser"), "granted");
    // The manager must not keep its administrative connection open once the import is over.
    EXPECT_FALSE(env->mgr->GetDb().IsConnected());
}

// The start of the new settings.php comes from the first source that exists: the site's
// settings.php, then its default.settings.php, then the template embedded in the program. The
// first case provides both files with different text, which proves the order and not just the
// presence.
TEST_F(SiteImportTest, SettingsTemplateOfTheImportedSite)
{
    struct Case {
        const char* why;
        const char* settings;        // sites/default/settings.php, null: none
        const char* defaultSettings; // sites/default/default.settings.php, null: none
        const char* expectedStart;   // null: the embedded template
    } cases[] = {
        {"its settings.php first", "<?php // live\n", "<?php // pristine\n", "<?php // live\n"},
        {"else its default.settings.php", nullptr, "<?php // pristine\n", "<?php // pristine\n"},
        {"else the embedded template", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Without this the second case would be refused, because the first one has already
        // registered blog.localhost.
        Reset(SiteEnvOptions());
        // Reset has just written this file, so it is removed first; otherwise the cases with null
        // settings would still find one.
        wxRemoveFile(project + "/sites/default/settings.php");
        if (c.settings)
            env->dir.WriteFile("projects/blog/sites/default/settings.php", c.settings);
        if (c.defaultSettings)
            env->dir.WriteFile("projects/blog/sites/default/default.settings.php", c.defaultSettings);
        std::string expected;
        if (c.expectedStart) {
            expected = c.expectedStart;
        } else {
            // The expected text is read from the embedded resource itself, so editing the template
            // does not break this test.
            std::unique_ptr<wxInputStream> res(CCUtil::FindResource("default.settings.php"));
            ASSERT_TRUE(res);
            // Read fills the string's existing storage, so it must have its full size beforehand.
            expected.resize(res->GetSize());
            res->Read(&expected[0], expected.size());
        }
        env->mgr->ImportSite(Request());
        const std::string settings = Read(project + "/sites/blog.localhost/settings.php");
        // Compares as many characters as the template has. A settings file shorter than that gives
        // a shorter substring and a plain mismatch, not an exception.
        EXPECT_EQ(settings.substr(0, expected.size()), expected);
        // The managed section opens with $base_url directly after its marker, whichever template
        // came before it.
        EXPECT_TRUE(Has(settings, "//<@@ORVX_CONF@@>\n$base_url = 'http://blog.localhost:8082';"));
    }
}

// Each case breaks one rule and expects the exact message, with hosts file, virtual hosts and
// dynamic.ini unchanged. The cases share one stack, which works because a refused import leaves
// nothing for the next case to trip over.
TEST_F(SiteImportTest, RefusedImportsChangeNothing)
{
    server->Run("CREATE DATABASE imp_taken");
    env->dir.WriteFile("projects/blog/sites/mine.localhost/settings.php", "<?php\n");
    // AddRecord goes around the manager, so this host is in the site list without a folder, a
    // database or a hosts line: the list entry is enough to refuse the import.
    env->AddRecord("taken.localhost", "imp_other");
    // In the last case "imp_blog" plus 28 underscores is 36 characters, 29 of them "_". Those
    // count twice, so the length is 36 + 29 = 65, one above the limit of 64.
    struct Case {
        const char* why;
        velImportSiteInfo info;
        wxString message;
    } cases[] = {
        {"a registered host", Request("taken.localhost"), "Site already exists: 'taken.localhost'"},
        {"the default host is registered too", Request("localhost"), "Site already exists: 'localhost'"},
        {"no such site folder",
         [this] {
             // The lambda is called on the spot. It starts from the valid request and spoils one
             // field, so the message can be traced to that field.
             velImportSiteInfo i = Request();
             i.siteDir = "example.com";
             return i;
         }(),
         "Imported site folder not found - '" + project + "/sites/example.com'"},
        {"a database of that name", Request("blog.localhost", "imp_taken"),
         "Database already exists - 'imp_taken'"},
        // The codebase already has a site folder named like the new host.
        {"a folder of that name", Request("mine.localhost"),
         "Cannot create '" + project + "/sites/mine.localhost'"},
        // The same rules as for a new site, before anything else.
        {"a URL path that would stop Apache",
         [this] {
             velImportSiteInfo i = Request();
             i.urlPath = "my shop";
             return i;
         }(),
         "Invalid URL path - 'my shop'\nA URL path is made of letters (a-z), digits, \".\", \"_\", \"~\" and "
         "\"-\", with \"/\" between its parts, for example shop or blog/2024."},
        {"a folder name the CMS keeps", Request("all"),
         "all host name is reserved\nsites/all is a folder the CMS keeps for itself."},
        {"a database name too long for its grant", Request("blog.localhost", "imp_blog" + wxString('_', 28)),
         "Invalid database name\nThe name is too long: it may have at most 64 characters, and each \"_\" "
         "counts as two."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Snapshot before = Take();
        // ErrorOf gives "" when nothing is raised, so an import that is wrongly accepted fails
        // here as a message mismatch.
        EXPECT_EQ(ErrorOf([&] { env->mgr->ImportSite(c.info); }), c.message);
        EXPECT_TRUE(before == Take());
    }
    // Several of the refused requests named this database and this folder, so one check after the
    // loop covers them.
    EXPECT_FALSE(DbExists("imp_blog"));
    EXPECT_FALSE(wxDirExists(project + "/sites/blog.localhost"));
    // A refusal must not clean up a folder it did not create: the one found there keeps its
    // content.
    EXPECT_EQ(Read(project + "/sites/mine.localhost/settings.php"), "<?php\n");
}

// A step that fails part way takes the earlier ones back, last first, as
// creating a site does; and on success the steps can be handed on, so that
// a later step of the import (the dump, the files) takes the whole site back.
TEST_F(SiteImportTest, AFailedOrLaterFailedImportLeavesNothing)
{
    struct Case {
        const char* why;
        const char* errorStart; // "": the import succeeds, and a later step fails
        bool recordSaved;       // the undo list names the site list entry
    } cases[] = {
        // MariaDB takes the database, then refuses the grant.
        {"the grant", "MySQL Error:", false},
        // dynamic.ini cannot be written.
        {"the site list", "Cannot write file - ", false},
        // A record edited by hand makes the virtual hosts file one Apache
        // refuses; the real Apache says so in its own words.
        {"the virtual hosts", "Apache does not accept the new virtual hosts configuration:\nAH00526: Syntax error",
         true},
        {"a later step", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SiteEnvOptions options;
        // Needed for the virtual hosts case, where the real Apache has to reject the written file.
        options.apacheConfigTest = true;
        // The case's label also selects its setup here and below, so changing a label means
        // changing these comparisons. The std::string is needed because two const char* would be
        // compared as addresses.
        if (std::string(c.why) == "the grant")
            options.siteDbUser = wxString('u', 200); // longer than MariaDB's user names
        Reset(options);
        // Added after Reset, which would have thrown it away. AddRecord skips the URL path rules,
        // so the space in "my shop" reaches the virtual hosts file when the import writes it anew
        // with this record in it.
        if (std::string(c.why) == "the virtual hosts")
            env->AddRecord("hand.localhost", "imp_other", "my shop");
        // Grants that earlier imports left behind would hide this one's.
        server->Run("DELETE FROM mysql.db WHERE Db LIKE 'imp%blog'; FLUSH PRIVILEGES;");
        // dynamic.ini as the panel writes it, every group in it: the undo
        // writes it so.
        ASSERT_TRUE(env->Dynamic().Save());
        // Taken after the Save above, so that its rewriting of dynamic.ini does not count as a
        // change, and before the path is redirected below.
        const Snapshot before = Take();
        // The folder "gone" does not exist, so saving the site list fails after the folder, the
        // hosts line and the database are already made.
        if (std::string(c.why) == "the site list")
            env->Dynamic().m_filePath = env->dir / "gone/dynamic.ini";

        velSiteJournal journal;
        wxString message = ErrorOf([&] { env->mgr->ImportSite(Request(), &journal); });
        // In the case that succeeds, the later failure is played by calling Undo directly. Its
        // report takes the place of the exception's message, so the checks below serve both ways.
        if (*c.errorStart == '\0') {
            ASSERT_EQ(message, "");
            EXPECT_TRUE(DbExists("imp_blog"));
            // Five steps, one for each line of the full report: site folder, hosts line, database,
            // site list entry, virtual hosts file.
            EXPECT_EQ(journal.GetStepCount(), 5u);
            message = journal.Undo();
        } else {
            // The failed import has already undone its own steps. Leaving them in the caller's
            // journal would have them undone a second time.
            EXPECT_TRUE(journal.IsEmpty()) << "nothing handed on from a failed import";
        }
        // With an empty errorStart this holds for any message; the exact report is checked at its
        // end.
        EXPECT_TRUE(message.StartsWith(c.errorStart)) << message;
        // The expected report, last step first. The virtual hosts line appears only when that step
        // had completed, and the site list entry only when the record was saved. The database is
        // listed even in the grant case, because it was created before the grant was refused.
        wxString undone = "\nUndone, so that nothing is left half-made:";
        if (*c.errorStart == '\0')
            undone << "\n  - the virtual hosts file " << env->vhostsFile;
        if (c.recordSaved)
            undone << "\n  - the site list entry of blog.localhost";
        undone << "\n  - the database imp_blog\n  - the hosts-file line of blog.localhost\n  - the site folder "
               << project << "/sites/blog.localhost";
        // Compares the end, since the text in between is MariaDB's or Apache's own. It also shows
        // that no "Not undone" part follows.
        EXPECT_TRUE(message.EndsWith(undone)) << message;

        // Points the configuration back to the real file after the site list case.
        env->Dynamic().m_filePath = env->dir / "dynamic.ini";
        EXPECT_TRUE(before == Take()) << "hosts file, virtual hosts and dynamic.ini as they were";
        // Asks the list in memory, which the snapshot of the files does not cover.
        EXPECT_FALSE(env->mgr->HasSite("blog.localhost"));
        EXPECT_FALSE(wxFileName::Exists(project + "/sites/blog.localhost"));
        EXPECT_FALSE(DbExists("imp_blog"));
        // A grant stores the name with its wildcard escaped, as imp\_blog. The pattern imp%blog
        // finds it with or without the backslash, where a comparison with imp_blog would miss it.
        EXPECT_EQ(server->QueryOne("SELECT COUNT(*) FROM mysql.db WHERE Db LIKE 'imp%blog'"), "0") << "no grant";
    }
}

// The renamed site is both the current and the latest created one, so both settings have to follow
// the new name along with the record, the folder, the settings, the hosts file and the virtual
// hosts.
TEST_F(SiteImportTest, RenamingTheCurrentSite)
{
    env->mgr->CreateSite(SiteEnv::Site("old.localhost", "edit_site"));
    // A second record behind the first makes visible that the renamed record moves to the end of
    // the list.
    env->AddRecord("other.localhost", "edit_other");
    env->mgr->SetCurrentSite("old.localhost");
    env->mgr->SetLatestCreatedSite("old.localhost");
    // An uploaded file that exists nowhere else: it survives only if the site folder is moved and
    // not built anew.
    env->dir.WriteFile("htdocs/velora-drupal/sites/old.localhost/files/upload.txt", "kept");

    env->mgr->EditSiteHost("old.localhost", "new.localhost");

    EXPECT_EQ(env->mgr->GetCurrentSite(), "new.localhost");
    EXPECT_EQ(env->mgr->GetLatestCreatedSite(), "new.localhost"); // not back to the default site
    EXPECT_FALSE(env->mgr->HasSite("old.localhost"));
    velSiteInfo last;
    env->mgr->GetSite(env->mgr->GetSiteCount() - 1, &last);
    EXPECT_EQ(last.host, "new.localhost");
    EXPECT_EQ(last.drupalSiteDir, "new.localhost");
    // The database keeps its name; a new host changes the address of a site, not its data.
    EXPECT_EQ(last.dbName, "edit_site");
    const std::string ini = env->DynamicIniOnDisk();
    // old.localhost was created before other.localhost, yet its renamed record now comes after it.
    EXPECT_LT(ini.find("host=other.localhost"), ini.find("host=new.localhost")) << ini;
    EXPECT_TRUE(Has(ini, "current=new.localhost")) << ini;

    EXPECT_FALSE(wxDirExists(env->sitesDir + "/old.localhost"));
    EXPECT_EQ(Read(env->sitesDir + "/new.localhost/files/upload.txt"), "kept");
    const std::string settings = Read(env->sitesDir + "/new.localhost/settings.php");
    EXPECT_TRUE(Has(settings, "$base_url = 'http://new.localhost:8082';")) << settings;
    // The old name must be gone from the whole file, not just from $base_url.
    EXPECT_FALSE(Has(settings, "old.localhost")) << settings;

    const std::string hosts = Read(env->hostsFile);
    EXPECT_FALSE(Has(hosts, "old.localhost")) << hosts;
    EXPECT_TRUE(Has(hosts, "127.0.0.1       new.localhost")) << hosts;
    const std::string vhosts = Read(env->vhostsFile);
    EXPECT_TRUE(Has(vhosts, "ServerName new.localhost\n")) << vhosts;
    EXPECT_FALSE(Has(vhosts, "old.localhost")) << vhosts;
}

// The counterpart of the test above: the current site follows a rename only if it is the one
// renamed.
TEST_F(SiteImportTest, RenamingAnotherSiteLeavesTheCurrentOne)
{
    env->mgr->CreateSite(SiteEnv::Site("old.localhost", "edit_site"));
    // Set explicitly, so the test does not depend on which site is current after CreateSite.
    env->mgr->SetCurrentSite("localhost");
    env->mgr->EditSiteHost("old.localhost", "new.localhost");
    EXPECT_EQ(env->mgr->GetCurrentSite(), "localhost");
    EXPECT_TRUE(env->mgr->HasSite("new.localhost"));
}

// The cases cover the old host, the new host and the two being equal. They run on one stack, since
// none of them may change anything.
TEST_F(SiteImportTest, RefusedHostChanges)
{
    env->mgr->CreateSite(SiteEnv::Site("old.localhost", "edit_site"));
    env->AddRecord("taken.localhost", "edit_other");
    // Renaming a site to its own host expects no message, although that host is registered: equal
    // names count as nothing to do, not as a duplicate.
    struct Case {
        const char* why;
        wxString oldHost, newHost, message;
    } cases[] = {
        {"the default site", "localhost", "new.localhost", "Cannot edit default site"},
        {"a registered host", "old.localhost", "taken.localhost", "Site already exists: 'taken.localhost'"},
        {"the default host", "old.localhost", "localhost", "Site already exists: 'localhost'"},
        {"an unknown site", "gone.localhost", "new.localhost", "Site with host 'gone.localhost' not found"},
        {"no change at all", "old.localhost", "old.localhost", ""},
        // The host-name rule, as in every other way in (site_rules_test has them all).
        {"the edit dialog once took \"..\"", "old.localhost", "..",
         "Invalid host name - '..'\nA host name has no empty part: no dot at its start or end, and never two "
         "in a "
         "row."},
        {"a folder name the CMS keeps", "old.localhost", "default",
         "default host name is reserved\nsites/default is a folder the CMS keeps for itself."},
        {"\"-\" at the start of a label", "old.localhost", "-x.test",
         "Invalid host name - '-x.test'\nThe part '-x' starts or ends with \"-\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Snapshot before = Take();
        EXPECT_EQ(ErrorOf([&] { env->mgr->EditSiteHost(c.oldHost, c.newHost); }), c.message);
        EXPECT_TRUE(before == Take());
    }
}

// The hosts file is changed before the folder is renamed, so a failed folder rename has to take
// the hosts line back.
TEST_F(SiteImportTest, RenameThatFailsPutsTheHostsFileBack)
{
    env->mgr->CreateSite(SiteEnv::Site("old.localhost", "edit_site"));
    // Removing the folder without telling the manager leaves a registered site whose folder cannot
    // be renamed.
    ASSERT_TRUE(CCUtil::DeleteFolder(env->sitesDir + "/old.localhost"));
    const std::string ini = env->DynamicIniOnDisk();
    const std::string hosts = Read(env->hostsFile);

    // The report names one step because the hosts line was the only one completed; the site list
    // had not been touched yet.
    EXPECT_EQ(ErrorOf([&] { env->mgr->EditSiteHost("old.localhost", "new.localhost"); }),
              "Cannot rename\n" + env->sitesDir + "/old.localhost\nto\n" + env->sitesDir +
                  "/new.localhost"
                  "\nUndone, so that nothing is left half-made:"
                  "\n  - the hosts-file line of new.localhost in place of old.localhost");
    EXPECT_EQ(env->DynamicIniOnDisk(), ini);
    EXPECT_TRUE(env->mgr->HasSite("old.localhost"));
    EXPECT_EQ(Read(env->hostsFile), hosts) << "the hosts file as it was";
}

// Moves a site from the root of its host to a path below it, then tries edits that must be refused
// with the files left as they are.
TEST_F(SiteImportTest, UrlPathFromEmptyToShop)
{
    env->mgr->CreateSite(SiteEnv::Site("shop.localhost", "edit_site"));
    // Stands behind shop.localhost at first, so finding shop.localhost last afterwards shows that
    // an edited record is put at the end.
    env->AddRecord("other.localhost", "edit_other");

    env->mgr->EditSiteUrlPath("shop.localhost", "shop");

    velSiteInfo last;
    env->mgr->GetSite(env->mgr->GetSiteCount() - 1, &last);
    EXPECT_EQ(last.host, "shop.localhost");
    EXPECT_EQ(last.urlPath, "shop");
    EXPECT_TRUE(Has(env->DynamicIniOnDisk(), "urlPath=shop"));
    const std::string vhosts = Read(env->vhostsFile);
    EXPECT_TRUE(Has(vhosts, "  ServerName shop.localhost\n"));
    // For /shop/node/1 the first group is "/node/1", which leads to /velora-drupal/node/1; for
    // /shop it is empty. /shopping does not match, because after "shop" the path must end or go on
    // with a slash.
    EXPECT_TRUE(Has(vhosts, "  RewriteRule ^/shop($|/(.*))$ /velora-drupal$1\n")) << vhosts;
    EXPECT_FALSE(Has(vhosts, "  RewriteRule ^(/.*)?$ /velora-drupal$1\n  </")) << vhosts;
    EXPECT_TRUE(Has(Read(env->sitesDir + "/shop.localhost/settings.php"),
                    "$base_url = 'http://shop.localhost:8082/shop';"));

    // Taken after the successful edit, so the refused ones below are measured against the site
    // with its path in place.
    const Snapshot before = Take();
    EXPECT_EQ(ErrorOf([&] { env->mgr->EditSiteUrlPath("localhost", "shop"); }), "Cannot edit default site");
    EXPECT_TRUE(before == Take());
    // A path that would take Apache down for every site never gets that far.
    for (const char* path : {"my shop", "it's", "a\"b"}) {
        // Compares the first line alone; the explanation below it belongs to the URL path rule.
        EXPECT_TRUE(ErrorOf([&] {
                        env->mgr->EditSiteUrlPath("shop.localhost", path);
                    }).StartsWith(wxString::Format("Invalid URL path - '%s'\n", path)))
            << path;
        EXPECT_TRUE(before == Take()) << path;
    }
}

// The owner of the files folder is read from the User directive in Apache's main configuration,
// since uploads are written by Apache's workers. Without a User directive in effect, the folder
// keeps its owner.
TEST_F(SiteImportTest, FilesFolderGoesToTheWebServersUser)
{
    // Changing a file's owner takes root. The expected owner 0 also relies on it, because the
    // test's files belong to whoever runs it.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root hands files to another user";
    // 33 is the user id of www-data on Debian and its relatives, so the first case expects a
    // system with that account.
    struct Case {
        const char* why;
        const char* config;
        uid_t owner;
    } cases[] = {
        {"workers drop to www-data", "ServerRoot \"/x\"\n  User www-data\nGroup www-data\n", 33},
        {"a commented-out User does not count", "#User www-data\n", 0},
        {"workers run as the panel's user", "User root\n", 0},
        {"no User directive", "Listen 8082\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SiteEnvOptions options;
        options.apacheConfig = c.config;
        // The configuration is part of the options, so each case needs a stack of its own.
        Reset(options);
        // A plain folder that is not in the site list: FixSitePermissions works from the path
        // alone.
        const wxString siteDir = env->dir.Path() + "/site";
        // Two levels deep, so that a change of the top folder alone would be noticed.
        env->dir.WriteFile("site/files/styles/a.css", "a");
        env->dir.WriteFile("site/settings.php", "<?php\n");
        env->mgr->FixSitePermissions(siteDir);
        struct stat st;
        for (const char* path : {"/files", "/files/styles", "/files/styles/a.css"}) {
            // lstat reports on the entry itself and would not follow a symbolic link to another
            // file's owner.
            ASSERT_EQ(lstat((siteDir + path).utf8_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.owner) << path;
        }
        ASSERT_EQ(lstat((siteDir + "/settings.php").utf8_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "only the files folder is handed over";
    }
}
