// The command runner and the stack-control commands, with a real
// configuration in a temporary folder, a real site manager over a real
// MariaDB, and a real service controller over test services. The browser is
// a stand-in program on PATH that only records the address it was given.
#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "support/log_capture.h"
#include "support/mariadb_server.h"
#include "support/svc_event_recorder.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

const char* const kApache = "vel-apache";
const char* const kMysql = "vel-mysql";
const int kApachePort = 8089;

// Every "Error" box the runner shows, instead of a modal window.
struct ShownBox {
    wxString message, caption;
    long style;
};
std::vector<ShownBox> g_boxes;
int RecordBox(const wxString& message, const wxString& caption, long style, wxWindow*)
{
    g_boxes.push_back({message, caption, style});
    return wxOK;
}

// The addresses given to the browser, from the log line that opening one writes.
std::vector<wxString> OpenedUrls(const LogCapture& log)
{
    std::vector<wxString> urls;
    const wxString prefix = "Open URL in browser:'";
    for (const wxString& line : log.Lines()) {
        const int at = line.Find(prefix); // after the time stamp
        if (at != wxNOT_FOUND && line.EndsWith("'"))
            urls.push_back(line.Mid(at + prefix.length(), line.length() - at - prefix.length() - 1));
    }
    return urls;
}

// The ids of the start and stop requests that reached the controller.
Texts Requests(const LogCapture& log)
{
    Texts requests;
    const wxString prefix = "velSvcController::PerformOperation() Service operation requested ";
    for (const wxString& line : log.Lines()) {
        const int at = line.Find(prefix);
        if (at != wxNOT_FOUND)
            requests.push_back(line.Mid(at + prefix.length()).utf8_string());
    }
    return requests;
}

class Commands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A browser that records instead of opening a window.
        static TempDir bin;
        s_opened = bin / "opened.txt";
        bin.WriteFile("xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + s_opened.utf8_string() + "\"\n");
        wxChmod(bin / "xdg-open", 0755);
        wxString path;
        wxGetEnv("PATH", &path);
        wxSetEnv("PATH", bin.Path() + ":" + path);
    }

    void SetUp() override
    {
        m_previousBox = velSetBgMessageBoxFunc(RecordBox);
        g_boxes.clear();
        m_dir.WriteFile("drupal/sites/default/settings.php", "<?php\n");
    }

    void TearDown() override
    {
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_services.reset();
        m_mgr.reset();
        velSetBgMessageBoxFunc(m_previousBox);
        velConfig::ResetForTesting();
    }

    // static.ini and dynamic.ini with the three start-up flags, the ports and
    // the site list "host|dbName|urlPath" entries; then the site manager.
    void LoadStack(bool startStack, bool stopStack, bool openSite, int mysqlPort,
                   const std::vector<std::array<const char*, 3>>& sites = {{"localhost", "vel_default", ""}})
    {
        m_dir.WriteFile("static.ini", "[common]\ninstallDir=" + m_dir.Path().utf8_string() +
                                          "\nsiteDir=" + m_dir.Path().utf8_string() + "\ndrupalDir=drupal\n");
        std::string dynamic = "[startup]\nstartStackOnPanelStart=" + std::to_string(startStack) +
                              "\nstopStackOnPanelQuit=" + std::to_string(stopStack) +
                              "\nopenSiteOnStartup=" + std::to_string(openSite) +
                              "\n[services]\napachePort=" + std::to_string(kApachePort) +
                              "\nmysqlPort=" + std::to_string(mysqlPort) + "\n[sites]\ncurrent=\n";
        for (size_t i = 0; i < sites.size(); ++i) {
            const std::string dir = std::string(sites[i][0]) == "localhost" ? "default" : sites[i][0];
            dynamic += "[sites/m_sites/" + std::to_string(i) + "]\nhost=" + sites[i][0] +
                       "\ndbName=" + sites[i][1] + "\ndrupalSiteDir=" + dir + "\nurlPath=" + sites[i][2] +
                       "\ncodebasePath=\n";
        }
        m_dir.WriteFile("dynamic.ini", dynamic);
        velConfig::LoadFrom(m_dir.Path());
        m_mgr = std::make_unique<velSiteManager>(m_dir / "drupal", "", "", m_dir / "vhosts.conf",
                                                 m_dir / "hosts");
        velSetCommandTargets(m_mgr.get(), m_ctl.get());
    }

    // Test services, `apacheUp` / `mysqlUp` started from outside, and a
    // controller over them.
    void MakeServices(bool apacheUp, bool mysqlUp, bool apacheInstalled = true,
                      const TestServices::Options& mysql = TestServices::Options())
    {
        m_services = std::make_unique<TestServices>(m_dir / "services");
        if (apacheInstalled)
            m_services->AddListener(kApache);
        m_services->AddListener(kMysql, mysql);
        if (apacheUp) {
            ASSERT_EQ(0, m_services->Tool({"start", kApache}).exitCode);
        }
        if (mysqlUp) {
            ASSERT_EQ(0, m_services->Tool({"start", kMysql}).exitCode);
        }
        wxArrayString names;
        names.Add(kApache);
        names.Add(kMysql);
        m_ctl = std::make_unique<velSvcController>(
            new velSvcControllerInternal(m_services->Dir(), names, nullptr));
        m_ctl->SetEventSink(&m_recorder);
        velSetCommandTargets(m_mgr.get(), m_ctl.get());
    }

    bool Running(int id) { return m_ctl->GetStatus(id) == SVC_STATUS_RUNNING; }

    static wxString s_opened; // what the browser stand-in was given, one line each

    TempDir m_dir;
    std::unique_ptr<TestServices> m_services;
    SvcEventRecorder m_recorder;
    std::unique_ptr<velSvcController> m_ctl;
    std::unique_ptr<velSiteManager> m_mgr;
    velBgMessageBoxFunc m_previousBox = nullptr;
};

