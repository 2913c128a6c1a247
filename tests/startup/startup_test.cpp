// Runs the real panel executable from a throwaway stack folder and reads the
// log it leaves behind.
#include "panel_run.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "support/test_stack.h"

#include "app/app.h"
#include "core/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Whether the time stamps of the log's lines never go backwards ("%X" in
// the C locale: HH:MM:SS, ordered as text).
bool InTimeOrder(const std::string& log)
{
    std::string previous;
    for (const auto& line : Lines(log)) {
        const auto end = line.find(": [t:");
        if (end == std::string::npos)
            continue; // a continuation line of a message
        const std::string time = line.substr(0, end);
        if (time < previous)
            return false;
        previous = time;
    }
    return true;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "the panel needs a display; run the tests under xvfb-run";
    }

    // Lays out a stack folder: the panel's executable and its two INI files.
    // `folder` is relative to the temporary folder.
    std::string MakeStack(const std::string& folder, const std::string& installDir, bool withStatic = true)
    {
        const fs::path dir = fs::path(m_tmp.Path().utf8_string()) / folder;
        fs::create_directories(dir);
        fs::copy_file(fs::path(VEL_BUILD_DIR) / "velora-panel", dir / "velora-panel");
        if (withStatic)
            m_tmp.WriteFile(wxString::FromUTF8(folder + "/static.ini"),
                            "[common]\ninstallDir=" + installDir + "\nvdVer=7.1-test\n");
        m_tmp.WriteFile(wxString::FromUTF8(folder + "/dynamic.ini"),
                        "; kept by the panel\n[startup]\nstartStackOnPanelStart=0\n");
        return (dir / "velora-panel").string();
    }

    // The "Error" box waits for the user: find it and press its button.
    static void DismissErrorBox() { ASSERT_TRUE(DismissBox("Error")) << "no Error window appeared"; }

    TempDir m_tmp;
};

// The whole start-up on a real stack (services stopped, not started by the
// panel): the log lines in order, a window, and a clean exit on SIGTERM.
TEST_F(StartupTest, NormalRunOnTheDemoStack)
{
    TestStack stack;
    const std::string dir = stack.Dir().utf8_string();
    std::string dynamic = TempDir::ReadFile(wxString::FromUTF8(dir + "/dynamic.ini"));
    const auto flag = dynamic.find("startStackOnPanelStart=1");
    ASSERT_NE(flag, std::string::npos);
    dynamic.replace(flag, 24, "startStackOnPanelStart=0");
    dynamic = "; kept by the panel\n" + dynamic;
    TestStack::WriteText(dir + "/dynamic.ini", dynamic);

    const std::string exe = dir + "/velora-panel";
    ChildProcess panel({exe});
    ASSERT_NE(WaitForPanelWindow(panel), 0u) << "no main window appeared";
    panel.Signal(SIGTERM);
    const ChildResult run = panel.Wait(30);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // The instance name goes to standard output.
    const std::string name = MyApp::MakeInstanceName(wxString::FromUTF8(exe)).utf8_string();
    EXPECT_EQ(run.out, name + "\n");

    const std::string log = TempDir::ReadFile(wxString::FromUTF8(dir + "/zodevizo.log"));
    std::vector<std::string> texts;
    for (const auto& line : Lines(log))
        texts.push_back(LogText(line));
    ASSERT_GE(texts.size(), 3u);
    EXPECT_TRUE(InTimeOrder(log)) << log;
    EXPECT_EQ(texts.front().rfind("=== Logging started (v:", 0), 0u) << texts.front();
    EXPECT_EQ(texts[1], exe);
    EXPECT_EQ(texts.back(), "=== Logging stopped ===");

    // The start-up steps, in their order, with other lines between them:
    // the client library once the window is up, before anything starts.
    const std::string steps[] = {"Initialize site manager",
                                 "Initialize service controller",
                                 "Create main window",
                                 "Initialize MySQL",
                                 "Load mysql dll:" + dir + "/apache/bin/libmysql.so",
                                 "Start IPC server",
                                 "IPC server started. Name:" + name};
    auto at = texts.begin();
    for (const std::string& step : steps) {
        at = std::find(at, texts.end(), step);
        ASSERT_NE(at, texts.end()) << "missing or out of order: " << step;
    }

    // dynamic.ini is saved at exit, with what the panel does not know kept.
    const std::string saved = TempDir::ReadFile(wxString::FromUTF8(dir + "/dynamic.ini"));
    EXPECT_NE(saved.find("; kept by the panel"), std::string::npos) << saved;
    EXPECT_NE(saved.find("host=localhost"), std::string::npos) << saved;
}

