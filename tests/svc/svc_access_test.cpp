// velSvcControllerInternal and WinUtil::CheckServiceAccess over real test
// servers: ids, refused operations with their log lines and messages, starts
// that end stopped, the states that count as running, missing services and
// missing rights.
#include "core/exceptions.h"
#include "platform/processes.h"
#include "platform/service_manager.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "svc/os_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// A service ID is a position in this list: with {"web", "nope"}, ID 0 is web and ID 1 is nope. The
// numbers passed to Start, Stop and GetStatus below therefore depend on the order of the names.
wxArrayString Names(std::initializer_list<const char*> names)
{
    wxArrayString result;
    for (const char* name : names)
        result.Add(name);
    return result;
}

// The message of the CCSvcCtlException that `call` throws, or "" when none.
wxString ThrownMessage(const std::function<void()>& call)
{
    // Only CCSvcCtlException is turned into text. Any other exception leaves the helper and fails
    // the test, so it can't pass for a refusal.
    try {
        call();
    } catch (const CCSvcCtlException& e) {
        return e.GetMessage();
    }
    return wxString();
}

class ServiceAccessTest : public ::testing::Test {
protected:
    TempDir m_temp;
    // Built from m_temp, so it has to stay declared after it. Members are destroyed in reverse
    // order, which also means the services go while their folder still exists.
    TestServices m_services{m_temp / "services"};
};

TEST_F(ServiceAccessTest, IdsOutsideTheNameListAreRejected)
{
    // Two names make 0 and 1 the valid IDs, so 2 is the first one past the end. Neither service is
    // defined in the registry: the expected text shows that the ID is refused before the service
    // is looked up.
    velSvcControllerInternal ctl(m_services.Dir(), Names({"apache", "mysql"}), nullptr);
    struct Case {
        const char* op;
        int id;
        std::function<void()> call;
    } cases[] = {
        {"Start", 2, [&] { ctl.Start(2); }},
        {"Stop", -1, [&] { ctl.Stop(-1); }},
        {"GetStatus", -2, [&] { ctl.GetStatus(-2); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThrownMessage(c.call), wxString::Format("Invalid service ID %d", c.id)) << c.op;
}

TEST_F(ServiceAccessTest, RefusedStartAndStopAreLoggedAndThrown)
{
    m_services.AddListener("web");
    velSvcControllerInternal ctl(m_services.Dir(), Names({"web"}), nullptr);
    // Called outside ThrownMessage on purpose: this start has to succeed, and an exception here
    // ends the test.
    ctl.Start(0);
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_RUNNING);

    // The rows share one service and depend on their order: the first needs it running, the second
    // stops it, and the third needs it stopped. A null message means that the call must not throw,
    // and a null logLine leaves the log unchecked.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* logLine;
        const char* message;
    } cases[] = {
        {"start while running", [&] { ctl.Start(0); }, "StartService failed. (1056)",
         "Cannot start service 'web'. (1056)"},
        {"stop", [&] { ctl.Stop(0); }, nullptr, nullptr},
        {"stop while stopped", [&] { ctl.Stop(0); }, "ControlService failed. (1062)",
         "Cannot stop service 'web'. (1062)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One capture per row, so that the line logged by one refusal can't satisfy the check of
        // the next.
        LogCapture log;
        const wxString message = ThrownMessage(c.call);
        EXPECT_EQ(message, c.message ? wxString(c.message) : wxString());
        if (c.logLine) {
            EXPECT_NE(log.All().Find(c.logLine), wxNOT_FOUND) << log.All();
        }
    }
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_NOT_RUNNING);
}

