// Creating and deleting sites end to end: a temporary codebase, hosts file
// and virtual hosts file, and a real MariaDB server.
#include "site_env.h"

#include "core/common.h"
#include "support/mariadb_server.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <memory>

namespace {

// The markers enclose the section that is rewritten for each site; the text before them must come
// through a copy unchanged, which the tests check by position.
const char* const DEFAULT_SETTINGS =
    "<?php\n// default site\n"
    "//<@@ORVX_CONF@@>\n$base_url = 'http://localhost:8082';\n//</@@ORVX_CONF@@>\n";

// Gives each test a new SiteEnv, with its own files and site manager, on top of one MariaDB server
// that all tests share. Files vanish with the environment, databases do not, so the names cd_blog
// and cd_other are cleared by hand.
class CreateDeleteTest : public ::testing::Test {
protected:
    // Tests with several cases call this again inside their loops to start each case from the same
    // state. Pointers or paths taken from the former env are invalid afterwards.
    void SetUp() override
    {
        server = &MariaDbServer::Shared();
        // make_unique builds the new environment before the assignment destroys the old one, so
        // without this reset two would exist together.
        env.reset(); // one configuration at a time
        SiteEnvOptions options;
        options.mysqlPort = server->Port();
        options.defaultSettings = DEFAULT_SETTINGS;
        env = std::make_unique<SiteEnv>(options);
        // An earlier test or case may have left these behind, and CreateSite refuses a database
        // that already exists.
        server->Run("DROP DATABASE IF EXISTS cd_blog; DROP DATABASE IF EXISTS cd_other;");
    }

    // Asks the server directly instead of the site manager, so it also works while the manager is
    // configured with a dead port.
    bool DbExists(const std::string& db) const
    {
        return server->QueryOne("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db +
                                "'") == "1";
    }

    // Everything a site operation may touch, to compare before and after.
    struct Snapshot {
        std::string hosts, vhosts, dynamicIni;
        int siteCount;
        // Files are compared as whole texts, so a changed order or a stray blank line counts as a
        // change. The count comes from the manager's list in memory and catches an entry that
        // never reached the disk.
        bool operator==(const Snapshot& o) const
        {
            return hosts == o.hosts && vhosts == o.vhosts && dynamicIni == o.dynamicIni &&
                   siteCount == o.siteCount;
        }
    };
    Snapshot Take() const
    {
        return {TempDir::ReadFile(env->hostsFile), TempDir::ReadFile(env->vhostsFile),
                env->DynamicIniOnDisk(), env->mgr->GetSiteCount()};
    }

    // The folder is named after the host, so after a rename the new host has to be given.
    std::string Settings(const wxString& host) const
    {
        return TempDir::ReadFile(env->sitesDir + "/" + host + "/settings.php");
    }

    // Points to the shared server and does not own it.
    MariaDbServer* server = nullptr;
    std::unique_ptr<SiteEnv> env;
};

} // namespace

TEST_F(CreateDeleteTest, CreatedSiteIsCompleteAndLastInTheList)
{
    // This site exists only as a record: it gets no folder and no database, yet must be treated as
    // a listed site.
    env->AddRecord("first.localhost", "cd_other");
    env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog"));

    // The list holds localhost at 0, first.localhost at 1 and the new site at 2.
    ASSERT_EQ(3, env->mgr->GetSiteCount());
    velSiteInfo last;
    env->mgr->GetSite(2, &last);
    EXPECT_EQ("blog.localhost", last.host);
    EXPECT_NE(std::string::npos, env->DynamicIniOnDisk().find("host=blog.localhost"));

    EXPECT_TRUE(wxDirExists(env->sitesDir + "/blog.localhost/files"));
    const std::string settings = Settings("blog.localhost");
    // A copy of the default site's settings whose section now names the new site.
    EXPECT_EQ(0u, settings.find(
                      "<?php\n// default site\n//<@@ORVX_CONF@@>\n$base_url = 'http://blog.localhost:8082';"))
        << settings;
    // The database name is the last part of the connection URL, so the slash before it and the
    // quote after it rule out a longer name.
    EXPECT_NE(std::string::npos, settings.find("/cd_blog';")) << settings;
    // The end marker with its line break is 19 characters long, so finding it at size minus 19
    // proves that nothing follows it.
    EXPECT_EQ(settings.size() - 19, settings.rfind("//</@@ORVX_CONF@@>\n")) << "ends with the section";

    // The leading line break shows that the entry starts a line of its own and was not glued to
    // the text before it.
    EXPECT_NE(std::string::npos, TempDir::ReadFile(env->hostsFile).find("\n127.0.0.1       blog.localhost"));
    const std::string vhosts = TempDir::ReadFile(env->vhostsFile);
    EXPECT_NE(std::string::npos, vhosts.find("  ServerName blog.localhost\n"));
    // first.localhost was added as a record only, so its appearance here shows that the file is
    // written from the whole list and not just extended by the new site.
    EXPECT_NE(std::string::npos, vhosts.find("  ServerName first.localhost\n"));
    EXPECT_TRUE(DbExists("cd_blog"));
    // MariaDB refuses USE to an account without any privilege on the database, so the statement is
    // there to exercise the grant made for the site.
    EXPECT_EQ("1", server->QueryOne("SELECT 1 FROM DUAL; USE cd_blog;", "drupaluser"));
    // The connection is opened for the operation only and must not stay open after it.
    EXPECT_FALSE(env->mgr->GetDb().IsConnected());
}

