// The service manager and velora-svc with real servers in a temporary
// registry: states, the tool's answers, forking servers, stale PID files.
#include "platform/port_probe.h"
#include "platform/ports.h"
#include "platform/processes.h"
#include "platform/service_manager.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string BootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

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

// Like systemctl: asking for the state a service is already in succeeds and
// says so, also when repeated.
TEST_F(ServiceManagerTest, ToolStartOfARunningAndStopOfAStoppedServiceSucceed)
{
    m_services.AddListener("web");
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string state;
    } cases[] = {
        {{"stop", "web"}, "web was not running\n", "STOPPED\n"},
        {{"stop", "web"}, "web was not running\n", "STOPPED\n"},
        {{"start", "web"}, "", "RUNNING\n"},
        {{"start", "web"}, "web was already running\n", "RUNNING\n"},
        {{"stop", "web"}, "", "STOPPED\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " -> " + c.state);
        const ChildResult result = m_services.Tool(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Status("web"), c.state);
    }
}

TEST_F(ServiceManagerTest, ToolTakesTheStackFolderOrItsServicesFolderAndExplainsItself)
{
    m_services.AddListener("web");
    const std::string stack = m_temp.Path().utf8_string();
    const std::string services = m_services.Dir().utf8_string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;     // expected start of standard output
        std::string errPart; // expected in standard error
    } cases[] = {
        {{"--dir", stack, "status", "web"}, 0, "STOPPED\n", ""},
        {{"--dir", services, "status", "web"}, 0, "STOPPED\n", ""},
        {{"--dir=" + stack, "list"}, 0, "web STOPPED\n", ""},
        {{"--help"}, 0, "usage: velora-svc [--dir DIR] start|stop|status NAME\n", ""},
        {{"--dir", stack, "status", "web", "--help"}, 0, "usage:", ""},
        // A folder that is no stack and holds no service.
        {{"--dir", (m_temp / "run-nothing").utf8_string(), "list"}, 1, "", "no services in"},
        {{"--dir", services, "status"}, 2, "", "DIR     the stack folder or its services folder"},
        {{"--dir"}, 2, "", "usage:"},
    };
    std::filesystem::create_directories((m_temp / "run-nothing").utf8_string());
    for (const Case& c : cases) {
        const ChildResult result = RunChild([&] {
            std::vector<std::string> argv{TestServices::ToolPath()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            return argv;
        }());
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
        if (c.errPart.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.errPart), std::string::npos) << result.err;
        }
    }
}