TEST_F(ServiceAccessTest, StartsThatEndStoppedThrowAndLeaveNoServer)
{
    m_services.AddFailing("broken");
    // The 1 is the start timeout in seconds, which comes back as "(1 s)" in the message checked
    // below.
    m_services.AddNeverReady("sleepy", 1);
    velSvcControllerInternal ctl(m_services.Dir(), Names({"broken", "sleepy"}), nullptr);
    struct Case {
        int id;
        wxString message;
    } cases[] = {
        // The server exited during its start; what it said comes below.
        {0, "Cannot start service 'broken'. (1067)\nfailing on purpose\nSee " + m_services.RunDir() +
                "/broken.log for more."},
        // It never listened before its deadline and said nothing; the
        // manager's own line says what became of it.
        {1, "Cannot start service 'sleepy'. (1053)\n"},
    };
    for (const Case& c : cases) {
        const wxString message = ThrownMessage([&] { ctl.Start(c.id); });
        // A trailing newline marks an expected text that is only the beginning. The text for
        // broken ends in "more." and is compared whole, while the one for sleepy ends right after
        // "(1053)", because the line that follows holds a PID not known in advance.
        if (c.message.EndsWith("\n")) {
            EXPECT_TRUE(message.StartsWith(c.message)) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_EQ(ctl.GetStatus(c.id), SVC_STATUS_NOT_RUNNING) << c.message;
    }
    // Started a second time, which also shows that a start that timed out doesn't block the next
    // one. The message is checked in pieces around the PID, since the server is already gone when
    // Start throws.
    const wxString sleepy = ThrownMessage([&] { ctl.Start(1); });
    EXPECT_NE(sleepy.Find("] The server (PID "), wxNOT_FOUND) << sleepy;
    EXPECT_NE(
        sleepy.Find("was not ready within its start timeout (1 s): it was killed and the start failed."),
        wxNOT_FOUND)
        << sleepy;
    EXPECT_TRUE(sleepy.EndsWith("\nSee " + m_services.RunDir() + "/sleepy.log for more.")) << sleepy;
    EXPECT_EQ(m_services.MainPid("sleepy"), 0);
}

TEST_F(ServiceAccessTest, PendingAndPausedStatesCountAsRunning)
{
    TestServices::Options options;
    // The two gates hold the server in its pending states until OpenGate is called, so each state
    // can be checked without racing against the server.
    options.startGated = true;
    options.stopGated = true;
    m_services.AddListener("slow", options);
    velSvcControllerInternal ctl(m_services.Dir(), Names({"slow"}), nullptr);

    // GetStatus tells only running from not running, so a separate handle confirms which state the
    // service is really in. It also does the starting: velSvcStart returns while the start is
    // pending, whereas ctl.Start would wait behind the closed gate.
    velSvcHandle manager = velSvcOpenManager(m_services.Dir());
    velSvcHandle service =
        velSvcOpen(manager, "slow", velSERVICE_QUERY_STATUS | velSERVICE_START | velSERVICE_STOP);
    ASSERT_NE(service, nullptr);
    velSvcStatus status;
    // Each call also refreshes status, and the PID signalled below comes from there. The wait for
    // velSERVICE_RUNNING must therefore come before the signal.
    auto stateIs = [&](uint32_t state) {
        return velSvcQueryStatus(service, status) && status.state == state;
    };

    ASSERT_TRUE(velSvcStart(service));
    ASSERT_TRUE(stateIs(velSERVICE_START_PENDING));
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_RUNNING) << "start pending";
    m_services.OpenGate("slow", "start");

    ASSERT_TRUE(WaitUntil([&] { return stateIs(velSERVICE_RUNNING); }));
    ASSERT_TRUE(velProcess::Send(status.pid, velProcess::Signal::Stop));
    ASSERT_TRUE(WaitUntil([&] { return stateIs(velSERVICE_PAUSED); }));
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_RUNNING) << "paused";
    // The server goes on before the stop is requested, so that the next state seen is the one held
    // by the stop gate and not the pause.
    ASSERT_TRUE(velProcess::Send(status.pid, velProcess::Signal::Continue));
    ASSERT_TRUE(WaitUntil([&] { return stateIs(velSERVICE_RUNNING); }));

    ASSERT_TRUE(velSvcStop(service));
    ASSERT_TRUE(WaitUntil([&] { return stateIs(velSERVICE_STOP_PENDING); }));
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_RUNNING) << "stop pending";
    m_services.OpenGate("slow", "stop");
    ASSERT_TRUE(WaitUntil([&] { return stateIs(velSERVICE_STOPPED); }));
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_NOT_RUNNING);

    velSvcClose(service);
    velSvcClose(manager);
}

// Killed, and the stop says so: its first line, then the manager's line in
// the service's output file.
TEST_F(ServiceAccessTest, ServerIgnoringTerminateIsKilledAfterTheStopTimeout)
{
    m_services.AddIgnoringTerm("stubborn", 1);
    velSvcControllerInternal ctl(m_services.Dir(), Names({"stubborn"}), nullptr);
    ctl.Start(0);
    // Read while the server runs, because the message expected from Stop names this PID and the
    // process is gone by then.
    const int pid = m_services.MainPid("stubborn");
    ASSERT_TRUE(velProcess::IsAlive(pid));
    // Stop throws here although the service does end up stopped: the exception reports how it
    // ended, not that it still runs.
    const wxString message = ThrownMessage([&] { ctl.Stop(0); });
    EXPECT_TRUE(message.StartsWith("Service 'stubborn' was ended by force. (1053)\n")) << message;
    EXPECT_NE(
        message.Find(wxString::Format("The server (PID %d) did not stop within its stop timeout (1 s): it "
                                      "was killed.",
                                      pid)),
        wxNOT_FOUND)
        << message;
    EXPECT_FALSE(velProcess::IsAlive(pid));
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_NOT_RUNNING);
}

