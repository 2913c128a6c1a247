// The service manager and velora-svc with real servers in a temporary
// registry: states, the tool's answers, forking servers, stale PID files.
#include "platform/ports.h"
#include "platform/processes.h"
#include "platform/service_manager.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class ServiceManagerTest : public ::testing::Test {
protected:
    TempDir m_temp;
    TestServices m_services{m_temp / "services"};

    std::string Status(const std::string& name) { return m_services.Tool({"status", name}).out; }
};

TEST_F(ServiceManagerTest, ToolStartsReportsAndStopsARealServer)
{
    m_services.AddListener("web");
    ChildResult started = m_services.Tool({"start", "web"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_EQ(Status("web"), "RUNNING\n");
    EXPECT_EQ(m_services.Tool({"list"}).out, "web RUNNING\n");

    // The server is the one in the PID file, holds its port, and is detached:
    // its own session, not a child of the tool or of this test.
    const int pid = m_services.MainPid("web");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(velPorts::GetPortOwnerPID(m_services.Port("web")), pid);
    velProcess::Info info;
    ASSERT_TRUE(velProcess::Read(pid, info));
    EXPECT_EQ(info.pgrp, pid);
    EXPECT_NE(info.ppid, velProcess::Self());

    ChildResult stopped = m_services.Tool({"stop", "web"});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(Status("web"), "STOPPED\n");
    EXPECT_FALSE(velProcess::IsAlive(pid));
}

TEST_F(ServiceManagerTest, ToolReportsFailuresOnStandardErrorWithNonZeroExit)
{
    m_services.AddListener("web");
    m_services.AddFailing("broken");
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);

    struct Case {
        std::vector<std::string> args;
        std::string errorText; // expected in the message on standard error
    } cases[] = {
        {{"start", "web"}, "(1056)"},              // already running
        {{"stop", "broken"}, "(1062)"},            // not running
        {{"status", "nope"}, "(1060)"},            // no definition
        {{"status", "../services/web"}, "(1060)"}, // a name never leaves the registry
        {{"start", "broken"}, "(1067)"},           // the server ended during its start
        {{"frobnicate", "web"}, "usage:"},
        {{"status"}, "usage:"},
    };
    for (const Case& c : cases) {
        const ChildResult result = m_services.Tool(c.args);
        EXPECT_NE(result.exitCode, 0) << c.args[0];
        EXPECT_NE(result.err.find(c.errorText), std::string::npos) << c.args[0] << ": " << result.err;
    }

    // The failing server's output went to the log beside its PID file.
    std::ifstream log((m_services.RunDir() + "/broken.log").utf8_string());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("failing on purpose"), std::string::npos);

    TestServices missing(m_temp / "elsewhere");
    const ChildResult noFolder =
        RunChild({TestServices::ToolPath(), "--dir", (m_temp / "absent").utf8_string(), "list"});
    EXPECT_NE(noFolder.exitCode, 0);
    EXPECT_NE(noFolder.err.find("(1065)"), std::string::npos) << noFolder.err;
}

