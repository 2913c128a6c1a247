// Importing sites end to end under Xvfb: the import command behind a real
// parent window and wait window, a throwaway stack with real Apache, MariaDB,
// PHP and MySQL client, restarted through the real service controller, and
// the imported site fetched over HTTP afterwards. Codebases are copies of the
// demo CMS; dumps are the fixture tests/fixtures/import/blog.sql in its
// plain, gzip and broken forms.
#include "bg/bg_worker.h"
#include "bg/console_cmd.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "settings/commands.h"
#include "settings/site_import_cmd.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include "support/gui_driver.h"
#include "support/gzip.h"
#include "support/log_capture.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/regex.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const PROJECT_SETTINGS =
    "<?php\n"
    "// The project's settings: its live database, which the stack must not use.\n"
    "$databases['default']['default'] = array('driver' => 'mysql', 'database' => 'blog_live',\n"
    "  'username' => 'blog', 'password' => 'secret', 'host' => 'db.blog.example', 'port' => 3306);\n"
    "$base_url = 'https://blog.example';\n";
const char* const DAMAGED = "The dump is damaged or incomplete. Import the site again from a complete dump.";

std::vector<wxString> g_boxes;
std::vector<wxString> g_progress;
int g_answer = wxOK;

int RecordBox(const wxString& message, const wxString&, long, wxWindow*)
{
    g_boxes.push_back(message);
    return g_answer;
}

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
}

// The wait window's texts, as the tasks report them.
class ProgressFilter : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == velEVT_BGTASK_PROGRESS)
            g_progress.push_back(static_cast<velBGTaskProgressEvent&>(event).GetMessage());
        return Event_Skip;
    }
};

using gui::PumpUntil;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