TEST_F(ServiceAccessTest, MissingServicesAndRegistryAreReported)
{
    m_services.AddListener("web");
    // CheckServiceAccess takes no folder and uses the one set here, which holds for the whole
    // process. That is why the test clears it again at its end.
    velSetSvcRegistryDir(m_services.Dir());
    {
        LogCapture log;
        EXPECT_FALSE(WinUtil::CheckServiceAccess("nope", velSERVICE_QUERY_STATUS));
        // The requested rights are printed as a hexadecimal mask; velSERVICE_QUERY_STATUS alone
        // gives 0x4.
        EXPECT_NE(log.All().Find("Cannot open service - nope. Desired permissions: 0x4 (1060)"), wxNOT_FOUND)
            << log.All();
        EXPECT_TRUE(WinUtil::CheckServiceAccess("web", velSERVICE_QUERY_STATUS));
        EXPECT_TRUE(WinUtil::CheckServiceAccess("web", velSERVICE_START | velSERVICE_STOP));
    }
    // A name without a definition is accepted by the constructor. ID 1 is within the list, so the
    // error comes only when a call tries to open the service.
    velSvcControllerInternal ctl(m_services.Dir(), Names({"web", "nope"}), nullptr);
    EXPECT_EQ(ThrownMessage([&] { ctl.GetStatus(1); }), "Cannot open service 'nope'. (1060)");
    EXPECT_EQ(ThrownMessage([&] { ctl.Start(1); }), "Cannot open service 'nope'. (1060)");

    // This folder is never created. A missing registry gives 1065, which keeps it apart from 1060,
    // a missing service in an existing registry.
    const wxString absent = m_temp / "absent";
    velSvcControllerInternal lost(absent, Names({"web"}), nullptr);
    EXPECT_EQ(ThrownMessage([&] { lost.GetStatus(0); }), "SCM is not available. (1065)");
    EXPECT_EQ(ThrownMessage([&] { lost.Stop(0); }), "SCM is not available. (1065)");
    velSetSvcRegistryDir(absent);
    LogCapture log;
    EXPECT_FALSE(WinUtil::CheckServiceAccess("web", velSERVICE_QUERY_STATUS));
    EXPECT_NE(log.All().Find("Cannot open SCM. (1065)"), wxNOT_FOUND) << log.All();
    velSetSvcRegistryDir(wxString());
}

// Carries the registry folder to the child process and also serves as its switch: without it the
// unprivileged test skips itself.
constexpr const char* CHILD_DIR_VARIABLE = "VEL_SVC_TEST_UNPRIVILEGED_DIR";
constexpr const char* NOBODY = "65534";

