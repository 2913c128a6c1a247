// velora-site end to end: the program as the stack ships it, run against one
// real stack (Apache, MariaDB, PHP), each site checked over HTTP.
#include "cfg/cfg.h"
#include "sites/site_mgr.h"
#include "support/child_process.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include "core/common.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <memory>
#include <string>
#include <vector>

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class SiteTool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_stack = &TestStack::Shared();
        MariaDbServer::BindClientLibrary();
    }

    static ChildResult Site(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {s_stack->Path("velora-site"), "--dir", s_stack->Dir().utf8_string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunChild(argv);
    }

    static std::string Describe(const ChildResult& r)
    {
        return "exit " + std::to_string(r.exitCode) + "\nout: " + r.out + "\nerr: " + r.err;
    }

    // The page a site's host answers with at its root.
    static HttpReply Page(const std::string& host, const std::string& urlPath = std::string())
    {
        return s_stack->Http(urlPath.empty() ? "/" : "/" + urlPath + "/", host);
    }

    // A site made the way the panel makes one: the site manager creates it,
    // the stack's installer installs it under `title`, Apache restarts.
    static void MakeSite(const std::string& host, const std::string& db, const std::string& title)
    {
        velConfig::LoadFrom(s_stack->Dir());
        std::unique_ptr<velSiteManager> mgr(velSiteManager::CreateFromConfig(velConfig::Inst()->GetStatic()));
        velSiteInfo si;
        si.host = host;
        si.dbName = db;
        si.drupalSiteDir = host;
        mgr->CreateSite(si);
        const ChildResult setup = s_stack->Setup(title, "admin", "pw", "a@example.com",
                                                 "http://" + host + ":" + std::to_string(s_stack->ApachePort()));
        ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
        s_stack->RestartApache();
    }

    static TestStack* s_stack;
};

TestStack* SiteTool::s_stack = nullptr;

} // namespace

// Exit status 0 done, 1 failed with the reason on standard error, 2 a wrong
// command line; the JSON list names each site's folders absolutely.
TEST_F(SiteTool, CommandLineConventions)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* errorPart; // on standard error
    } cases[] = {
        {{}, 2, "usage: velora-site"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"list", "--bogus"}, 2, "unknown option '--bogus' for list"},
        {{"delete"}, 2, "wrong number of arguments for delete"},
        {{"delete", "localhost"}, 1, "velora-site: Cannot delete default site"},
        {{"delete", "nosuch.localhost"}, 1, "velora-site: Trying to delete unknown host - 'nosuch.localhost'"},
        {{"restore", "nosuch.localhost"}, 1, "velora-site: No deleted site 'nosuch.localhost' in the trash"},
    };
    for (const Case& c : cases) {
        const ChildResult r = Site(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_TRUE(Has(r.err, c.errorPart)) << Describe(r);
        EXPECT_EQ(r.out, "") << Describe(r);
    }
    const ChildResult help = Site({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help.out, "velora-site [--dir STACK] restore HOST")) << help.out;

    const ChildResult list = Site({"list", "--json"});
    ASSERT_EQ(list.exitCode, 0) << Describe(list);
    const std::string codebase = s_stack->CodebaseDir();
    EXPECT_TRUE(Has(list.out, "[\n  {\"host\": \"localhost\", \"url\": \"http://localhost:" +
                                  std::to_string(s_stack->ApachePort()) + "/\", \"dbName\": \"") &&
                Has(list.out, "\"siteFolder\": \"" + codebase + "/sites/default\", \"codebase\": \"" +
                                  codebase + "\"}"))
        << list.out;
}

// A deleted site stops answering, waits in the trash and answers as before
// once restored.
TEST_F(SiteTool, DeleteTrashRestore)
{
    MakeSite("undo.localhost", "tool_undo", "Undo Me");
    ASSERT_TRUE(Has(Page("undo.localhost").body, "<title>Undo Me</title>")) << Page("undo.localhost").body;

    const ChildResult deleted = Site({"delete", "undo.localhost"});
    ASSERT_EQ(deleted.exitCode, 0) << Describe(deleted);
    EXPECT_TRUE(Has(deleted.out, "velora-site restore undo.localhost")) << deleted.out;
    EXPECT_FALSE(Has(Page("undo.localhost").body, "Undo Me")) << "Apache restarted without the site";
    EXPECT_FALSE(Has(Site({"list"}).out, "undo.localhost"));

    const ChildResult trash = Site({"trash"});
    ASSERT_EQ(trash.exitCode, 0) << Describe(trash);
    EXPECT_TRUE(Has(trash.out, "undo.localhost\t")) << trash.out;
    EXPECT_TRUE(Has(trash.out, "\ttool_undo\n")) << trash.out;

    const ChildResult restored = Site({"restore", "undo.localhost"});
    ASSERT_EQ(restored.exitCode, 0) << Describe(restored);
    EXPECT_TRUE(Has(Page("undo.localhost").body, "<title>Undo Me</title>")) << Page("undo.localhost").body;
    EXPECT_TRUE(Has(Site({"list"}).out, "undo.localhost\thttp://undo.localhost:")) << Site({"list"}).out;
    EXPECT_EQ(Site({"trash"}).out, "");
}

