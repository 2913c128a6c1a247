// Stops that reach a real MariaDB server while it starts, through velora-svc
// and through the panel's controller, and callers that die half way: each
// ends with the service stopped, no server of it left, the server shut down
// cleanly, and a start that says what became of it.
#include "platform/processes.h"
#include "support/svc_event_recorder.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kDb = "db";
// Short, so that a fault shows within a test's step; the bound of any stop
// is the two together.
constexpr double START_TIMEOUT_S = 12;
constexpr double STOP_TIMEOUT_S = 12;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Live processes whose command line holds `part` (zombies are gone).
std::vector<int> ProcessesWith(const std::string& part)
{
    std::vector<int> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = ReadText(entry.path().string() + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0')
                c = ' ';
        const int pid = std::stoi(name);
        if (cmdline.find(part) != std::string::npos && pid != velProcess::Self() && velProcess::IsAlive(pid))
            found.push_back(pid);
    }
    return found;
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One MariaDB service (and a listener as the controller's first service) for
// the whole program: every case leaves it stopped.
class MariaDbRace : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        s_services = std::make_unique<TestServices>(*s_dir / "services");
        s_services->AddListener("web");
        s_services->AddMariaDb(kDb, START_TIMEOUT_S, STOP_TIMEOUT_S);
    }
    static void TearDownTestSuite()
    {
        s_services.reset();
        s_dir.reset();
    }

    void TearDown() override
    {
        // Whatever a failed case left, the next one starts from stopped.
        Tool({"stop", kDb});
    }

    static ChildResult Tool(const std::vector<std::string>& args) { return s_services->Tool(args, "", 30); }
    static std::vector<std::string> ToolArgs(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {TestServices::ToolPath(), "--dir", s_services->Dir().utf8_string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static std::string State() { return Tool({"status", kDb}).out; }
    // The servers of this service: their command line names its my.cnf.
    static std::vector<int> Servers()
    {
        return ProcessesWith(s_services->Dir().utf8_string() + "/db/my.cnf");
    }
    static std::string ErrorLog() { return ReadText(s_services->MariaDbErrorLog(kDb)); }
    static std::string ManagerLog() { return ReadText((s_services->RunDir() + "/db.log").utf8_string()); }

    // Waits until the service is no longer pending, asking as a user would.
    static std::string SettledState()
    {
        std::string state;
        WaitUntil(
            [&] {
                state = State();
                return state != "START_PENDING\n" && state != "STOP_PENDING\n";
            },
            START_TIMEOUT_S + STOP_TIMEOUT_S);
        return state;
    }

    // The moment a start counts from: it is on record (its server may be up
    // already).
    static bool StartOnRecord()
    {
        const std::string record = ReadText((s_services->RunDir() + "/db.state").utf8_string());
        return record.find("pending start") != std::string::npos ||
               record.find("\nmain ") != std::string::npos;
    }

    // What this case adds to a log that earlier cases wrote to.
    static std::string After(const std::string& text, size_t from)
    {
        return text.substr(std::min(from, text.size()));
    }

    static std::unique_ptr<TempDir> s_dir;
    static std::unique_ptr<TestServices> s_services;
};

std::unique_ptr<TempDir> MariaDbRace::s_dir;
std::unique_ptr<TestServices> MariaDbRace::s_services;

TEST_F(MariaDbRace, AStopAtAnyMomentOfTheStartEndsStoppedWithTheServerShutDownCleanly)
{
    wxArrayString names;
    names.Add("web");
    names.Add(kDb);
    SvcEventRecorder recorder;
    velSvcController ctl(new velSvcControllerInternal(s_services->Dir(), names, nullptr));
    ctl.SetEventSink(&recorder);

    for (const bool byController : {false, true}) {
        for (const int delayMs : {0, 50, 100, 200, 500}) {
            SCOPED_TRACE(std::string(byController ? "the controller" : "velora-svc") + " stops " +
                         std::to_string(delayMs) + " ms after the start");
            const size_t errorLogFrom = ErrorLog().size();
            const size_t managerLogFrom = ManagerLog().size();
            recorder.Process();
            recorder.Clear();

            ChildProcess starter(ToolArgs({"start", kDb}));
            ASSERT_TRUE(WaitUntil([] { return StartOnRecord(); }));
            const auto started = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (byController) {
                ASSERT_TRUE(ctl.Stop(SVC_ID_MYSQL));
                ASSERT_TRUE(recorder.WaitForIdle(1, START_TIMEOUT_S + STOP_TIMEOUT_S))
                    << Joined(recorder.Texts());
                // Stopped as asked, whatever the stop met, and without an
                // error. Before it, the watcher may have seen the outside start.
                const std::vector<std::string>& texts = recorder.Texts();
                const auto busy = std::find(texts.begin(), texts.end(), "busy");
                EXPECT_EQ((std::vector<std::string>{"busy", "1:stop", "1:notR", "idle"}),
                          std::vector<std::string>(busy, texts.end()))
                    << Joined(texts);
            } else {
                const ChildResult stopped = Tool({"stop", kDb});
                EXPECT_EQ(0, stopped.exitCode) << stopped.err;
                EXPECT_EQ("", stopped.err);
            }
            EXPECT_LE(Seconds(started), START_TIMEOUT_S + STOP_TIMEOUT_S);

            // The start ran to its end before the stop came, or says that
            // the stop called it off; never that the server ended.
            const ChildResult start = starter.Wait(30);
            if (start.exitCode != 0) {
                EXPECT_EQ("velora-svc: cannot start db: the start was called off by a stop (1235)\n",
                          start.err);
            }
            EXPECT_EQ("STOPPED\n", State());
            EXPECT_TRUE(Servers().empty());
            // A start that got as far as the server: it shut down by itself.
            const std::string errorLog = After(ErrorLog(), errorLogFrom);
            if (errorLog.find("ready for connections") != std::string::npos) {
                EXPECT_NE(std::string::npos, errorLog.find("Shutdown complete")) << errorLog;
            }
            EXPECT_EQ(std::string::npos, After(ManagerLog(), managerLogFrom).find("killed"));
        }
    }
    ctl.SetEventSink(nullptr);
}

// A stopper killed while it waits: the stop it asked for still happens, seen
// through by the next query.
TEST_F(MariaDbRace, AStopperKilledHalfWayStillStopsTheServer)
{
    for (const int delayMs : {0, 300}) {
        SCOPED_TRACE("stopper started " + std::to_string(delayMs) + " ms after the start");
        const size_t errorLogFrom = ErrorLog().size();
        ChildProcess starter(ToolArgs({"start", kDb}));
        ASSERT_TRUE(WaitUntil([] { return StartOnRecord(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ChildProcess stopper(ToolArgs({"stop", kDb}));
        // Once the stop is on record, its caller is no longer needed.
        ASSERT_TRUE(WaitUntil([&] {
            return ReadText((s_services->RunDir() + "/db.state").utf8_string()).find("pending stop") !=
                       std::string::npos ||
                   !stopper.Running();
        }));
        stopper.Signal(SIGKILL);
        stopper.Wait(10);

        EXPECT_EQ("STOPPED\n", SettledState());
        EXPECT_TRUE(Servers().empty());
        const ChildResult start = starter.Wait(30);
        EXPECT_EQ(std::string::npos, start.err.find("ended during its start")) << start.err;
        const std::string errorLog = After(ErrorLog(), errorLogFrom);
        if (errorLog.find("ready for connections") != std::string::npos) {
            EXPECT_NE(std::string::npos, errorLog.find("Shutdown complete")) << errorLog;
        }
    }
}

// The caller of a start stopped right after it launched the server, then
// killed: the server is never left running unknown to the service.
TEST_F(MariaDbRace, ACallerStoppedRightAfterTheLaunchLeavesNoUntrackedServer)
{
    const std::string pidFile = s_services->PidFile(kDb).utf8_string();
    for (const bool afterExec : {false, true}) {
        SCOPED_TRACE(afterExec ? "once the server runs" : "as soon as its PID file names it");
        fs::remove(pidFile);
        ChildProcess starter(ToolArgs({"start", kDb}));
        int launched = 0;
        ASSERT_TRUE(WaitUntil([&] {
            launched = std::atoi(ReadText(pidFile).c_str());
            return launched > 0 && (!afterExec || velProcess::Name(launched).StartsWith("mariadbd"));
        }));
        starter.Signal(SIGSTOP);

        // Meanwhile nothing reads stopped while a server of it runs.
        for (int look = 0; look < 3; ++look) {
            const std::string state = State();
            EXPECT_TRUE(state == "START_PENDING\n" || state == "RUNNING\n") << state;
        }
        starter.Signal(SIGKILL);
        starter.Wait(10);

        const std::string state = SettledState();
        const std::vector<int> servers = Servers();
        if (state == "RUNNING\n") {
            ASSERT_EQ(1u, servers.size());
            EXPECT_EQ(launched, servers[0]);
            const ChildResult stopped = Tool({"stop", kDb});
            EXPECT_EQ(0, stopped.exitCode) << stopped.err;
            EXPECT_TRUE(WaitUntil([] { return Servers().empty(); }));
        } else {
            EXPECT_EQ("STOPPED\n", state);
            EXPECT_TRUE(servers.empty());
        }
        EXPECT_FALSE(velProcess::IsAlive(launched));
        EXPECT_EQ("STOPPED\n", State());
    }
}

} // namespace
