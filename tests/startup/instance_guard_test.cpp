// The real panel on a stack of its own (services left stopped): where the
// single-instance lock lives, that a lock the panel cannot use still lets no
// second panel run beside the first, that only a live panel keeps a second
// one out, what a second start says and raises, and what a damaged
// dynamic.ini does at start-up.
#include "panel_run.h"

#include "support/temp_dir.h"
#include "support/test_services.h"
#include "support/test_stack.h"

#include "platform/processes.h"

#include "app/app.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

char ProcessState(int pid)
{
    velProcess::Info info;
    return velProcess::Read(pid, info) ? info.state : 0;
}

class PanelOnItsStack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_stack = std::make_unique<TestStack>();
        KeepStackStopped(s_stack->Path("dynamic.ini"));
    }
    static void TearDownTestSuite() { s_stack.reset(); }

    void SetUp() override
    {
        if (!s_stack)
            GTEST_SKIP() << "the panel needs a display; run the tests under xvfb-run";
        // A runtime folder and a home of this test's own, private as a
        // session's runtime folder is.
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(Home());
    }

    static std::string Exe() { return s_stack->Path("velora-panel"); }
    static std::string InstanceName()
    {
        return MyApp::MakeInstanceName(wxString::FromUTF8(Exe())).utf8_string();
    }
    std::string Runtime() const { return m_tmp.Path().utf8_string() + "/run"; }
    std::string Home() const { return m_tmp.Path().utf8_string() + "/home"; }
    std::map<std::string, std::string> Env() const
    {
        return {{"XDG_RUNTIME_DIR", Runtime()}, {"HOME", Home()}};
    }

    static std::string Log() { return TestStack::ReadText(s_stack->Path("zodevizo.log")); }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // Starts the panel a second time and waits until the first has written
    // the line that says it was asked to show itself.
    void SecondStartHandsOver(ChildProcess& first, const std::map<std::string, std::string>& env)
    {
        const std::string asked = "Another start of the panel asked this one to show itself";
        const size_t before = Count(Log(), asked);
        ChildProcess second({Exe()}, env);
        const ChildResult run = second.Wait(30);
        EXPECT_FALSE(run.timedOut) << "the second panel did not end";
        EXPECT_EQ(run.out, InstanceName() + "\n");
        bool handedOver = false;
        for (int i = 0; i < 300 && !handedOver; ++i) {
            handedOver = Count(Log(), asked) > before;
            if (!handedOver)
                usleep(100 * 1000);
        }
        EXPECT_TRUE(handedOver) << "the first panel was not asked to show itself";
        EXPECT_TRUE(first.Running());
    }

    static void Stop(ChildProcess& panel)
    {
        panel.Signal(SIGTERM);
        const ChildResult run = panel.Wait(30);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }

    static std::unique_ptr<TestStack> s_stack;
    TempDir m_tmp;
};

std::unique_ptr<TestStack> PanelOnItsStack::s_stack;

TEST_F(PanelOnItsStack, TheLockLivesInTheRuntimeFolderNotInTheHomeFolder)
{
    const std::string lock = Runtime() + "/" + InstanceName() + ".lock";
    ChildProcess first({Exe()}, Env());
    ASSERT_NE(WaitForPanelWindow(first), 0u) << "the panel showed no window";

    struct stat info {};
    ASSERT_EQ(lstat(lock.c_str(), &info), 0) << lock;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
    for (const auto& entry : fs::recursive_directory_iterator(Home()))
        EXPECT_EQ(entry.path().filename().string().rfind("ORVX-", 0), std::string::npos) << entry.path();

    SecondStartHandsOver(first, Env());
    Stop(first);
    EXPECT_FALSE(fs::exists(lock)) << "the lock goes with the panel";
}