// A codebase's site with its dump becomes a site of the stack, takes another
// host and URL path, and its export, imported under a third host, answers
// with the same content; an archive that is no export changes nothing.
TEST_F(SiteTool, ImportEditExport)
{
    TempDir work;
    wxChmod(work.Path(), 0755); // Apache's workers serve the project
    const wxString project = work / "project";
    ASSERT_TRUE(CCUtil::CopyFolder(VEL_SOURCE_DIR "/stack/drupal", project));
    work.WriteFile("project/sites/default/settings.php", "<?php\n// the project's own settings\n");
    work.WriteFile("project/sites/default/files/hello.txt", "hello from the project\n");
    const wxString dump = work.WriteFile("blog.sql", TempDir::ReadFile(VEL_FIXTURES_DIR "/import/blog.sql"));

    const ChildResult imported = Site({"import", project.utf8_string(), dump.utf8_string(), "--host",
                                       "blog.localhost", "--db", "tool_blog", "--url-path", "news"});
    ASSERT_EQ(imported.exitCode, 0) << Describe(imported);
    HttpReply page = Page("blog.localhost", "news");
    EXPECT_TRUE(Has(page.body, "<title>Imported Blog</title>")) << page.status << page.body;
    EXPECT_EQ(s_stack->Http("/news/sites/blog.localhost/files/hello.txt", "blog.localhost").body,
              "hello from the project\n");

    // Another host and URL path: the old address is nobody's any more.
    const ChildResult edited = Site({"edit", "blog.localhost", "--host", "news.localhost", "--url-path", "daily"});
    ASSERT_EQ(edited.exitCode, 0) << Describe(edited);
    EXPECT_TRUE(Has(edited.out, "http://news.localhost:" + std::to_string(s_stack->ApachePort()) + "/daily"))
        << edited.out;
    page = Page("news.localhost", "daily");
    EXPECT_TRUE(Has(page.body, "<title>Imported Blog</title>")) << page.status << page.body;
    EXPECT_FALSE(Has(Page("blog.localhost", "news").body, "Imported Blog"));
    EXPECT_EQ(Site({"edit", "news.localhost"}).exitCode, 2);

    const std::string archive = (work / "blog.tar.gz").utf8_string();
    const ChildResult exported = Site({"export", "news.localhost", archive});
    ASSERT_EQ(exported.exitCode, 0) << Describe(exported);
    // Any tar reads it; the dump comes first.
    const ChildResult listing = RunChild({"tar", "-tzf", archive}, 30);
    ASSERT_EQ(listing.exitCode, 0) << listing.err << listing.out;
    EXPECT_EQ(listing.out.substr(0, listing.out.find('\n')), "database.sql") << listing.out;
    EXPECT_TRUE(Has(listing.out, "\nsite.ini\n") && Has(listing.out, "\nsite/files/hello.txt\n")) << listing.out;

    // The archive's URL path is the default; host and database are new.
    const ChildResult copied =
        Site({"import", archive, "--host", "copy.localhost", "--db", "tool_copy"});
    ASSERT_EQ(copied.exitCode, 0) << Describe(copied);
    page = Page("copy.localhost", "daily");
    EXPECT_TRUE(Has(page.body, "<title>Imported Blog</title>")) << page.status << page.body;
    EXPECT_EQ(s_stack->Http("/daily/sites/copy.localhost/files/hello.txt", "copy.localhost").body,
              "hello from the project\n");
    EXPECT_TRUE(Has(TestStack::ReadText(s_stack->CodebaseDir() + "/sites/copy.localhost/settings.php"),
                    "'database' => 'tool_copy'"));

    // Without --db the database is named after the host, as new names it
    // after the site's name.
    const ChildResult named = Site({"import", archive, "--host", "third.localhost"});
    ASSERT_EQ(named.exitCode, 0) << Describe(named);
    EXPECT_TRUE(Has(Site({"list"}).out, "third.localhost\thttp://third.localhost:" +
                                            std::to_string(s_stack->ApachePort()) + "/daily\tthird\n"));
    EXPECT_TRUE(Has(Page("third.localhost", "daily").body, "<title>Imported Blog</title>"));

    const std::string list = Site({"list"}).out;
    const std::string bogus = work.WriteFile("bogus.tar.gz", "no archive at all").utf8_string();
    const ChildResult refused = Site({"import", bogus, "--host", "bogus.localhost", "--db", "tool_bogus"});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_TRUE(Has(refused.err, "velora-site: Cannot read - '" + bogus + "'")) << refused.err;
    EXPECT_EQ(Site({"list"}).out, list);
}