// A desktop session that ends while the settings dialog is open: the dialog
// is ended first and the panel closes the normal way, its log and
// dynamic.ini written, instead of destroying the window under the dialog.
TEST_F(StartupTest, QuitWithTheSettingsDialogOpenClosesCleanly)
{
    TestStack stack;
    const std::string dir = stack.Dir().utf8_string();
    std::string dynamic = TempDir::ReadFile(wxString::FromUTF8(dir + "/dynamic.ini"));
    const auto flag = dynamic.find("startStackOnPanelStart=1");
    ASSERT_NE(flag, std::string::npos);
    dynamic.replace(flag, 24, "startStackOnPanelStart=0");
    TestStack::WriteText(dir + "/dynamic.ini", dynamic);

    ChildProcess panel({dir + "/velora-panel"});
    // This panel's window: one of a panel that just ended may still be
    // listed while the X server catches up.
    const unsigned long window = WaitForPanelWindow(panel);
    ASSERT_NE(window, 0u) << "no main window appeared";
    // "Settings..." sits at the bottom of the window's right column. The
    // pointer goes there by way of a point beside it: a synchronous move
    // to where the pointer already is (a test before may have left it
    // there) waits for ever.
    const std::string id = std::to_string(window);
    RunChild({"xdotool", "mousemove", "--window", id, "431", "288", "mousemove", "--sync", "--window", id, "430",
              "287", "click", "1"},
             10);
    const ChildResult settings = RunChild({"xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid",
                                           std::to_string(panel.Pid()), "--name", "^Settings$"},
                                          30);
    ASSERT_EQ(settings.exitCode, 0) << "the settings dialog did not open";

    panel.Signal(SIGTERM);
    const ChildResult run = panel.Wait(30);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("CRITICAL"), std::string::npos) << run.err;
    const std::string log = TempDir::ReadFile(wxString::FromUTF8(dir + "/zodevizo.log"));
    ASSERT_FALSE(Lines(log).empty());
    EXPECT_EQ(LogText(Lines(log).back()), "=== Logging stopped ===") << log;
}

// The stack's own settings start it with the panel and stop it on quit. A
// close (here by SIGTERM, as at the end of a desktop session) while that
// start runs keeps the panel until the start is over, then stops the stack;
// everything the threads log is in the log before its last line.
TEST_F(StartupTest, QuitDuringTheStartupStartStopsTheStack)
{
    TestStack stack;
    const std::string dir = stack.Dir().utf8_string();
    const std::string logPath = dir + "/zodevizo.log";
    struct StopLeftovers {
        TestStack& stack;
        ~StopLeftovers()
        {
            stack.Svc({"stop", "velora-apache"});
            stack.Svc({"stop", "velora-mariadb"});
        }
    } stopLeftovers{stack};

    ChildProcess panel({dir + "/velora-panel"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return fs::exists(logPath) &&
                   TestStack::ReadText(logPath).find("Op:'strt' SvcId:-1") != std::string::npos;
        },
        60))
        << "the start-up start was not requested";
    panel.Signal(SIGTERM);
    const ChildResult run = panel.Wait(30);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    for (const char* service : {"velora-apache", "velora-mariadb"}) {
        const ChildResult status = stack.Svc({"status", service});
        EXPECT_NE(status.out.find("STOPPED"), std::string::npos) << service << ": " << status.out;
    }

    const std::string log = TestStack::ReadText(logPath);
    std::vector<std::string> texts;
    for (const auto& line : Lines(log))
        texts.push_back(LogText(line));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "=== Logging stopped ===");
    const auto started = std::find(texts.begin(), texts.end(),
                                   "velSvcController::PerformOperation() Service operation requested "
                                   "Op:'strt' SvcId:-1");
    const auto stopped = std::find_if(started, texts.end(), [](const std::string& text) {
        return text.find("Service operation requested Op:'stop'") != std::string::npos;
    });
    EXPECT_NE(stopped, texts.end()) << log;
    EXPECT_NE(std::find(stopped, texts.end(), "velSvcController termiated successully"), texts.end()) << log;
    EXPECT_TRUE(InTimeOrder(log)) << log;
    // No log line went to standard error instead.
    EXPECT_EQ(run.err.find("velSvcController"), std::string::npos) << run.err;
}

// These folders hold no stack, so start-up stops at the MySQL client library
// with an "Error" box: the log has its first lines but no closing line.
TEST_F(StartupTest, LogPathFollowsInstallDirAndAFailedStartLeavesNoStopLine)
{
    const std::string root = m_tmp.Path().utf8_string();
    struct Case {
        const char* why;
        std::string folder;
        std::string installDir;
        std::string expectedLog;
    } cases[] = {
        {"no install folder: log.txt beside the executable", "plain", "", root + "/plain/log.txt"},
        {"trailing separator", "slash", root + "/logs/", root + "/logs/zodevizo.log"},
        {"a \"%\" in the executable's path is logged as it is", "odd%s%d", root + "/odd%s%d",
         root + "/odd%s%d/zodevizo.log"},
    };
    fs::create_directories(root + "/logs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string exe = MakeStack(c.folder, c.installDir);
        ChildProcess panel({exe});
        DismissErrorBox();
        const ChildResult run = panel.Wait(30);
        ASSERT_FALSE(run.timedOut);
        EXPECT_NE(run.err.find("Cannot load dll: "), std::string::npos) << run.err;
        const auto lines = Lines(TempDir::ReadFile(wxString::FromUTF8(c.expectedLog)));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(LogText(lines[0]), "=== Logging started (v:7.1-test) ===");
        EXPECT_EQ(LogText(lines[1]), exe);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return LogText(l) == "=== Logging stopped ==="; }),
                  0);
    }
}