uid_t Owner(const wxString& path)
{
    struct stat st;
    return lstat(path.utf8_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Apache's workers drop to www-data when the stack runs as root.
uid_t WorkersUid()
{
    const passwd* pw = getpwnam("www-data");
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

class SiteImport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_stack = &TestStack::Shared();
        MariaDbServer::BindClientLibrary();
        // The web server's workers (www-data, when the stack runs as root)
        // read the imported codebases from here.
        s_work = new TempDir;
        fs::permissions(s_work->Path().utf8_string(), fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        // A browser that records the address instead of opening a window.
        s_work->WriteFile("bin/xdg-open",
                          "#!/bin/sh\necho \"$1\" >> \"" + (*s_work / "opened.txt").utf8_string() + "\"\n");
        wxChmod(*s_work / "bin/xdg-open", 0755);
        wxString path;
        wxGetEnv("PATH", &path);
        wxSetEnv("PATH", *s_work / "bin:" + path);
    }

    static void TearDownTestSuite()
    {
        delete s_work;
        s_work = nullptr;
    }

    void SetUp() override
    {
        g_answer = wxOK;
        g_boxes.clear();
        g_progress.clear();
        m_previousBox = velSetBgMessageBoxFunc(RecordBox);
        m_previousAssert = wxSetAssertHandler(FailOnAssert);
        wxEvtHandler::AddFilter(&m_filter);

        velConfig* cfg = velConfig::LoadFrom(s_stack->Dir());
        mgr.reset(velSiteManager::CreateFromConfig(cfg->GetStatic()));
        ctl = std::make_unique<velSvcController>(CreateSvcControllerInternal());
        velSetCommandTargets(mgr.get(), ctl.get());

        m_frame = new wxFrame(nullptr, wxID_ANY, "settings", wxPoint(50, 50), wxSize(500, 400));
        m_frame->Bind(velEVT_BGWORK_DONE, [this](velBGWorkDoneEvent& event) {
            m_done.push_back(event.GetSuccess());
            m_doneIds.push_back(event.GetWorkerId());
        });
        m_frame->Show();
    }

    void TearDown() override
    {
        m_frame->Destroy();
        for (int i = 0; i < 10; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxYield();
        }
        velSetCommandTargets(nullptr, nullptr);
        ctl.reset();
        mgr.reset();
        velConfig::ResetForTesting();
        wxEvtHandler::RemoveFilter(&m_filter);
        wxSetAssertHandler(m_previousAssert);
        velSetBgMessageBoxFunc(m_previousBox);
    }

    // A copy of the demo CMS as a project of its own: its default site has
    // settings of its own and, unless `withFiles` is false, an uploaded file.
    wxString MakeProject(bool withFiles = true)
    {
        const wxString project = *s_work / wxString::Format("projects/p%d", ++s_projects);
        EXPECT_TRUE(wxFileName::Mkdir(project, 0755, wxPATH_MKDIR_FULL));
        EXPECT_TRUE(CCUtil::CopyFolder(VEL_SOURCE_DIR "/stack/drupal", project));
        s_work->WriteFile(project.Mid(s_work->Path().length() + 1) + "/sites/default/settings.php",
                          PROJECT_SETTINGS);
        if (withFiles)
            s_work->WriteFile(project.Mid(s_work->Path().length() + 1) + "/sites/default/files/hello.txt",
                              "hello from the project\n");
        return project;
    }

    static std::string Fixture() { return TempDir::ReadFile(VEL_FIXTURES_DIR "/import/blog.sql"); }

    wxString WriteDump(const std::string& name, const std::string& bytes)
    {
        return s_work->WriteFile(wxString::Format("dumps/%d/", ++s_projects) + name, bytes);
    }

    velImportSiteInfo Request(const wxString& project, const wxString& host, const wxString& dump)
    {
        velImportSiteInfo info;
        info.codebasePath = project;
        info.siteDir = "default";
        info.dbMode = velIMPORT_DB_DUMP;
        info.dbDumpPath = dump;
        info.dbName = "imp_" + host.BeforeFirst('.');
        info.dbName.Replace("-", "_");
        info.host = host;
        return info;
    }

    // Runs the command as the import dialog's OK does; true once the
    // background steps have finished (whether they succeeded or not).
    bool Import(const velImportSiteInfo& info)
    {
        m_done.clear();
        m_doneIds.clear();
        velSiteImportCommand command(info, m_frame);
        if (!velRunCommand(command))
            return false;
        EXPECT_FALSE(m_frame->IsEnabled()) << "the wait window holds the parent";
        return PumpUntil([this] { return !m_done.empty(); });
    }

    std::string Sql(const std::string& sql) const
    {
        std::string out = s_stack->Sql(sql);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Whatever an import makes, from the list record to the database.
    std::string Traces(const wxString& project, const wxString& host, const std::string& db) const
    {
        std::string found;
        if (mgr->HasSite(host))
            found += "record ";
        if (wxFileName::Exists(project + "/sites/" + host))
            found += "folder ";
        if (DbExists(db))
            found += "database ";
        if (Sql("SELECT COUNT(*) FROM mysql.db WHERE REPLACE(Db, '\\\\', '') = '" + db + "'") != "0")
            found += "grant ";
        if (Has(TestStack::ReadText(mgr->GetHostsFilePath().utf8_string()), host.utf8_string()))
            found += "hosts ";
        if (Has(TestStack::ReadText(mgr->GetApacheVHostsCfgPath().utf8_string()), host.utf8_string()))
            found += "vhost ";
        return found;
    }

    // The end of the message of an import that did not finish: each thing
    // it made, taken back last first.
    wxString UndoneReport(const wxString& project, const velImportSiteInfo& info) const
    {
        return "\nUndone, so that nothing is left half-made:\n  - the virtual hosts file " +
               mgr->GetApacheVHostsCfgPath() + "\n  - the site list entry of " + info.host + "\n  - the database " +
               info.dbName + "\n  - the hosts-file line of " + info.host + "\n  - the site folder " + project +
               "/sites/" + info.host;
    }

    bool DbExists(const std::string& db) const
    {
        return Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db + "'") == "1";
    }

    std::vector<std::string> OpenedUrls() const
    {
        std::vector<std::string> urls;
        const wxString file = *s_work / "opened.txt";
        if (!wxFileExists(file))
            return urls;
        const std::string text = TempDir::ReadFile(file);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            urls.push_back(text.substr(start, end - start));
        return urls;
    }

    static TestStack* s_stack;
    static TempDir* s_work;
    static int s_projects;
    std::unique_ptr<velSiteManager> mgr;
    std::unique_ptr<velSvcController> ctl;
    wxFrame* m_frame = nullptr;
    std::vector<bool> m_done;
    std::vector<int> m_doneIds;

private:
    ProgressFilter m_filter;
    velBgMessageBoxFunc m_previousBox = nullptr;
    wxAssertHandler_t m_previousAssert = nullptr;
};

TestStack* SiteImport::s_stack = nullptr;
TempDir* SiteImport::s_work = nullptr;
int SiteImport::s_projects = 0;

} // namespace

TEST_F(SiteImport, ImportedSiteAnswersWithTheDumpsContent)
{
    const std::string sql = Fixture();
    // Two gzip members, cut between the two INSERTs of the log table: a
    // reader that stops after the first member loses 20 rows, quietly.
    const size_t cut = sql.find("INSERT INTO `watchdog` VALUES (21,");
    ASSERT_NE(cut, std::string::npos);
    struct Case {
        const char* why;
        const char* host;
        std::string file;
        std::string bytes;
    } cases[] = {
        {"a plain dump", "blog.localhost", "blog.sql", sql},
        {"a gzip dump", "gzblog.localhost", "blog.sql.gz", Gzip(sql)},
        {"a gzip dump of two members", "twoblog.localhost", "blog.sql.gz",
         Gzip(sql.substr(0, cut)) + Gzip(sql.substr(cut))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_boxes.clear();
        g_progress.clear();
        const wxString project = MakeProject();
        const wxString dump = WriteDump(c.file, c.bytes);
        const velImportSiteInfo info = Request(project, c.host, dump);
        ASSERT_TRUE(Import(info));
        EXPECT_EQ(m_done, std::vector<bool>{true});
        EXPECT_EQ(m_doneIds, std::vector<int>{0});
        EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
        EXPECT_TRUE(m_frame->IsEnabled());

        const std::string db = info.dbName.utf8_string();
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM `" + db + "`.watchdog"), "40");
        const HttpReply page = s_stack->Http("/", c.host);
        EXPECT_EQ(page.status, 200) << page.body;
        EXPECT_TRUE(Has(page.body, "<title>Imported Blog</title>")) << page.body;
        EXPECT_TRUE(Has(page.body, "Welcome from the dump")) << page.body;
        EXPECT_TRUE(Has(page.body, "<span class=\"admin\">editor</span>")) << page.body;
        EXPECT_TRUE(Has(page.body, std::string("<code>sites/") + c.host + "</code>")) << page.body;

        // The project's settings stay, the managed section comes after them.
        const wxString siteDir = project + "/sites/" + c.host;
        const std::string settings = TempDir::ReadFile(siteDir + "/settings.php");
        EXPECT_EQ(settings.find(PROJECT_SETTINGS), 0u);
        EXPECT_TRUE(Has(settings, "'database' => '" + db + "',"));
        // The uploaded files came along and Apache serves them.
        const HttpReply file = s_stack->Http(std::string("/sites/") + c.host + "/files/hello.txt", c.host);
        EXPECT_EQ(file.body, "hello from the project\n");
        if (geteuid() == 0) {
            EXPECT_EQ(Owner(siteDir + "/files/hello.txt"), WorkersUid()) << "the workers may write the files";
        }

        ASSERT_GE(g_progress.size(), 4u);
        EXPECT_EQ(g_progress.front(), "Importing database...");
        wxRegEx done("^Importing database\\.\\.\\. 100% \\([0-9]+ of [0-9]+ KB\\)$", wxRE_ADVANCED);
        EXPECT_TRUE(done.Matches(g_progress[g_progress.size() - 3])) << g_progress[g_progress.size() - 3];
        // Apache restarts last, once the site is whole.
        EXPECT_EQ(g_progress[g_progress.size() - 2], "Copying files...");
        EXPECT_EQ(g_progress.back(), "Restarting Apache...");
    }
}

// A dump that fails half way: the import is undone in full, and the box
// says why in a few short lines (the client echoes the whole statement it
// rejects) while the log keeps everything.
TEST_F(SiteImport, FailedImportIsUndoneAndSaysWhyInAFewLines)
{
    std::string sql = Fixture();
    const size_t after = sql.find("UNLOCK TABLES;\n") + 15;
    const int line = static_cast<int>(std::count(sql.begin(), sql.begin() + after, '\n')) + 1;
    std::string broken = sql;
    broken.insert(after, "INSERT INTO `users` VALUES (3,'" + std::string(20000, 'b') + "';\n");
    const std::string gz = Gzip(sql);

    struct Case {
        const char* why;
        const char* host;
        std::string file;
        std::string bytes;
        std::string start, part; // of the message; "@" stands for the dump's path
    } cases[] = {
        // The client's own words follow "Stderr: ", cut to a line a screen
        // can show; what to do comes below.
        {"the client rejects a statement in the middle", "syntax.localhost", "blog.sql", broken,
         "Exit code: 1 Stderr: ERROR 1064 (42000) at line " + std::to_string(line) + ": You have an error",
         "Correct the dump"},
        // The client would exit 0 on the part it received.
        {"a gzip dump cut short", "cut.localhost", "blog.sql.gz", gz.substr(0, gz.size() * 2 / 3),
         "Cannot read - '@'\n" + std::string(DAMAGED), ""},
        {"a gzip dump with damaged bytes", "bad.localhost", "blog.sql.gz",
         gz.substr(0, gz.size() / 2) + std::string(64, '\x55') + gz.substr(gz.size() / 2 + 64),
         "Cannot read - '@'\n" + std::string(DAMAGED), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_boxes.clear();
        const wxString project = MakeProject();
        const wxString dump = WriteDump(c.file, c.bytes);
        const velImportSiteInfo info = Request(project, c.host, dump);
        LogCapture log;
        ASSERT_TRUE(Import(info));
        EXPECT_EQ(m_done, std::vector<bool>{false});
        ASSERT_EQ(g_boxes.size(), 1u);
        wxString expected = wxString::FromUTF8(c.start);
        expected.Replace("@", dump);
        EXPECT_TRUE(g_boxes[0].StartsWith(expected)) << g_boxes[0];
        EXPECT_NE(g_boxes[0].find(wxString::FromUTF8(c.part)), wxString::npos) << g_boxes[0];
        EXPECT_TRUE(g_boxes[0].EndsWith(UndoneReport(project, info))) << g_boxes[0];
        const wxArrayString lines = wxSplit(g_boxes[0], '\n', '\0');
        EXPECT_LE(lines.size(), 16u);
        for (const wxString& shown : lines)
            EXPECT_LE(shown.length(), 250u) << shown;
        // The log has the failure whole, and that the import was undone.
        EXPECT_NE(log.All().find("Import of '" + info.host + "' did not finish"), wxString::npos);
        if (std::string(c.part) == "Correct the dump") {
            EXPECT_NE(log.All().find(wxString(20000, 'b')), wxString::npos) << "the whole client text";
        }
        EXPECT_EQ(Traces(project, info.host, info.dbName.utf8_string()), "");
        EXPECT_TRUE(wxDirExists(project + "/sites/default/files")) << "the imported site is left alone";
    }
}

// Closing the wait window in the middle of loading asks first; Yes stops
// the client and takes the import back as a failure would. The dump holds
// the client at a statement that waits, so the import is surely mid-way.
TEST_F(SiteImport, CancelledImportIsUndone)
{
    std::string sql = Fixture();
    const size_t after = sql.find("UNLOCK TABLES;\n") + 15;
    sql.insert(after, "DO SLEEP(25);\n");
    const wxString project = MakeProject();
    const velImportSiteInfo info = Request(project, "cancel.localhost", WriteDump("blog.sql", sql));
    const std::string db = info.dbName.utf8_string();

    m_done.clear();
    velSiteImportCommand command(info, m_frame);
    ASSERT_TRUE(velRunCommand(command));
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DO SLEEP%'";
    ASSERT_TRUE(PumpUntil([&] { return Sql(waiting) != "0"; }, 30)) << "the client reached the held statement";
    EXPECT_EQ(Traces(project, info.host, db), "record folder database grant hosts vhost ");

    velBgWorkWaitDlg* wait = nullptr;
    for (wxWindow* child : m_frame->GetChildren())
        if (auto* dlg = dynamic_cast<velBgWorkWaitDlg*>(child))
            wait = dlg;
    ASSERT_NE(wait, nullptr);
    g_answer = wxYES;
    wait->Close();
    ASSERT_TRUE(PumpUntil([this] { return !m_done.empty(); }, 30));
    EXPECT_EQ(m_done, std::vector<bool>{false});
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_TRUE(g_boxes[0].StartsWith("The import of the site is still running.")) << g_boxes[0];
    EXPECT_TRUE(g_boxes[1].StartsWith("The import was cancelled.")) << g_boxes[1];
    EXPECT_TRUE(g_boxes[1].EndsWith(UndoneReport(project, info))) << g_boxes[1];
    EXPECT_EQ(Traces(project, info.host, db), "");
    EXPECT_TRUE(m_frame->IsEnabled());
    // The server gives up the held statement of the client that is gone.
    const std::string id = Sql("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DO SLEEP%'");
    if (!id.empty())
        s_stack->TrySql("KILL " + id);
}

TEST_F(SiteImport, DumpThatCannotBeOpenedChangesNothing)
{
    const wxString project = MakeProject();
    const wxString upper = WriteDump("backup.SQL", Fixture());
    const std::string ini = TempDir::ReadFile(s_stack->Dir() + "/dynamic.ini");
    struct Case {
        const char* why;
        wxString dump;
        wxString message;
    } cases[] = {
        {"the type is told by a case-sensitive extension", upper, "Unsupported file type - '.SQL'"},
        {"a dump without the extension", project + "/index.php", "Unsupported file type - '.php'"},
        {"a missing dump", project + "/gone.sql", "Cannot read - '" + project + "/gone.sql'"},
        {"a folder", *s_work / "projects.sql", "Cannot read - '" + s_work->Path() + "/projects.sql'"},
    };
    wxFileName::Mkdir(*s_work / "projects.sql");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_boxes.clear();
        EXPECT_FALSE(Import(Request(project, "never.localhost", c.dump)));
        EXPECT_EQ(g_boxes, std::vector<wxString>{c.message});
        EXPECT_TRUE(m_frame->IsEnabled());
        EXPECT_FALSE(mgr->HasSite("never.localhost"));
        EXPECT_FALSE(wxDirExists(project + "/sites/never.localhost"));
        EXPECT_FALSE(DbExists("imp_never"));
        EXPECT_EQ(TempDir::ReadFile(s_stack->Dir() + "/dynamic.ini"), ini);
    }
}

TEST_F(SiteImport, CodebaseWithoutFilesFolderGetsAnEmptyOne)
{
    // A fresh checkout: sites/default/files is not under version control.
    const wxString project = MakeProject(false);
    ASSERT_FALSE(wxDirExists(project + "/sites/default/files"));
    ASSERT_TRUE(Import(Request(project, "fresh.localhost", WriteDump("blog.sql", Fixture()))));
    EXPECT_EQ(m_done, std::vector<bool>{true});
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    const wxString files = project + "/sites/fresh.localhost/files";
    EXPECT_TRUE(wxDirExists(files));
    EXPECT_FALSE(wxDirExists(project + "/sites/default/files")) << "the imported site is left as it was";
    if (geteuid() == 0) {
        EXPECT_EQ(Owner(files), WorkersUid());
    }
    EXPECT_TRUE(Has(s_stack->Http("/", "fresh.localhost").body, "<title>Imported Blog</title>"));
}

TEST_F(SiteImport, NewDatabaseOpensTheInstaller)
{
    const wxString project = MakeProject();
    velImportSiteInfo info = Request(project, "fresh-db.localhost", wxString());
    info.dbMode = velIMPORT_DB_NEW;
    info.dbName = "imp_fresh_db";
    info.urlPath = "blog";
    ASSERT_TRUE(Import(info));
    EXPECT_EQ(m_done, std::vector<bool>{true});
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();

    EXPECT_TRUE(DbExists("imp_fresh_db"));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='imp_fresh_db'"), "0");
    const wxString siteDir = project + "/sites/fresh-db.localhost";
    EXPECT_TRUE(Has(TempDir::ReadFile(siteDir + "/settings.php"), PROJECT_SETTINGS));
    if (geteuid() == 0) {
        EXPECT_EQ(Owner(siteDir + "/files"), WorkersUid());
    }

    const std::string url =
        "http://fresh-db.localhost:" + std::to_string(s_stack->ApachePort()) + "/blog/install.php";
    ASSERT_TRUE(PumpUntil([&] { return !OpenedUrls().empty(); }, 30));
    EXPECT_EQ(OpenedUrls().back(), url);
    const HttpReply page = s_stack->Http("/blog/", "fresh-db.localhost");
    EXPECT_TRUE(Has(page.body, "<title>Site not installed</title>")) << page.headers << page.body;
    EXPECT_TRUE(Has(page.body, "/blog/install.php")) << page.body;
}

// An administrative account with a password, and a database name that looks
// like an option: the password reaches the real client only in the options
// file, and the name only as the database.
TEST_F(SiteImport, PasswordAndDatabaseNameNeverActAsOptions)
{
    const std::string password = "p\"a ss\\w#rd'";
    s_stack->Sql("CREATE USER IF NOT EXISTS 'importer'@'localhost' IDENTIFIED BY 'p\"a ss\\\\w#rd\\'';"
                 "CREATE USER IF NOT EXISTS 'importer'@'127.0.0.1' IDENTIFIED BY 'p\"a ss\\\\w#rd\\'';"
                 "GRANT ALL PRIVILEGES ON *.* TO 'importer'@'localhost' WITH GRANT OPTION;"
                 "GRANT ALL PRIVILEGES ON *.* TO 'importer'@'127.0.0.1' WITH GRANT OPTION;");
    velSiteManager importer(mgr->GetDefaultCodebaseDir(), mgr->GetPhpExePath(), mgr->GetSetupScriptPath(),
                            mgr->GetApacheVHostsCfgPath(), mgr->GetHostsFilePath(), "drupaluser", "",
                            "importer", wxString::FromUTF8(password));
    // A stand-in for /etc/hosts and no helper, as for every test.
    importer.SetSystemHosts(velSystemHosts(s_work->WriteFile("system-hosts", "127.0.0.1 localhost\n")));
    velSetCommandTargets(&importer, ctl.get());

    const wxString project = MakeProject();
    velImportSiteInfo info = Request(project, "option.localhost", WriteDump("blog.sql", Fixture()));
    info.dbName = "-hother";
    LogCapture log;
    ASSERT_TRUE(Import(info));
    velSetCommandTargets(mgr.get(), ctl.get());
    EXPECT_EQ(m_done, std::vector<bool>{true});
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM `-hother`.watchdog"), "40");

    const wxString all = log.All();
    EXPECT_EQ(all.find(wxString::FromUTF8(password)), wxString::npos) << "the password never reaches the log";
    wxRegEx run("run command: .* --defaults-extra-file=([^ ]+) --protocol=tcp --host=localhost -P[0-9]+ "
                "-uimporter --database=-hother\n",
                wxRE_ADVANCED);
    ASSERT_TRUE(run.Matches(all)) << all;
    EXPECT_FALSE(wxFileExists(run.GetMatch(all, 1))) << "the options file is gone with the step";
}

// The options file as the client finds it, seen by a stand-in client that
// copies what it is given.
TEST_F(SiteImport, OptionsFileIsPrivateAndGoneAfterTheStep)
{
    const wxString seen = *s_work / "seen";
    const wxString client =
        s_work->WriteFile("bin/fake-client", "#!/bin/sh\nfile=${1#--defaults-extra-file=}\n"
                                             "stat -c %a \"$file\" > \"" +
                                                 seen.utf8_string() + ".mode\"\ncat \"$file\" > \"" +
                                                 seen.utf8_string() + ".cnf\"\nprintf '%s\\n' \"$@\" > \"" +
                                                 seen.utf8_string() + ".args\"\ncat > /dev/null\n");
    wxChmod(client, 0755);
    struct Case {
        wxString password;
        std::string options; // the file's content; empty: no file at all
    } cases[] = {
        {"p\"a ss\\w#rd'\tx", "[client]\npassword=\"p\\\"a ss\\\\w#rd'\\tx\"\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        for (const char* ext : {".mode", ".cnf", ".args"}) {
            if (wxFileExists(seen + ext))
                wxRemoveFile(seen + ext);
        }
        bool finished = false;
        struct Host : velIBackgroundTaskManagerHost {
            bool* finished;
            void OnTasksDone(bool, const wxString&) override { *finished = true; }
            void OnTaskProgress(const wxString&) override {}
        } host;
        host.finished = &finished;
        velBackgroundTaskManager manager(&host);
        manager.AddTask(velSiteImportCommand::CreateDbLoadStep(client, 3306, "root", c.password, "-hother",
                                                               WriteDump("blog.sql", Fixture())));
        manager.Start();
        ASSERT_TRUE(PumpUntil([&] { return finished; }));

        const std::string args = TempDir::ReadFile(seen + ".args");
        if (c.options.empty()) {
            EXPECT_EQ(args, "--protocol=tcp\n--host=localhost\n-P3306\n-uroot\n--database=-hother\n");
            continue;
        }
        EXPECT_EQ(TempDir::ReadFile(seen + ".mode"), "600\n");
        EXPECT_EQ(TempDir::ReadFile(seen + ".cnf"), c.options);
        const std::string file = args.substr(0, args.find('\n')).substr(strlen("--defaults-extra-file="));
        EXPECT_EQ(args.substr(args.find('\n') + 1),
                  "--protocol=tcp\n--host=localhost\n-P3306\n-uroot\n--database=-hother\n");
        EXPECT_FALSE(wxFileExists(wxString::FromUTF8(file)));
    }
}

// What the edit command does after the dialog: the two edits, then the
// restart; Apache then serves the site under its new host and URL path.
TEST_F(SiteImport, HostAndUrlPathEditsTakeEffectAfterARestart)
{
    const wxString project = MakeProject();
    ASSERT_TRUE(Import(Request(project, "edit.localhost", WriteDump("blog.sql", Fixture()))));
    ASSERT_EQ(m_done, std::vector<bool>{true});

    mgr->EditSiteHost("edit.localhost", "renamed.localhost");
    mgr->EditSiteUrlPath("renamed.localhost", "shop");
    ASSERT_TRUE(ctl->Restart(SVC_ID_APACHE));

    const HttpReply page = s_stack->Http("/shop/", "renamed.localhost");
    EXPECT_EQ(page.status, 200) << page.headers << page.body;
    EXPECT_TRUE(Has(page.body, "<title>Imported Blog</title>")) << page.body;
    EXPECT_TRUE(Has(page.body, "<code>sites/renamed.localhost</code>")) << page.body;
    const HttpReply file =
        s_stack->Http("/shop/sites/renamed.localhost/files/hello.txt", "renamed.localhost");
    EXPECT_EQ(file.body, "hello from the project\n");
    // The old host is nobody's any more: the stack's own site answers it.
    EXPECT_FALSE(Has(s_stack->Http("/", "edit.localhost").body, "Imported Blog"));
}