// As root every folder is writable, so the refusal is checked by running
// this program and the tool as an unprivileged user.
TEST_F(ServiceAccessTest, WithoutWriteAccessToThePidFolderStartAndStopAreDenied)
{
    if (!velProcess::IsPrivileged())
        GTEST_SKIP() << "needs root to run the check as another user";
    m_services.AddListener("web");

    const ChildResult tool = m_services.Tool({"start", "web"}, NOBODY);
    EXPECT_NE(tool.exitCode, 0);
    EXPECT_NE(tool.err.find("access denied (5)"), std::string::npos) << tool.err;
    // Reading the state needs no write access, so the same user who was refused the start still
    // gets an answer.
    EXPECT_EQ(m_services.Tool({"status", "web"}, NOBODY).out, "STOPPED\n");

    const std::string self = std::string(VEL_BUILD_DIR) + "/tests/test_svc";
    // The filter selects only the test below. Clearing the groups matters as much as changing the
    // user, since root's supplementary groups could otherwise still grant access.
    const ChildResult child =
        RunChild({"setpriv", "--reuid=" + std::string(NOBODY), "--regid=" + std::string(NOBODY),
                  "--clear-groups", "--", self, "--gtest_filter=ServiceAccessUnprivileged.*"},
                 120, {{CHILD_DIR_VARIABLE, m_services.Dir().utf8_string()}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    // Exit code 0 proves too little, as GoogleTest also returns it when the filter matches nothing
    // or the test is skipped. These two checks rule out both.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("SKIPPED"), std::string::npos) << child.out;
}

// The unprivileged half of the test above; skipped when run on its own.
TEST(ServiceAccessUnprivileged, StartAndStopAreDeniedButTheStatusIsRead)
{
    const char* dir = std::getenv(CHILD_DIR_VARIABLE);
    if (!dir)
        GTEST_SKIP() << "runs only as the unprivileged child of the access test";
    const wxString registry = wxString::FromUTF8(dir);
    velSvcControllerInternal ctl(registry, Names({"web"}), nullptr);
    // The refusal comes from opening the service with the right to start it, so the text says
    // "Cannot open" and not "Cannot start".
    EXPECT_EQ(ThrownMessage([&] { ctl.Start(0); }), "Cannot open service 'web'. (5)");
    EXPECT_EQ(ThrownMessage([&] { ctl.Stop(0); }), "Cannot open service 'web'. (5)");
    EXPECT_EQ(ctl.GetStatus(0), SVC_STATUS_NOT_RUNNING);
    velSetSvcRegistryDir(registry);
    EXPECT_TRUE(WinUtil::CheckServiceAccess("web", velSERVICE_QUERY_STATUS));
    EXPECT_FALSE(WinUtil::CheckServiceAccess("web", velSERVICE_START | velSERVICE_STOP));
}

} // namespace

namespace {

// What the panel's start and stop say when the service does something else
// than asked: a stop from outside calls the start off, the server is paused,
// the server never became ready for the stop.
TEST_F(ServiceAccessTest, StartsAndStopsThatEndOtherwiseSayWhatHappened)
{
    TestServices::Options gated;
    gated.startGated = true;
    m_services.AddListener("slow", gated);
    m_services.AddListener("web");
    m_services.AddNeverReady("sleepy", 1);
    velSvcControllerInternal ctl(m_services.Dir(), Names({"slow", "web", "sleepy"}), nullptr);

    // Called off: the start waits for its server while a stop comes.
    wxString calledOff;
    // Start blocks until its outcome is known, hence the thread. It writes calledOff, which may be
    // read only after the join.
    std::thread start([&] { calledOff = ThrownMessage([&] { ctl.Start(0); }); });
    // A PID shows that the start is under way. A stop sent earlier could find a stopped service
    // and have nothing to call off.
    ASSERT_TRUE(WaitUntil([&] { return m_services.MainPid("slow") > 0; }));
    // Run in the background because this stop waits for the server to become ready, which the
    // closed gate prevents. The start returns without that, so the gate opens only after the join,
    // and the stopper is waited for last.
    ChildProcess stopper({TestServices::ToolPath(), "--dir", m_services.Dir().utf8_string(), "stop", "slow"});
    start.join();
    EXPECT_EQ(calledOff, "Cannot start service 'slow'. (1235)\nThe start was called off by a stop.");
    m_services.OpenGate("slow", "start");
    EXPECT_EQ(stopper.Wait(30).exitCode, 0);

    // Paused.
    ctl.Start(1);
    const int server = m_services.MainPid("web");
    ASSERT_TRUE(velProcess::Send(server, velProcess::Signal::Stop));
    ASSERT_TRUE(WaitUntil([&] { return m_services.Tool({"status", "web"}).out == "PAUSED\n"; }));
    // The code is 1056, as for a start of a running service; the second line is what tells the
    // user that the server is paused.
    EXPECT_EQ(
        ThrownMessage([&] { ctl.Start(1); }),
        wxString::Format("Cannot start service 'web'. (1056)\nIts server (PID %d) is paused (stopped by a "
                         "signal): send it SIGCONT to let it go on, or stop the service.",
                         server));
    // Stopped without being continued first: a paused server must not make the stop throw.
    ctl.Stop(1);
    EXPECT_FALSE(velProcess::IsAlive(server));

    // Never ready: ended by force, and the reason below.
    std::thread never([&] { ThrownMessage([&] { ctl.Start(2); }); });
    ASSERT_TRUE(WaitUntil([&] { return m_services.MainPid("sleepy") > 0; }));
    // The stop has to arrive within the start timeout of 1 s, while the start is still pending.
    // The code is then 1070, for a server that was never ready, and not 1053, which a server
    // ignoring the stop request gets.
    const wxString forced = ThrownMessage([&] { ctl.Stop(2); });
    never.join();
    EXPECT_TRUE(forced.StartsWith("Service 'sleepy' was ended by force. (1070)\n")) << forced;
    EXPECT_NE(
        forced.Find("was not ready within its start timeout (1 s), so it could not be stopped cleanly: it "
                    "was killed."),
        wxNOT_FOUND)
        << forced;
    EXPECT_EQ(ctl.GetStatus(2), SVC_STATUS_NOT_RUNNING);
}

} // namespace