wxString Commands::s_opened;

} // namespace

// ---- the runner -------------------------------------------------------------------

namespace {
struct ThrowingCommand : velICommand {
    int kind; // 0: answer true, 1: answer false, 2: CCException, 3: something else
    explicit ThrowingCommand(int k) : kind(k) {}
    bool Execute() override
    {
        switch (kind) {
        case 0:
            return true;
        case 1:
            return false;
        case 2:
            CC_THROW(CCSiteMgrException, "ThrowingCommand::Execute", "Cannot write file - /x");
        default:
            throw std::runtime_error("not one of ours");
        }
    }
};
} // namespace

TEST_F(Commands, TheRunnerAnswersTheResultAndShowsEveryExceptionOnce)
{
    struct Case {
        int kind;
        bool answer;
        const char* box; // nullptr: no box
    } const cases[] = {
        {0, true, nullptr},
        {1, false, nullptr},
        {2, false, "Cannot write file - /x"}, // the message alone, not the details
        {3, false, "Unknown exeption caught"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        g_boxes.clear();
        ThrowingCommand command(c.kind);
        EXPECT_EQ(c.answer, velRunCommand(command));
        if (!c.box) {
            EXPECT_TRUE(g_boxes.empty());
            continue;
        }
        ASSERT_EQ(1u, g_boxes.size());
        EXPECT_EQ(c.box, g_boxes[0].message);
        EXPECT_EQ("Error", g_boxes[0].caption);
        EXPECT_TRUE(g_boxes[0].style & wxICON_ERROR);
    }
}

// ---- opening a site ------------------------------------------------------------------

TEST_F(Commands, TheInstallerIsOpenedOnlyForASiteWhoseDatabaseExistsAndIsEmpty)
{
    MariaDbServer& db = MariaDbServer::Shared();
    MariaDbServer::BindClientLibrary();
    db.Run("DROP DATABASE IF EXISTS vel_empty; DROP DATABASE IF EXISTS vel_full; DROP DATABASE IF EXISTS "
           "vel_gone;"
           "CREATE DATABASE vel_empty; CREATE DATABASE vel_full; CREATE TABLE vel_full.system (name TEXT);");
    LoadStack(false, false, false, db.Port(),
              {{"localhost", "vel_empty", ""},
               {"path.localhost", "vel_empty", "shop/en"},
               {"full.localhost", "vel_full", ""},
               {"fullpath.localhost", "vel_full", "shop"},
               {"gone.localhost", "vel_gone", "x"}});
    const wxString p = wxString::Format("%d", kApachePort);

    struct Case {
        const char* host; // empty: the current site
        wxString url;
    } const cases[] = {
        // The address already ends in "/": only the script is appended.
        {"localhost", "http://localhost:" + p + "/install.php"},
        {"", "http://localhost:" + p + "/install.php"},
        {"path.localhost", "http://path.localhost:" + p + "/shop/en/install.php"},
        // Installed sites open as they are.
        {"full.localhost", "http://full.localhost:" + p + "/"},
        {"fullpath.localhost", "http://fullpath.localhost:" + p + "/shop"},
        // A database dropped outside the panel is not an empty one.
        {"gone.localhost", "http://gone.localhost:" + p + "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        LogCapture log;
        velOpenMySiteCommand command(c.host);
        EXPECT_TRUE(velRunCommand(command));
        EXPECT_EQ(std::vector<wxString>{c.url}, OpenedUrls(log));
    }
    EXPECT_TRUE(g_boxes.empty());

    // Once installed, the same site opens without the script.
    db.Run("CREATE TABLE vel_empty.system (name TEXT);");
    LogCapture log;
    velOpenMySiteCommand command("path.localhost");
    EXPECT_TRUE(velRunCommand(command));
    EXPECT_EQ(std::vector<wxString>{"http://path.localhost:" + p + "/shop/en"}, OpenedUrls(log));
}

TEST_F(Commands, WithMySqlStoppedThePlainAddressIsOpened)
{
    LoadStack(false, false, false, MariaDbServer::FreePort(), {{"localhost", "vel_empty", ""}});
    LogCapture log;
    velOpenMySiteCommand command;
    EXPECT_TRUE(velRunCommand(command));
    const std::string url = wxString::Format("http://localhost:%d/", kApachePort).utf8_string();
    EXPECT_EQ(std::vector<wxString>{url}, OpenedUrls(log));
    // The address really reached the browser program.
    EXPECT_TRUE(
        WaitUntil([&] { return TempDir::ReadFile(s_opened).find(url + "\n") != std::string::npos; }, 30));
}

TEST_F(Commands, AHostNotInTheListShowsTheSiteManagersMessage)
{
    LoadStack(false, false, false, MariaDbServer::FreePort());
    LogCapture log;
    velOpenMySiteCommand command("nope.localhost");
    EXPECT_FALSE(velRunCommand(command));
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("Site with host 'nope.localhost' not found", g_boxes[0].message);
    EXPECT_TRUE(OpenedUrls(log).empty());
}

// ---- start-up and quit ------------------------------------------------------------------

TEST_F(Commands, TheStartUpActionStartsWhatIsNotRunning)
{
    struct Case {
        bool startFlag, openFlag, apacheUp, mysqlUp;
        const char* request; // nullptr: none
    } const cases[] = {
        {true, false, false, false, "Op:'strt' SvcId:-1"},
        {true, false, false, true, "Op:'strt' SvcId:0"},
        {true, false, true, false, "Op:'strt' SvcId:1"},
        // Both already up: the request still goes out and changes nothing.
        {true, false, true, true, "Op:'strt' SvcId:-2"},
        {false, false, false, false, nullptr},
        // The site is asked for at once, while the services may still be starting.
        {true, true, false, false, "Op:'strt' SvcId:-1"},
        {false, true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.startFlag << " open " << c.openFlag << " apache "
                                        << c.apacheUp << " mysql " << c.mysqlUp);
        TearDown();
        SetUp();
        LoadStack(c.startFlag, false, c.openFlag, MariaDbServer::FreePort());
        MakeServices(c.apacheUp, c.mysqlUp);
        m_recorder.Clear();
        LogCapture log;

        velStartServicesOnPanelStartupAction action;
        EXPECT_TRUE(velRunCommand(action));
        EXPECT_EQ(c.request ? Texts{c.request} : Texts{}, Requests(log));
        EXPECT_EQ(c.openFlag ? std::vector<wxString>{wxString::Format("http://localhost:%d/", kApachePort)}
                             : std::vector<wxString>{},
                  OpenedUrls(log));
        if (c.request) {
            ASSERT_TRUE(m_recorder.WaitForIdle()) << Joined(m_recorder.Texts());
        }
        EXPECT_EQ(c.startFlag || c.apacheUp, Running(SVC_ID_APACHE));
        EXPECT_EQ(c.startFlag || c.mysqlUp, Running(SVC_ID_MYSQL));
        EXPECT_TRUE(g_boxes.empty());
    }
}

TEST_F(Commands, TheQuitActionStopsWhatRunsAndAnswersWhetherAStopIsUnderWay)
{
    struct Case {
        bool stopFlag, apacheUp, mysqlUp;
        const char* request; // nullptr: none
        bool answer;
    } const cases[] = {
        {true, true, true, "Op:'stop' SvcId:-1", true},
        {true, true, false, "Op:'stop' SvcId:0", true},
        {true, false, true, "Op:'stop' SvcId:1", true},
        // Nothing runs: the window may close at once.
        {true, false, false, nullptr, false},
        {false, true, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "stop " << c.stopFlag << " apache " << c.apacheUp << " mysql " << c.mysqlUp);
        TearDown();
        SetUp();
        LoadStack(false, c.stopFlag, false, MariaDbServer::FreePort());
        MakeServices(c.apacheUp, c.mysqlUp);
        m_recorder.Clear();
        LogCapture log;

        velStopServicesOnPanelQuit action;
        EXPECT_EQ(c.answer, velRunCommand(action));
        EXPECT_EQ(c.request ? Texts{c.request} : Texts{}, Requests(log));
        if (c.answer) {
            ASSERT_TRUE(m_recorder.WaitForIdle()) << Joined(m_recorder.Texts());
        }
        EXPECT_EQ(!c.stopFlag && c.apacheUp, Running(SVC_ID_APACHE));
        EXPECT_EQ(!c.stopFlag && c.mysqlUp, Running(SVC_ID_MYSQL));
        EXPECT_TRUE(g_boxes.empty());
    }
}

TEST_F(Commands, TheQuitActionWaitsForABusyControllerThenStopsWhatRuns)
{
    LoadStack(false, true, false, MariaDbServer::FreePort());
    TestServices::Options heldStop;
    heldStop.stopGated = true; // the stop ends when the test says
    MakeServices(true, true, true, heldStop);
    LogCapture log;
    ASSERT_TRUE(m_ctl->Stop(SVC_ID_MYSQL)); // still under way when the quit action asks

    // A stop now would be refused: the window is told to wait, nothing is requested.
    velStopServicesOnPanelQuit action;
    EXPECT_TRUE(velRunCommand(action));
    EXPECT_FALSE(action.StopRequested());
    EXPECT_EQ(Texts{"Op:'stop' SvcId:1"}, Requests(log));
    m_services->OpenGate(kMysql, "stop");
    ASSERT_TRUE(m_recorder.WaitForIdle());

    // Asked again once idle, it stops what still runs.
    m_recorder.Clear();
    EXPECT_TRUE(velRunCommand(action));
    EXPECT_TRUE(action.StopRequested());
    EXPECT_EQ((Texts{"Op:'stop' SvcId:1", "Op:'stop' SvcId:0"}), Requests(log));
    ASSERT_TRUE(m_recorder.WaitForIdle());
    EXPECT_FALSE(Running(SVC_ID_APACHE));
    EXPECT_FALSE(Running(SVC_ID_MYSQL));

    // And with nothing left running, the window may close.
    EXPECT_FALSE(velRunCommand(action));
    EXPECT_FALSE(action.StopRequested());
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Commands, TheStartStopButtonTouchesOnlyServicesInTheOtherState)
{
    struct Case {
        bool start, apacheUp, mysqlUp;
        const char* request;
    } const cases[] = {
        {true, false, false, "Op:'strt' SvcId:-1"},
        // MariaDB started from outside: only Apache is started (no "already running" error).
        {true, false, true, "Op:'strt' SvcId:0"},
        {true, true, false, "Op:'strt' SvcId:1"},
        {false, true, true, "Op:'stop' SvcId:-1"},
        // MariaDB crashed: only Apache is stopped (no "not active" error).
        {false, true, false, "Op:'stop' SvcId:0"},
        {false, false, true, "Op:'stop' SvcId:1"},
        // Nothing to do: the real status is fetched, so the window shows it.
        {true, true, true, "Op:'getS' SvcId:-1"},
        {false, false, false, "Op:'getS' SvcId:-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.start ? "start" : "stop") << " apache " << c.apacheUp << " mysql " << c.mysqlUp);
        TearDown();
        SetUp();
        LoadStack(false, false, false, MariaDbServer::FreePort());
        MakeServices(c.apacheUp, c.mysqlUp);
        m_recorder.Clear();
        LogCapture log;

        velStartStopServicesCommand command(c.start);
        EXPECT_TRUE(velRunCommand(command));
        EXPECT_EQ(Texts{c.request}, Requests(log));
        ASSERT_TRUE(m_recorder.WaitForIdle()) << Joined(m_recorder.Texts());
        EXPECT_EQ(c.start, Running(SVC_ID_APACHE));
        EXPECT_EQ(c.start, Running(SVC_ID_MYSQL));
        EXPECT_TRUE(g_boxes.empty()) << g_boxes.front().message;
    }
}

TEST_F(Commands, AStatusThatCannotBeReadStopsBothActionsWithTheServiceError)
{
    LoadStack(true, true, false, MariaDbServer::FreePort());
    MakeServices(false, true, /*apacheInstalled=*/false);
    LogCapture log;

    velStartServicesOnPanelStartupAction start;
    EXPECT_FALSE(velRunCommand(start));
    velStopServicesOnPanelQuit quit;
    EXPECT_FALSE(velRunCommand(quit));

    ASSERT_EQ(2u, g_boxes.size());
    for (const ShownBox& box : g_boxes)
        EXPECT_EQ("Cannot open service 'vel-apache'. (1060)", box.message);
    EXPECT_TRUE(Requests(log).empty());
    EXPECT_TRUE(Running(SVC_ID_MYSQL));
}

TEST_F(Commands, WithoutTheApplicationsObjectsACommandFailsWithAMessage)
{
    LoadStack(true, true, true, MariaDbServer::FreePort());
    velSetCommandTargets(nullptr, nullptr);
    velStartServicesOnPanelStartupAction start;
    EXPECT_FALSE(velRunCommand(start));
    velOpenMySiteCommand open;
    EXPECT_FALSE(velRunCommand(open));
    ASSERT_EQ(2u, g_boxes.size());
    EXPECT_EQ("The service controller is not available", g_boxes[0].message);
    EXPECT_EQ("The site manager is not available", g_boxes[1].message);
}