TEST_F(PanelOnItsStack, ALockThatCannotBeUsedStillLetsNoSecondPanelRun)
{
    const std::string name = InstanceName();
    struct Case {
        const char* why;
        bool fallback; // no XDG_RUNTIME_DIR: the lock and the socket go to /tmp
        void (*plant)(const std::string& lock);
        bool needsRoot;
    } cases[] = {
        {"a lock file with another mode", false,
         [](const std::string& lock) {
             TestStack::WriteText(lock, "1\n");
             chmod(lock.c_str(), 0644);
         },
         false},
        {"a lock file of another user", false,
         [](const std::string& lock) {
             TestStack::WriteText(lock, "1\n");
             chmod(lock.c_str(), 0600);
             if (chown(lock.c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "cannot hand " << lock << " to another user";
         },
         true},
        {"a folder where the lock belongs", false,
         [](const std::string& lock) { fs::create_directories(lock); }, false},
        {"a lock file with another mode in the /tmp fallback", true,
         [](const std::string& lock) {
             TestStack::WriteText(lock, "1\n");
             chmod(lock.c_str(), 0644);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.needsRoot && geteuid() != 0)
            continue;
        std::map<std::string, std::string> env = Env();
        if (c.fallback)
            env["XDG_RUNTIME_DIR"] = "";
        const std::string lock =
            (c.fallback ? "/tmp/" + name + "-" + std::to_string(getuid()) : Runtime() + "/" + name) + ".lock";
        c.plant(lock);

        ChildProcess first({Exe()}, env);
        ASSERT_NE(WaitForPanelWindow(first), 0u) << "the first panel showed no window";
        EXPECT_EQ(Count(Log(), "The instance lock " + lock + " cannot be used"), 1u) << Log();
        SecondStartHandsOver(first, env);
        EXPECT_EQ(PanelWindows(first.Pid()).size(), 1u);
        Stop(first);

        EXPECT_TRUE(fs::exists(lock)) << "what someone else left is not the panel's to remove";
        fs::remove_all(lock);
        TestStack::WriteText(s_stack->Path("zodevizo.log"), "");
    }
}

// The lock is held only by a live panel of this executable: a panel killed
// a moment ago (a zombie until its parent reaps it), a PID that another
// program got since, and a program that holds the lock file itself all let
// the panel start.
TEST_F(PanelOnItsStack, OnlyALivePanelKeepsASecondOneFromStarting)
{
    const std::string lock = Runtime() + "/" + InstanceName() + ".lock";
    struct Case {
        const char* why;
        // Leaves what the next start meets; returns what must live until then.
        std::function<std::unique_ptr<ChildProcess>()> plant;
    } cases[] = {
        {"the panel before was killed and is not reaped yet",
         [&] {
             auto killed = std::make_unique<ChildProcess>(std::vector<std::string>{Exe()}, Env());
             EXPECT_NE(WaitForPanelWindow(*killed), 0u) << "the first panel showed no window";
             killed->Signal(SIGKILL);
             // Reaped only when the object goes, after the next start.
             EXPECT_TRUE(WaitUntil([&] { return ProcessState(killed->Pid()) == 'Z'; }, 30));
             return killed;
         }},
        {"the recorded PID now belongs to another program",
         [&] {
             auto other = std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "60"});
             EXPECT_TRUE(WaitUntil([&] { return ProcessState(other->Pid()) == 'S'; }, 30));
             TestStack::WriteText(lock, std::to_string(other->Pid()) + " 1\n");
             chmod(lock.c_str(), 0600);
             return other;
         }},
        {"another program holds the lock file",
         [&] {
             TestStack::WriteText(lock, "");
             chmod(lock.c_str(), 0600);
             // The lock taken on a descriptor that the program then keeps.
             auto holder = std::make_unique<ChildProcess>(
                 std::vector<std::string>{"sh", "-c", "exec 9>>\"$0\" && flock 9 && exec sleep 60", lock});
             EXPECT_TRUE(WaitUntil([&] { return velProcess::Name(holder->Pid()) == "sleep"; }, 30));
             return holder;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto leftover = c.plant();
        ChildProcess panel({Exe()}, Env());
        ASSERT_NE(WaitForPanelWindow(panel), 0u) << "the panel showed no window\n" << panel.Wait(0).err;
        EXPECT_EQ(TestStack::ReadText(lock).rfind(std::to_string(panel.Pid()) + " ", 0), 0u)
            << "the lock does not name the new panel: " << TestStack::ReadText(lock);
        SecondStartHandsOver(panel, Env());
        Stop(panel);
        leftover.reset();
    }
}

// A live panel that holds the lock but does not take the request to show
// itself (here stopped by a signal) is named in a box and in the log; the
// second start ends without a window of its own.
TEST_F(PanelOnItsStack, ALivePanelThatDoesNotAnswerIsNamed)
{
    ChildProcess first({Exe()}, Env());
    ASSERT_NE(WaitForPanelWindow(first), 0u) << "the first panel showed no window";
    first.Signal(SIGSTOP);
    const std::string said = "The panel is already running (PID " + std::to_string(first.Pid()) +
                             ") but does not answer.";

    ChildProcess second({Exe()}, Env());
    const bool boxed = DismissBox("Error", 30);
    const ChildResult run = second.Wait(30);
    first.Signal(SIGCONT);
    EXPECT_TRUE(boxed) << "no Error box";
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    EXPECT_NE(Log().find("Error: " + said), std::string::npos) << Log();
    EXPECT_EQ(PanelWindows(second.Pid()).size(), 0u);
    EXPECT_TRUE(first.Running());
    Stop(first);
}

// A second start while the settings dialog is open brings the dialog up
// above the main window, where the user can answer it.
TEST_F(PanelOnItsStack, ASecondStartRaisesTheOpenSettingsDialogAboveTheWindow)
{
    ChildProcess first({Exe()}, Env());
    const unsigned long window = WaitForPanelWindow(first);
    ASSERT_NE(window, 0u) << "the first panel showed no window";
    // "Settings..." sits at the bottom of the window's right column; the
    // pointer goes there by way of a point beside it (a synchronous move to
    // where it already is waits for ever).
    const std::string id = std::to_string(window);
    RunChild({"xdotool", "mousemove", "--window", id, "431", "288", "mousemove", "--sync", "--window", id, "430",
              "287", "click", "1"},
             10);
    const ChildResult found =
        RunChild({"xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(first.Pid()),
                  "--name", "^Settings$"},
                 30);
    ASSERT_EQ(found.exitCode, 0) << "the settings dialog did not open";
    const unsigned long settings = std::stoul(Lines(found.out).front());
    // The window in front, the dialog hidden under it.
    RunChild({"xdotool", "windowraise", std::to_string(window)}, 10);
    ASSERT_TRUE(WaitUntil([&] { return StackingIndex(window) < StackingIndex(settings); }, 30))
        << window << " " << settings << "\n" << RunChild({"xwininfo", "-root", "-children"}, 10).out;

    SecondStartHandsOver(first, Env());
    EXPECT_TRUE(WaitUntil([&] { return StackingIndex(settings) < StackingIndex(window); }, 30))
        << "the settings dialog stayed under the window";
    Stop(first);
}

TEST_F(PanelOnItsStack, ADamagedDynamicIniIsReportedAndKeptBesideIt)
{
    const std::string path = s_stack->Path("dynamic.ini");
    const std::string sound = TestStack::ReadText(path);
    const std::string damaged = "[startup]\nthis line does not belong here\n" + sound;
    TestStack::WriteText(path, damaged);

    ChildProcess panel({Exe()}, Env());
    ASSERT_TRUE(DismissBox("Warning")) << "no Warning box appeared";
    ASSERT_NE(WaitForPanelWindow(panel), 0u) << "the panel did not go on after the warning";
    EXPECT_EQ(TestStack::ReadText(path), damaged) << "nothing is written before the panel saves";
    panel.Signal(SIGTERM);
    const ChildResult run = panel.Wait(30);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find(path + "\n\nLine 2: this line does not belong here"), std::string::npos)
        << run.err;

    // Saved at exit: the damaged file kept as it was, a sound one in its place
    // with everything the panel read from the damaged one.
    EXPECT_EQ(TestStack::ReadText(path + ".damaged"), damaged);
    const std::string saved = TestStack::ReadText(path);
    EXPECT_EQ(saved.find("does not belong"), std::string::npos) << saved;
    for (const std::string& kept :
         {std::string("host=localhost"), "apachePort=" + std::to_string(s_stack->ApachePort()),
          "mysqlPort=" + std::to_string(s_stack->MysqlPort())})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << " lost from:\n" << saved;
    EXPECT_NE(Log().find("Warning: The damaged settings file " + path + " is kept as " + path + ".damaged"),
              std::string::npos);

    fs::remove(path + ".damaged");
    TestStack::WriteText(path, sound);
}

} // namespace