// new makes a site as the panel's New... does: host and database named after
// NAME, the latest created site's administrator unless another is given, the
// installer run; what the panel's checks refuse changes nothing.
TEST_F(SiteTool, NewMakesAndInstallsASite)
{
    TempDir work;
    const std::string password = work.WriteFile("password.txt", "s3cret pass\n").utf8_string();
    const std::string list = Site({"list"}).out;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* errorPart; // on standard error
    } refused[] = {
        {{"new", "Shop", "--admin", "boss"}, 2, "velora-site: --admin, --email and --password-file go together"},
        {{"new", "Shop", "--url-path", "my shop"}, 1, "velora-site: Invalid URL path - 'my shop'\n"},
        {{"new", "Shop", "--host", "localhost"}, 1, "velora-site: localhost host name is reserved"},
        {{"new", "Shop", "--db", "shop'1"}, 1, "velora-site: Invalid database name\n"},
        {{"new", "Shop", "--admin", "boss", "--email", "b@example.com", "--password-file", "/nonexistent/pw"}, 1,
         "velora-site: Cannot read - '/nonexistent/pw'"},
        // "-" reads standard input, which holds nothing here.
        {{"new", "Shop", "--admin", "boss", "--email", "b@example.com", "--password-file", "-"}, 1,
         "velora-site: You must enter a password"},
    };
    for (const Case& c : refused) {
        const ChildResult r = Site(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_TRUE(Has(r.err, c.errorPart)) << Describe(r);
        EXPECT_EQ(r.out, "") << Describe(r);
    }
    EXPECT_EQ(Site({"list"}).out, list) << "nothing made";
    EXPECT_EQ(s_stack->Sql("SHOW DATABASES LIKE 'shop'"), "");

    // The names follow NAME; the administrator is the latest created site's.
    velConfig::LoadFrom(s_stack->Dir());
    const std::string latestDb = [] {
        std::unique_ptr<velSiteManager> mgr(velSiteManager::CreateFromConfig(velConfig::Inst()->GetStatic()));
        velSiteInfo si;
        mgr->GetSiteByHost(mgr->GetLatestCreatedSite(), &si);
        return si.dbName.utf8_string();
    }();
    const ChildResult made = Site({"new", "Tool News"});
    ASSERT_EQ(made.exitCode, 0) << Describe(made);
    EXPECT_EQ(made.out, "Created tool.localhost: http://tool.localhost:" + std::to_string(s_stack->ApachePort()) + "/\n");
    EXPECT_TRUE(Has(Page("tool.localhost").body, "<title>Tool News</title>")) << Page("tool.localhost").body;
    const std::string admin = "SELECT CONCAT(name, ' ', mail, ' ', pass) FROM %s.users WHERE uid=1";
    auto Admin = [&](const std::string& db) {
        std::string sql = admin;
        sql.replace(sql.find("%s"), 2, db);
        return s_stack->Sql(sql);
    };
    EXPECT_EQ(Admin("tool"), Admin(latestDb)) << "the same name, e-mail and password";
    EXPECT_TRUE(Has(TestStack::ReadText(s_stack->Dir().utf8_string() + "/dynamic.ini"), "latestCreated=tool.localhost"));

    // Everything given: another administrator, from a password file.
    const ChildResult custom = Site({"new", "Second Site", "--host", "second.localhost", "--db", "tool_second",
                                     "--url-path", "blog", "--admin", "editor", "--email", "ed@example.com",
                                     "--password-file", password});
    ASSERT_EQ(custom.exitCode, 0) << Describe(custom);
    EXPECT_TRUE(Has(Page("second.localhost", "blog").body, "<title>Second Site</title>"))
        << Page("second.localhost", "blog").body;
    const std::string editor = Admin("tool_second");
    EXPECT_TRUE(Has(editor, "editor ed@example.com ")) << editor;
    EXPECT_NE(editor.substr(editor.rfind(' ')), Admin("tool").substr(Admin("tool").rfind(' ')));
}