TEST_F(ServiceManagerTest, ForkingServersAreFollowedThroughTheirPidFile)
{
    struct Case {
        const char* name;
        bool execStop;
    } cases[] = {{"daemon", false}, {"daemon-with-stop-command", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServices::Options options;
        options.forking = true;
        options.execStop = c.execStop;
        m_services.AddListener(c.name, options);
        ChildResult started = m_services.Tool({"start", c.name});
        ASSERT_EQ(started.exitCode, 0) << started.err;
        EXPECT_EQ(Status(c.name), "RUNNING\n");
        const int pid = m_services.MainPid(c.name);
        ASSERT_TRUE(velProcess::IsAlive(pid));
        EXPECT_EQ(velPorts::GetPortOwnerPID(m_services.Port(c.name)), pid);

        ChildResult stopped = m_services.Tool({"stop", c.name});
        ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
        EXPECT_EQ(Status(c.name), "STOPPED\n");
        EXPECT_TRUE(WaitUntil([pid] { return !velProcess::IsAlive(pid); }, 5));
    }
}

// A PID file that does not name the service's own live process must read as
// stopped, must not block a start, and its process must never be signalled.
TEST_F(ServiceManagerTest, StalePidFilesReadAsStoppedAndTheirProcessesAreLeftAlone)
{
    m_services.AddListener("web");
    // A live process running the very same program (python3), but started
    // at another time than the one recorded for the service.
    SocketHolder samePrograms(m_services, "tcp");
    ChildProcess unrelated({"sleep", "60"});
    ChildProcess finished({"true"});
    finished.Wait(10);
    const int deadPid = finished.Pid();

    struct Case {
        const char* why;
        std::string pidFile;
        std::string stateFile;
        int survivor; // a process that must still be alive afterwards
    } cases[] = {
        {"dead pid", std::to_string(deadPid) + "\n", "", 0},
        {"unrelated program", std::to_string(unrelated.Pid()) + "\n", "", unrelated.Pid()},
        {"reused pid: same program, other start time", std::to_string(samePrograms.Pid()) + "\n",
         "main " + std::to_string(samePrograms.Pid()) + " 1\n", samePrograms.Pid()},
        {"garbage", "not a pid\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(m_services.PidFile("web").utf8_string()) << c.pidFile;
        std::ofstream((m_services.RunDir() + "/web.state").utf8_string()) << c.stateFile;
        EXPECT_EQ(Status("web"), "STOPPED\n");
        EXPECT_NE(m_services.Tool({"stop", "web"}).exitCode, 0);

        ChildResult started = m_services.Tool({"start", "web"});
        ASSERT_EQ(started.exitCode, 0) << started.err;
        EXPECT_NE(m_services.MainPid("web"), c.survivor);
        ASSERT_EQ(m_services.Tool({"stop", "web"}).exitCode, 0);
        if (c.survivor) {
            EXPECT_TRUE(velProcess::IsAlive(c.survivor));
        }
    }
}

TEST_F(ServiceManagerTest, PendingDeadlinesEndInStoppedWithTheServerGone)
{
    m_services.AddNeverReady("sleepy", 1);
    m_services.AddIgnoringTerm("stubborn", 1);

    ChildResult slow = m_services.Tool({"start", "sleepy"});
    EXPECT_NE(slow.exitCode, 0);
    EXPECT_NE(slow.err.find("(1053)"), std::string::npos) << slow.err;
    EXPECT_EQ(Status("sleepy"), "STOPPED\n");

    ASSERT_EQ(m_services.Tool({"start", "stubborn"}).exitCode, 0);
    const int pid = m_services.MainPid("stubborn");
    ChildResult stopped = m_services.Tool({"stop", "stubborn"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(Status("stubborn"), "STOPPED\n");
    EXPECT_FALSE(velProcess::IsAlive(pid));
}

TEST_F(ServiceManagerTest, StatesSeenWhileAStartOrStopIsPendingOrTheServerIsPaused)
{
    TestServices::Options options;
    options.startDelayMs = 2000;
    options.stopDelayMs = 2000;
    m_services.AddListener("slow", options);

    velSvcHandle manager = velSvcOpenManager(m_services.Dir());
    ASSERT_NE(manager, nullptr);
    velSvcHandle service =
        velSvcOpen(manager, "slow", velSERVICE_QUERY_STATUS | velSERVICE_START | velSERVICE_STOP);
    ASSERT_NE(service, nullptr);
    velSvcStatus status;

    ASSERT_TRUE(velSvcStart(service));
    // Another process sees the same pending start.
    EXPECT_EQ(Status("slow"), "START_PENDING\n");
    EXPECT_FALSE(velSvcStart(service));
    EXPECT_EQ(velSvcGetLastError(), velERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_TRUE(
        WaitUntil([&] { return velSvcQueryStatus(service, status) && status.state == velSERVICE_RUNNING; }));

    ASSERT_TRUE(velProcess::Send(status.pid, velProcess::Signal::Stop));
    EXPECT_TRUE(WaitUntil([&] { return Status("slow") == "PAUSED\n"; }));
    ASSERT_TRUE(velProcess::Send(status.pid, velProcess::Signal::Continue));
    EXPECT_TRUE(WaitUntil([&] { return Status("slow") == "RUNNING\n"; }));

    ASSERT_TRUE(velSvcStop(service));
    EXPECT_TRUE(WaitUntil([&] { return Status("slow") == "STOP_PENDING\n"; }));
    EXPECT_TRUE(
        WaitUntil([&] { return velSvcQueryStatus(service, status) && status.state == velSERVICE_STOPPED; }));
    EXPECT_FALSE(velSvcStop(service));
    EXPECT_EQ(velSvcGetLastError(), velERROR_SERVICE_NOT_ACTIVE);

    velSvcClose(service);
    velSvcClose(manager);
}

} // namespace