// The client library is loaded once the window is up. On a whole stack
// set to start with the panel, a library that cannot be loaded still ends
// the start-up with its message, and before anything starts.
TEST_F(StartupTest, UnloadableClientLibraryEndsTheStartBeforeTheServicesStart)
{
    TestStack stack;
    const std::string dir = stack.Dir().utf8_string();
    ASSERT_NE(TestStack::ReadText(dir + "/dynamic.ini").find("startStackOnPanelStart=1"), std::string::npos);
    const std::string library = dir + "/apache/bin/libmysql.so";
    fs::remove(library);
    TestStack::WriteText(library, "not a library\n");

    ChildProcess panel({dir + "/velora-panel"});
    DismissErrorBox();
    const ChildResult run = panel.Wait(30);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("velora-panel: Cannot load dll: " + library), std::string::npos) << run.err;

    std::vector<std::string> texts;
    for (const auto& line : Lines(TestStack::ReadText(dir + "/zodevizo.log")))
        texts.push_back(LogText(line));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Create main window"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "=== Logging stopped ==="), texts.end());
    for (const char* service : {"velora-apache", "velora-mariadb"}) {
        const ChildResult status = stack.Svc({"status", service});
        EXPECT_EQ(status.out.find("RUNNING"), std::string::npos) << service << ": " << status.out;
        EXPECT_EQ(status.out.find("START"), std::string::npos) << service << ": " << status.out;
    }
}

TEST_F(StartupTest, MissingStaticIniShowsTheMessageAndLogsNothing)
{
    const std::string root = m_tmp.Path().utf8_string();
    const std::string exe = MakeStack("stack", root + "/stack", /*withStatic=*/false);
    m_tmp.WriteFile("stack/zodevizo.log", "older run\n");

    ChildProcess panel({exe});
    DismissErrorBox();
    const ChildResult run = panel.Wait(30);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.err.find("Configuration file not found\n" + root + "/stack/static.ini"), std::string::npos)
        << run.err;
    EXPECT_EQ(TempDir::ReadFile(wxString::FromUTF8(root + "/stack/zodevizo.log")), "older run\n");
    EXPECT_FALSE(fs::exists(root + "/stack/log.txt"));
}

TEST(InstanceName, DependsOnTheWholePath)
{
    const wxString a = MyApp::MakeInstanceName("/opt/velora-stack/velora-panel");
    EXPECT_TRUE(a.StartsWith("ORVX-"));
    EXPECT_EQ(a.length(), 5u + 32u);
    EXPECT_EQ(a, "ORVX-" + CCUtil::MD5Hex(wxString("/opt/velora-stack/velora-panel")));
    EXPECT_NE(a, MyApp::MakeInstanceName("/opt/velora-stack2/velora-panel"));
}

} // namespace

TEST_F(StartupTest, SecondStartRaisesTheFirstWindowAndACopyElsewhereRunsBeside)
{
    TestStack stack;
    const std::string dir = stack.Dir().utf8_string();
    std::string dynamic = TestStack::ReadText(dir + "/dynamic.ini");
    dynamic.replace(dynamic.find("startStackOnPanelStart=1"), 24, "startStackOnPanelStart=0");
    TestStack::WriteText(dir + "/dynamic.ini", dynamic);

    ChildProcess first({dir + "/velora-panel"});
    const unsigned long firstWindow = WaitForPanelWindow(first);
    ASSERT_NE(firstWindow, 0u) << "the first panel showed no window";

    // A copy in another folder (same stack description) has another
    // instance name: it runs beside the first and opens above it.
    const std::string copyDir = m_tmp.Path().utf8_string() + "/copy";
    fs::create_directories(copyDir);
    for (const char* file : {"velora-panel", "static.ini", "dynamic.ini"})
        fs::copy_file(dir + "/" + file, copyDir + "/" + file);
    ChildProcess copy({copyDir + "/velora-panel"});
    const unsigned long copyWindow = WaitForPanelWindow(copy);
    ASSERT_NE(copyWindow, 0u) << "the copy showed no window";
    ASSERT_TRUE(first.Running());
    RunChild({"xdotool", "windowraise", std::to_string(copyWindow)}, 10);
    ASSERT_TRUE(WaitUntil([&] { return StackingIndex(copyWindow) < StackingIndex(firstWindow); }, 30));

    // The same executable again: it ends at once, and the first window comes up.
    const ChildResult second = RunChild({dir + "/velora-panel"}, 30);
    EXPECT_FALSE(second.timedOut);
    EXPECT_TRUE(WaitUntil([&] { return StackingIndex(firstWindow) < StackingIndex(copyWindow); }, 30))
        << "the first window was not brought to the front";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(copy.Running());

    copy.Signal(SIGTERM);
    first.Signal(SIGTERM);
    EXPECT_EQ(copy.Wait(30).exitCode, 0);
    EXPECT_EQ(first.Wait(30).exitCode, 0);
}