// The cases go down the order of preference: each one takes away the source that won before it.
TEST_F(CreateDeleteTest, TemplateChoice)
{
    struct Case {
        const char* why;
        const char* settings;        // default/settings.php, null: none
        const char* defaultSettings; // default/default.settings.php, null: none
        const char* expectedStart;   // null: the embedded template
    } cases[] = {
        {"the default site's settings.php first", "<?php // live\n", "<?php // pristine\n",
         "<?php // live\n"},
        {"else its default.settings.php", nullptr, "<?php // pristine\n", "<?php // pristine\n"},
        {"else the embedded template", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        // SetUp has written DEFAULT_SETTINGS here; it is removed so that a null entry in the table
        // really means no file.
        wxRemoveFile(env->sitesDir + "/default/settings.php");
        if (c.settings)
            env->dir.WriteFile("htdocs/velora-drupal/sites/default/settings.php", c.settings);
        if (c.defaultSettings)
            env->dir.WriteFile("htdocs/velora-drupal/sites/default/default.settings.php", c.defaultSettings);
        std::string expected;
        if (c.expectedStart) {
            expected = c.expectedStart;
        } else {
            std::unique_ptr<wxInputStream> res(CCUtil::FindResource("default.settings.php"));
            ASSERT_TRUE(res) << "the build embeds default.settings.php";
            char buffer[4096];
            // The last block is usually shorter than the buffer, so only the LastRead bytes are
            // appended, and a read of nothing ends the loop.
            while (!res->Eof() && res->Read(buffer, sizeof buffer).LastRead() > 0)
                expected.append(buffer, res->LastRead());
        }
        env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog"));
        const std::string settings = Settings("blog.localhost");
        // Comparing a prefix of the template's full length shows that it was copied whole. The two
        // file templates hold no marker section, so the one looked for next must have been added
        // behind their text.
        EXPECT_EQ(expected, settings.substr(0, expected.size())) << c.why;
        EXPECT_NE(std::string::npos,
                  settings.find("//<@@ORVX_CONF@@>\n$base_url = 'http://blog.localhost:8082';"))
            << c.why;
        env->mgr->DeleteSite("blog.localhost");
    }
}

// Each case breaks one rule and leaves the rest of the request valid, so the message shows which
// check answered. For the long database name, cd_blog plus 29 underscores has 36 characters, 30 of
// them underscores, which count twice: 36 + 30 = 66, over the limit of 64. One underscore fewer
// would give 35 + 29 = 64.
TEST_F(CreateDeleteTest, RefusalsChangeNothing)
{
    env->AddRecord("taken.localhost", "cd_other");
    // Only cd_other is created. cd_blog stays absent, so if it is found after a refusal, the
    // refused attempt made it.
    server->Run("CREATE DATABASE cd_other;");
    // The folder has no record in the site list, so the check for a listed host does not catch it
    // and the folder check has to.
    env->dir.WriteFile("htdocs/velora-drupal/sites/leftover.localhost/settings.php", "");
    struct Case {
        const char* why;
        velSiteInfo si;
        wxString expected;
    } cases[] = {
        {"the default host is reserved", SiteEnv::Site("localhost", "cd_blog"),
         "'localhost' site name is reserved"},
        {"a host in the list", SiteEnv::Site("taken.localhost", "cd_blog"),
         "Site already exists: 'taken.localhost'"},
        {"a folder left from an earlier attempt", SiteEnv::Site("leftover.localhost", "cd_blog"),
         "Folder already exists - '" + env->sitesDir + "/leftover.localhost'"},
        {"an existing database, before the hosts file is touched",
         SiteEnv::Site("blog.localhost", "cd_other"), "Database already exists - 'cd_other'"},
        {"a codebase without sites folder",
         SiteEnv::Site("blog.localhost", "cd_blog", "", env->dir / "nocode"),
         "'" + env->dir / "nocode/sites" + "' is not writable"},
        // The rules come before anything else; what a rule allows is tested in site_rules_test.
        {"a host the hosts-file pattern cannot take", SiteEnv::Site("bad(host.localhost", "cd_blog"),
         "Invalid host name - 'bad(host.localhost'\nA host name is made of letters (a-z), digits, \"-\" and "
         "\"_\", with dots between its parts."},
        {"a folder name the CMS keeps", SiteEnv::Site("default", "cd_blog"),
         "default host name is reserved\nsites/default is a folder the CMS keeps for itself."},
        {"a URL path that would stop Apache", SiteEnv::Site("blog.localhost", "cd_blog", "my shop"),
         "Invalid URL path - 'my shop'\nA URL path is made of letters (a-z), digits, \".\", \"_\", \"~\" and "
         "\"-\", with \"/\" between its parts, for example shop or blog/2024."},
        {"a database name too long for its grant",
         SiteEnv::Site("blog.localhost", "cd_blog" + wxString('_', 29)),
         "Invalid database name\nThe name is too long: it may have at most 64 characters, and each \"_\" "
         "counts "
         "as two."},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, so a failure is reported for the case that caused the change
        // and not for those after it.
        const Snapshot before = Take();
        EXPECT_EQ(c.expected, ErrorOf([&] { env->mgr->CreateSite(c.si); })) << c.why;
        EXPECT_TRUE(before == Take()) << c.why;
        EXPECT_FALSE(DbExists("cd_blog")) << c.why;
        EXPECT_FALSE(wxDirExists(env->sitesDir + "/blog.localhost")) << c.why;
        // Must hold for the refusal over the existing database too, where the server has to be
        // asked before the answer is known.
        EXPECT_FALSE(env->mgr->GetDb().IsConnected()) << c.why;
    }
}

TEST_F(CreateDeleteTest, MissingGeneratedFilesAreRefusedFirst)
{
    // true takes away the hosts file, false the virtual hosts file.
    for (const bool hostsFile : {true, false}) {
        // Brings back the file removed in the round before. The expected text is built only after
        // this, as it contains paths of the new environment.
        SetUp();
        const wxString expected =
            hostsFile ? "hosts file doesn't exist or is not writable.\n'" + env->hostsFile + "'"
                      : "Apache virtual hosts configuration file doesn't exist or is not writable - '" +
                            env->vhostsFile + "'";
        wxRemoveFile(hostsFile ? env->hostsFile : env->vhostsFile);
        EXPECT_EQ(expected,
                  ErrorOf([&] { env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog")); }));
        EXPECT_FALSE(wxDirExists(env->sitesDir + "/blog.localhost")) << expected;
        EXPECT_FALSE(DbExists("cd_blog")) << expected;
        EXPECT_FALSE(wxFileExists(hostsFile ? env->hostsFile : env->vhostsFile)) << "not created";
    }
}

// A step that fails part way takes the earlier ones back, last first, and
// the message says what was undone: nothing is left half-made.
TEST_F(CreateDeleteTest, AFailedStepUndoesTheEarlierOnes)
{
    struct Case {
        const char* why;
        const char* errorStart;
        bool databaseMade; // the undo list names the database
    } cases[] = {
        // MariaDB takes the database, then refuses the grant.
        {"the grant", "MySQL Error:", true},
        // dynamic.ini cannot be written.
        {"the site list", "Cannot write file - ", true},
        // A record edited by hand makes the virtual hosts file one Apache
        // refuses; the real Apache says so in its own words.
        {"the virtual hosts",
         "Apache does not accept the new virtual hosts configuration:\nAH00526: Syntax error", true},
    };
    // SetUp is not called again here, because each case needs its options before the environment
    // is built.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        env.reset();
        SiteEnvOptions options;
        options.mysqlPort = server->Port();
        options.defaultSettings = DEFAULT_SETTINGS;
        options.apacheConfigTest = true;
        if (std::string(c.why) == "the grant")
            options.siteDbUser = wxString('u', 200); // longer than MariaDB's user names
        env = std::make_unique<SiteEnv>(options);
        // The server is shared between the cases, so a database left by a failed one would turn
        // the next into a refusal.
        server->Run("DROP DATABASE IF EXISTS cd_blog;");
        // CreateSite refuses "my shop" as a URL path, so the bad value has to enter as a ready
        // record, past that check.
        if (std::string(c.why) == "the virtual hosts")
            env->AddRecord("hand.localhost", "cd_other", "my shop");
        // Taken after the bad record is in place, since that record belongs to the state to be
        // restored, and before the path of dynamic.ini is bent.
        const Snapshot before = Take();
        if (std::string(c.why) == "the site list")
            env->Dynamic().m_filePath = env->dir / "gone/dynamic.ini";

        const wxString msg =
            ErrorOf([&] { env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog")); });
        EXPECT_TRUE(msg.StartsWith(c.errorStart)) << msg;
        // The list shows the order of the steps backwards: hosts-file line, site folder, database,
        // site list entry, virtual hosts. Only a failure at the virtual hosts comes after the
        // entry was written, so only that case names it; in the site list case writing the entry
        // is itself what fails.
        wxString undone = "\nUndone, so that nothing is left half-made:";
        if (std::string(c.why) == "the virtual hosts")
            undone << "\n  - the site list entry of blog.localhost";
        undone << "\n  - the database cd_blog\n  - the site folder " << env->sitesDir
               << "/blog.localhost\n  - the hosts-file line of blog.localhost";
        EXPECT_TRUE(msg.EndsWith(undone)) << msg;

        // The site list case has pointed this into a folder that does not exist; the second
        // attempt below needs a path it can write.
        env->Dynamic().m_filePath = env->dir / "dynamic.ini";
        EXPECT_TRUE(before == Take()) << "hosts file, virtual hosts, dynamic.ini and the list as they were";
        EXPECT_FALSE(env->mgr->HasSite("blog.localhost"));
        EXPECT_FALSE(wxDirExists(env->sitesDir + "/blog.localhost"));
        EXPECT_FALSE(DbExists("cd_blog"));
        EXPECT_FALSE(env->mgr->GetDb().IsConnected());
        // Nothing blocks a second attempt once the cause is gone.
        if (std::string(c.why) == "the site list") {
            // Only this case can be retried in the same environment: the overlong user name and
            // the bad record of the other two are still there.
            EXPECT_EQ("", ErrorOf([&] { env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog")); }));
            EXPECT_TRUE(env->mgr->HasSite("blog.localhost"));
            env->mgr->DeleteSite("blog.localhost");
        }
    }
}

// Two sites are created and deleted one at a time, which shows first that the other one is spared
// and then that nothing remains.
TEST_F(CreateDeleteTest, DeleteRemovesEverythingItCreated)
{
    const std::string hostsBefore = TempDir::ReadFile(env->hostsFile);
    env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog"));
    env->mgr->CreateSite(SiteEnv::Site("other.localhost", "cd_other"));
    env->mgr->DeleteSite("blog.localhost");

    EXPECT_FALSE(env->mgr->HasSite("blog.localhost"));
    EXPECT_EQ(std::string::npos, env->DynamicIniOnDisk().find("blog.localhost"));
    EXPECT_FALSE(wxDirExists(env->sitesDir + "/blog.localhost"));
    EXPECT_FALSE(DbExists("cd_blog"));
    EXPECT_TRUE(DbExists("cd_other"));
    const std::string hosts = TempDir::ReadFile(env->hostsFile);
    EXPECT_EQ(std::string::npos, hosts.find("blog.localhost"));
    EXPECT_NE(std::string::npos, hosts.find("127.0.0.1       other.localhost"));
    const std::string vhosts = TempDir::ReadFile(env->vhostsFile);
    EXPECT_EQ(std::string::npos, vhosts.find("blog.localhost"));
    EXPECT_NE(std::string::npos, vhosts.find("ServerName other.localhost"));

    env->mgr->DeleteSite("other.localhost");
    // The default site is still in the list, yet the file is empty, so localhost has no entry of
    // its own here.
    EXPECT_EQ("", TempDir::ReadFile(env->vhostsFile));
    // Equal to the last byte, so adding and removing lines leaves no blank line behind, even with
    // the sites removed in the order they were added.
    EXPECT_EQ(hostsBefore, TempDir::ReadFile(env->hostsFile));
}

// dropDbByHand and removeFolderByHand take a part of the site away behind the manager's back.
// Deleting must still succeed, or such a site could never leave the list.
TEST_F(CreateDeleteTest, DeleteCases)
{
    struct Case {
        const char* why;
        const char* current; // current site before
        bool dropDbByHand;
        bool removeFolderByHand;
        const char* currentAfter;
    } cases[] = {
        {"deleting the current site makes localhost current", "blog.localhost", false, false, "localhost"},
        {"deleting another site keeps the current one", "other.localhost", false, false, "other.localhost"},
        {"database already dropped outside", "localhost", true, false, "localhost"},
        {"folder already removed by hand", "localhost", false, true, "localhost"},
    };
    for (const Case& c : cases) {
        SetUp();
        // A plain record is enough to have a second host that can be the current site.
        env->AddRecord("other.localhost", "cd_other");
        env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog"));
        env->mgr->SetCurrentSite(c.current);
        if (c.dropDbByHand)
            server->Run("DROP DATABASE cd_blog;");
        if (c.removeFolderByHand)
            CCUtil::DeleteFolder(env->sitesDir + "/blog.localhost");
        EXPECT_EQ("", ErrorOf([&] { env->mgr->DeleteSite("blog.localhost"); })) << c.why;
        EXPECT_EQ(c.currentAfter, env->mgr->GetCurrentSite()) << c.why;
        // The choice has to reach the file as well, or the next start would read a current site
        // that no longer exists.
        EXPECT_NE(std::string::npos, env->DynamicIniOnDisk().find(std::string("current=") + c.currentAfter))
            << c.why;
        EXPECT_FALSE(env->mgr->HasSite("blog.localhost")) << c.why;
        EXPECT_FALSE(DbExists("cd_blog")) << c.why;
    }
}

TEST_F(CreateDeleteTest, DeleteWithMariaDbStoppedChangesNothing)
{
    env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog"));
    env->mgr->SetCurrentSite("blog.localhost");
    // Taken with blog.localhost as the current site, so the comparison also notices a delete that
    // falls back to localhost before it fails.
    const Snapshot before = Take();
    const std::string settings = Settings("blog.localhost");

    // MariaDB stopped: nothing answers on the configured port.
    env->Dynamic().services.mysqlPort = MariaDbServer::FreePort();
    // The delete must find out that the server is away before its first change, as a dropped
    // folder or record could not be brought back by starting MariaDB.
    const wxString msg = ErrorOf([&] { env->mgr->DeleteSite("blog.localhost"); });
    EXPECT_TRUE(msg.StartsWith("MariaDB is not running: start the stack")) << msg;
    EXPECT_NE(wxNOT_FOUND, msg.Find("\nThe site was not deleted: nothing has been changed.")) << msg;
    EXPECT_TRUE(before == Take()) << "hosts line, virtual host, record and current site stay";
    EXPECT_EQ(settings, Settings("blog.localhost")) << "the site folder stays";
    EXPECT_TRUE(wxDirExists(env->sitesDir + "/blog.localhost/files"));
    // The real server has been running all the time; only the configured port leads nowhere, so
    // this query still gets its answer.
    EXPECT_TRUE(DbExists("cd_blog"));
    EXPECT_FALSE(env->mgr->GetDb().IsConnected());

    // Once MariaDB runs again the same delete goes through.
    env->Dynamic().services.mysqlPort = server->Port();
    EXPECT_EQ("", ErrorOf([&] { env->mgr->DeleteSite("blog.localhost"); }));
    EXPECT_FALSE(env->mgr->HasSite("blog.localhost"));
    EXPECT_FALSE(wxDirExists(env->sitesDir + "/blog.localhost"));
    EXPECT_FALSE(DbExists("cd_blog"));
}

// Joined to the sites folder, ".." and "sub/../.." both lead to the folder above it and "." to the
// sites folder itself. Deleting by such a path would take the codebase or all sites with it, so
// only the record may go.
TEST_F(CreateDeleteTest, HostThatIsNoFolderNameDeletesNoFolder)
{
    // Records such hosts can only come from a hand-edited dynamic.ini.
    for (const char* host : {"..", "sub/../..", "."}) {
        SetUp();
        env->AddRecord(host, "cd_blog");
        EXPECT_EQ("", ErrorOf([&] { env->mgr->DeleteSite(host); })) << host;
        EXPECT_FALSE(env->mgr->HasSite(host)) << host;
        EXPECT_TRUE(wxFileExists(env->sitesDir + "/default/settings.php")) << host;
        EXPECT_TRUE(wxDirExists(env->codebase)) << host;
    }
}

// localhost is refused although it is in the list, the other host because it is not; neither
// attempt may leave a trace.
TEST_F(CreateDeleteTest, DeleteRefusals)
{
    const Snapshot before = Take();
    EXPECT_EQ("Cannot delete default site", ErrorOf([&] { env->mgr->DeleteSite("localhost"); }));
    EXPECT_EQ("Trying to delete unknown host - 'nope.localhost'",
              ErrorOf([&] { env->mgr->DeleteSite("nope.localhost"); }));
    EXPECT_TRUE(before == Take());
}

TEST_F(CreateDeleteTest, LookupsFollowCreateRenameAndDelete)
{
    // SetUp does not know cd_third, so this test clears it before use and again at its end.
    server->Run("DROP DATABASE IF EXISTS cd_third;");
    env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "cd_blog"));
    env->mgr->CreateSite(SiteEnv::Site("other.localhost", "cd_other"));
    env->mgr->CreateSite(SiteEnv::Site("third.localhost", "cd_third"));
    // Renaming changes the host but not the database, which is why cd_other is expected under the
    // new name below.
    env->mgr->EditSiteHost("other.localhost", "renamed.localhost");
    env->mgr->DeleteSite("blog.localhost");

    // Every listed host leads to its own record; the old names to none.
    const char* const listed[][2] = {
        {"localhost", "velora_default"}, {"third.localhost", "cd_third"}, {"renamed.localhost", "cd_other"}};
    // The sites were created as blog, other, third after localhost. The renamed site is expected
    // at the end and blog is gone, which leaves localhost, third, renamed. Positions have shifted,
    // so a lookup by host that kept old positions would return a neighbour's record.
    ASSERT_EQ(3, env->mgr->GetSiteCount());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(listed[i][0]);
        velSiteInfo inList, byHost;
        env->mgr->GetSite(i, &inList);
        EXPECT_EQ(listed[i][0], inList.host);
        ASSERT_TRUE(env->mgr->HasSite(listed[i][0]));
        // The record is compared by its database name, since the host alone would not reveal a
        // lookup that landed on the wrong site.
        env->mgr->GetSiteByHost(listed[i][0], &byHost);
        EXPECT_EQ(listed[i][1], byHost.dbName);
    }
    for (const char* gone : {"blog.localhost", "other.localhost"}) {
        EXPECT_FALSE(env->mgr->HasSite(gone)) << gone;
        // An unknown host has to raise an error here, not leave si silently empty.
        EXPECT_NE("", ErrorOf([&] {
                      velSiteInfo si;
                      env->mgr->GetSiteByHost(gone, &si);
                  }))
            << gone;
    }

    // The port change rewrites each site's own section, found by its host.
    env->Dynamic().services.apachePort = 8090;
    env->mgr->UpdateAllSitesSettingsFiles();
    EXPECT_NE(std::string::npos,
              Settings("third.localhost").find("$base_url = 'http://third.localhost:8090';"));
    // Reading under the new name also shows that the site folder moved with the host. The section
    // must carry the new host and port but still the old database.
    const std::string renamed = Settings("renamed.localhost");
    EXPECT_NE(std::string::npos, renamed.find("$base_url = 'http://renamed.localhost:8090';")) << renamed;
    EXPECT_NE(std::string::npos, renamed.find("/cd_other';")) << renamed;
    server->Run("DROP DATABASE IF EXISTS cd_third;");
}