// A server killed outright leaves its workers serving its port. They are in
// the process group it led; Stop ends them, and Start ends them before it
// starts the server anew, so the port is free for it.
TEST_F(ServiceManagerTest, WhatACrashedServerLeftIsEndedByStopAndByStart)
{
    struct Case {
        const char* command;
        std::string stateAfter;
    } cases[] = {{"stop", "STOPPED\n"}, {"start", "RUNNING\n"}};
    int previousWorker = 0; // its file stays until the next worker writes it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TestServices::Options options;
        options.worker = true;
        options.port = MariaDbServer::FreePort();
        m_services.AddListener("web", options);
        ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
        const int main = m_services.MainPid("web");
        ASSERT_TRUE(WaitUntil([&] {
            const int pid = m_services.WorkerPid("web");
            return pid > 0 && pid != previousWorker;
        }));
        const int worker = previousWorker = m_services.WorkerPid("web");
        velProcess::Info info;
        ASSERT_TRUE(velProcess::Read(worker, info));
        ASSERT_EQ(info.pgrp, main);

        ASSERT_TRUE(velProcess::Send(main, velProcess::Signal::Kill));
        ASSERT_TRUE(WaitUntil([&] { return !velProcess::IsAlive(main); }));
        EXPECT_EQ(Status("web"), "STOPPED\n");
        EXPECT_EQ(velPorts::GetPortOwnerPID(options.port), worker) << "the worker still serves";

        const ChildResult result = m_services.Tool({c.command, "web"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(velProcess::IsAlive(worker));
        EXPECT_EQ(Status("web"), c.stateAfter);
        if (c.stateAfter == "RUNNING\n") {
            EXPECT_EQ(velPorts::GetPortOwnerPID(options.port), m_services.MainPid("web"));
            ASSERT_EQ(m_services.Tool({"stop", "web"}).exitCode, 0);
        }
        EXPECT_TRUE(WaitUntil([&] { return velPortProbe::CanListenOnTcpPort(options.port); }));
    }
}

// Only the groups the manager started are ever signalled: not a process that
// took the port, not a group that took over the recorded group's number.
TEST_F(ServiceManagerTest, ProcessesOutsideTheServicesGroupsAreNeverTouched)
{
    TestServices::Options options;
    options.port = MariaDbServer::FreePort();
    m_services.AddListener("web", options);
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    const int main = m_services.MainPid("web");
    ASSERT_TRUE(velProcess::Send(main, velProcess::Signal::Kill));
    ASSERT_TRUE(WaitUntil([&] { return !velProcess::IsAlive(main); }));

    // An unrelated program now holds the port: the start fails with the
    // server's own failure, and the program lives on.
    SocketHolder holder(m_services, "tcp", options.port);
    ASSERT_EQ(holder.Port(), options.port);
    const ChildResult started = m_services.Tool({"start", "web"});
    EXPECT_EQ(started.exitCode, 1);
    EXPECT_NE(started.err.find("cannot start web: the server ended during its start (1067)"),
              std::string::npos)
        << started.err;
    const ChildResult stopped = m_services.Tool({"stop", "web"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "web was not running\n");
    EXPECT_TRUE(velProcess::IsAlive(holder.Pid()));

    // A record naming a live group leader that started at another time than
    // the recorded one: that number was reused, the group is someone else's.
    ChildProcess other({"setsid", "sh", "-c", "sleep 60 & exec sleep 60"});
    ASSERT_TRUE(WaitUntil([&] { return velProcess::GroupMembers(other.Pid()).size() == 2; }));
    std::ofstream((m_services.RunDir() + "/web.state").utf8_string())
        << "boot " << BootId() << "\ngroup " << other.Pid() << " 1\n";
    EXPECT_EQ(m_services.Tool({"stop", "web"}).out, "web was not running\n");
    EXPECT_NE(m_services.Tool({"start", "web"}).exitCode, 0); // the port is still held
    for (int pid : velProcess::GroupMembers(other.Pid()))
        EXPECT_TRUE(velProcess::IsAlive(pid));
    EXPECT_EQ(velProcess::GroupMembers(other.Pid()).size(), 2u);
    EXPECT_TRUE(velProcess::IsAlive(holder.Pid()));
    velProcess::Send(other.Pid(), velProcess::Signal::Kill, true);
}

// Records and PID files of an earlier boot: a start pending then is over, and
// a PID file of that boot names nobody of this one.
TEST_F(ServiceManagerTest, RecordsOfAnEarlierBootAreStale)
{
    m_services.AddListener("web");
    // The panel's own process runs the same program as no test server, but
    // a python3 process does: the PID file names one.
    SocketHolder samePrograms(m_services, "tcp");
    struct Case {
        const char* why;
        std::string record;
        bool oldPidFile;
    } cases[] = {
        {"a start pending at reboot, its deadline on the earlier clock",
         "boot 00000000-0000-0000-0000-000000000000\npending start 99999999999999 0 0\n", false},
        {"a stop pending at reboot",
         "boot 00000000-0000-0000-0000-000000000000\npending stop 99999999999999 0 0\n", false},
        {"the record of an earlier version, without a boot id", "pending start 99999999999999 0 0\n", false},
        {"a PID file of the earlier boot naming a live process of the program", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream((m_services.RunDir() + "/web.state").utf8_string()) << c.record;
        const std::string pidFile = m_services.PidFile("web").utf8_string();
        std::remove(pidFile.c_str());
        if (c.oldPidFile) {
            std::ofstream(pidFile) << samePrograms.Pid() << "\n";
            std::filesystem::last_write_time(pidFile, std::filesystem::file_time_type::clock::now() -
                                                          std::chrono::hours(24 * 365 * 30));
        }
        EXPECT_EQ(Status("web"), "STOPPED\n");
        ChildResult started = m_services.Tool({"start", "web"});
        ASSERT_EQ(started.exitCode, 0) << started.err;
        EXPECT_NE(m_services.MainPid("web"), samePrograms.Pid());
        ASSERT_EQ(m_services.Tool({"stop", "web"}).exitCode, 0);
        EXPECT_TRUE(velProcess::IsAlive(samePrograms.Pid()));
    }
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

// A forking server that listens before it names itself in its PID file (as
// Apache does) runs from the moment it listens, and a stop right then, when
// its stop command finds no PID file to act on, still stops it.
TEST_F(ServiceManagerTest, AForkingServerRunsOnceItListensBeforeItsPidFileNamesIt)
{
    TestServices::Options options;
    options.forking = true;
    options.execStop = true;
    options.pidFileGated = true;
    m_services.AddListener("daemon", options);
    ChildResult started = m_services.Tool({"start", "daemon"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_EQ(Status("daemon"), "RUNNING\n");
    EXPECT_EQ(m_services.MainPid("daemon"), 0) << "named itself already";
    const int pid = velPorts::GetPortOwnerPID(m_services.Port("daemon"));
    ASSERT_GT(pid, 0);

    ChildResult stopped = m_services.Tool({"stop", "daemon"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(stopped.err, "") << "the stop waited out its timeout";
    EXPECT_EQ(Status("daemon"), "STOPPED\n");
    EXPECT_FALSE(velProcess::IsAlive(pid));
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
         "boot " + BootId() + "\nmain " + std::to_string(samePrograms.Pid()) + " 1 1\n", samePrograms.Pid()},
        {"reused pid named by a record of an earlier version", std::to_string(samePrograms.Pid()) + "\n",
         "main " + std::to_string(samePrograms.Pid()) + " 1\n", samePrograms.Pid()},
        {"garbage", "not a pid\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(m_services.PidFile("web").utf8_string()) << c.pidFile;
        std::ofstream((m_services.RunDir() + "/web.state").utf8_string()) << c.stateFile;
        EXPECT_EQ(Status("web"), "STOPPED\n");
        EXPECT_EQ(m_services.Tool({"stop", "web"}).out, "web was not running\n");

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
    options.startGated = true;
    options.stopGated = true;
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
    m_services.OpenGate("slow", "start");
    EXPECT_TRUE(
        WaitUntil([&] { return velSvcQueryStatus(service, status) && status.state == velSERVICE_RUNNING; }));

    ASSERT_TRUE(velProcess::Send(status.pid, velProcess::Signal::Stop));
    EXPECT_TRUE(WaitUntil([&] { return Status("slow") == "PAUSED\n"; }));
    ASSERT_TRUE(velProcess::Send(status.pid, velProcess::Signal::Continue));
    EXPECT_TRUE(WaitUntil([&] { return Status("slow") == "RUNNING\n"; }));

    ASSERT_TRUE(velSvcStop(service));
    EXPECT_TRUE(WaitUntil([&] { return Status("slow") == "STOP_PENDING\n"; }));
    m_services.OpenGate("slow", "stop");
    EXPECT_TRUE(
        WaitUntil([&] { return velSvcQueryStatus(service, status) && status.state == velSERVICE_STOPPED; }));
    EXPECT_FALSE(velSvcStop(service));
    EXPECT_EQ(velSvcGetLastError(), velERROR_SERVICE_NOT_ACTIVE);

    velSvcClose(service);
    velSvcClose(manager);
}

} // namespace

namespace {

std::string ReadRecordText(const TestServices& services, const std::string& name)
{
    std::ifstream in((services.RunDir() + "/" + name + ".state").utf8_string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ToolArgs(const TestServices& services, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {TestServices::ToolPath(), "--dir", services.Dir().utf8_string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

// A stop that finds its server still starting asks it to stop only once it
// is ready (a request sent earlier may be lost on a database server), even
// when the stopper itself was killed meanwhile: the next query sends it. The
// start learns that it was called off.
TEST_F(ServiceManagerTest, AStopOfAStartingServerWaitsUntilItIsReadyEvenWithoutItsCaller)
{
    TestServices::Options options;
    options.startGated = true;
    m_services.AddListener("slow", options);
    ChildProcess starter(ToolArgs(m_services, {"start", "slow"}));
    ASSERT_TRUE(WaitUntil([&] { return m_services.MainPid("slow") > 0; }));
    const int server = m_services.MainPid("slow");
    ChildProcess stopper(ToolArgs(m_services, {"stop", "slow"}));
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadRecordText(m_services, "slow").find("wait-ready") != std::string::npos; }));
    stopper.Signal(SIGKILL);
    stopper.Wait(10);

    EXPECT_EQ(Status("slow"), "STOP_PENDING\n");
    EXPECT_TRUE(velProcess::IsAlive(server)) << "asked to stop before it was ready";
    const ChildResult start = starter.Wait(30);
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.err, "velora-svc: cannot start slow: the start was called off by a stop (1235)\n");

    m_services.OpenGate("slow", "start");
    EXPECT_TRUE(WaitUntil([&] { return Status("slow") == "STOPPED\n"; }));
    EXPECT_FALSE(velProcess::IsAlive(server));
}

// A server that never becomes ready cannot be stopped cleanly: the stop ends
// it at the start's deadline, and says so, as does the service's log.
TEST_F(ServiceManagerTest, ANeverReadyServerIsEndedByTheStopAndItSaysSo)
{
    m_services.AddNeverReady("sleepy", 1);
    ChildProcess starter(ToolArgs(m_services, {"start", "sleepy"}));
    ASSERT_TRUE(WaitUntil([&] { return m_services.MainPid("sleepy") > 0; }));
    const int server = m_services.MainPid("sleepy");
    const ChildResult stopped = m_services.Tool({"stop", "sleepy"});
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.err,
              "velora-svc: sleepy was ended by force: it was not ready within its start timeout, so "
              "it could not be stopped cleanly (1070)\n");
    EXPECT_EQ(Status("sleepy"), "STOPPED\n");
    EXPECT_FALSE(velProcess::IsAlive(server));
    std::ifstream log((m_services.RunDir() + "/sleepy.log").utf8_string());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(
        text.find("service manager] The server (PID " + std::to_string(server) +
                  ") was not ready within its start timeout (1 s), so it could not be stopped cleanly: it "
                  "was killed."),
        std::string::npos)
        << text;
    EXPECT_NE(starter.Wait(10).err.find("called off by a stop (1235)"), std::string::npos);
}

// A stopper killed while the service's stop command runs: the request it
// did not live to confirm is sent by the next query.
TEST_F(ServiceManagerTest, AStopperKilledWhileItsStopCommandRunsIsFinishedByTheNextQuery)
{
    TestServices::Options options;
    options.execStop = true;
    options.stopCommandGated = true;
    m_services.AddListener("web", options);
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    const int server = m_services.MainPid("web");
    ChildProcess stopper(ToolArgs(m_services, {"stop", "web"}));
    ASSERT_TRUE(
        WaitUntil([&] { return ReadRecordText(m_services, "web").find("asking") != std::string::npos; }));
    stopper.Signal(SIGKILL);
    stopper.Wait(10);

    EXPECT_TRUE(WaitUntil([&] { return Status("web") == "STOPPED\n"; }));
    EXPECT_FALSE(velProcess::IsAlive(server));
    m_services.OpenGate("web", "stop-command"); // the orphaned stop command may end now
}

TEST_F(ServiceManagerTest, AStartOfAPausedServiceSaysHowToGoOn)
{
    m_services.AddListener("web");
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    const int server = m_services.MainPid("web");
    ASSERT_TRUE(velProcess::Send(server, velProcess::Signal::Stop));
    ASSERT_TRUE(WaitUntil([&] { return Status("web") == "PAUSED\n"; }));

    const ChildResult start = m_services.Tool({"start", "web"});
    EXPECT_EQ(start.exitCode, 1);
    const std::string pid = std::to_string(server);
    EXPECT_EQ(start.err, "velora-svc: cannot start web: the service is paused (1056)\nIts server (PID " +
                             pid +
                             ") was stopped by a signal. To let it go on, send it SIGCONT (kill -CONT " +
                             pid + "); to end it, run: velora-svc stop web\n");
    const ChildResult stopped = m_services.Tool({"stop", "web"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_FALSE(velProcess::IsAlive(server));
}
