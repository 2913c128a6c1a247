// The service controller over real test services (python servers under the
// service manager in a temporary registry). Its events queue up in a
// recording sink and are handled when the test says so.
#include "core/exceptions.h"
#include "platform/processes.h"
#include "support/log_capture.h"
#include "support/svc_event_recorder.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

const char* const kApache = "vel-apache";
const char* const kMysql = "vel-mysql";

class SvcCtl : public ::testing::Test {
protected:
    SvcCtl() : m_services(m_dir / "services") {}

    void TearDown() override
    {
        m_ctl.reset();
        m_recorder.Process();
    }

    // The two services as listeners unless a test defines them otherwise.
    void AddDefaultServices(const TestServices::Options& apache = TestServices::Options())
    {
        m_services.AddListener(kApache, apache);
        m_services.AddListener(kMysql);
    }

    // Brings a service up from outside the controller (before it exists, so
    // that the watcher does not see it happen).
    void StartOutside(const char* name)
    {
        const ChildResult r = m_services.Tool({"start", name});
        ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    }

    void MakeController(bool withSink = true)
    {
        wxArrayString names;
        names.Add(kApache);
        names.Add(kMysql);
        m_ctl = std::make_unique<velSvcController>(
            new velSvcControllerInternal(m_services.Dir(), names, nullptr));
        if (withSink)
            m_ctl->SetEventSink(&m_recorder);
    }

    // Events of one queued operation, up to and including its idle event.
    Texts RunToIdle()
    {
        EXPECT_TRUE(m_recorder.WaitForIdle()) << Joined(m_recorder.Texts());
        return m_recorder.Texts();
    }

    int Status(int id) { return m_ctl->GetStatus(id); }

    TempDir m_dir;
    TestServices m_services;
    SvcEventRecorder m_recorder;
    std::unique_ptr<velSvcController> m_ctl;
};

} // namespace

// ---- queued operations ---------------------------------------------------------

TEST_F(SvcCtl, QueuedOperationsPostTheirEventSequence)
{
    struct Case {
        const char* what;
        bool apacheUp, mysqlUp;
        int op, svcId;
        Texts events;
        bool apacheUpAfter, mysqlUpAfter;
    };
    const Case cases[] = {
        {"start all from stopped: Apache first, each waits for the previous",
         false,
         false,
         SVC_OP_START,
         SVC_ID_ALL,
         {"busy", "0:strt", "0:run", "1:strt", "1:run", "idle"},
         true,
         true},
        {"stop all: Apache before MySQL",
         true,
         true,
         SVC_OP_STOP,
         SVC_ID_ALL,
         {"busy", "0:stop", "0:notR", "1:stop", "1:notR", "idle"},
         false,
         false},
        {"start one service leaves the other alone",
         false,
         false,
         SVC_OP_START,
         SVC_ID_MYSQL,
         {"busy", "1:strt", "1:run", "idle"},
         false,
         true},
        {"status of all: one event per service",
         true,
         false,
         SVC_OP_GET_STATUS,
         SVC_ID_ALL,
         {"busy", "0:run", "1:notR", "idle"},
         true,
         false},
        {"no service selected: busy and idle only",
         false,
         true,
         SVC_OP_START,
         SVC_ID_NONE,
         {"busy", "idle"},
         false,
         true},
        // An unknown code is a programming error; the worker still goes idle.
        {"unknown operation",
         false,
         false,
         velFourCC('x', 'x', 'x', 'x'),
         SVC_ID_ALL,
         {"busy", "idle"},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TestServices services(dir / "services");
        services.AddListener(kApache);
        services.AddListener(kMysql);
        if (c.apacheUp) {
            ASSERT_EQ(0, services.Tool({"start", kApache}).exitCode);
        }
        if (c.mysqlUp) {
            ASSERT_EQ(0, services.Tool({"start", kMysql}).exitCode);
        }

        wxArrayString names;
        names.Add(kApache);
        names.Add(kMysql);
        SvcEventRecorder recorder;
        {
            wxAssertHandler_t previous = wxSetAssertHandler(nullptr); // the unknown code asserts
            velSvcController ctl(new velSvcControllerInternal(services.Dir(), names, nullptr));
            ctl.SetEventSink(&recorder);
            ASSERT_TRUE(ctl.PerformOperation(c.svcId, c.op));
            EXPECT_TRUE(recorder.WaitForIdle()) << Joined(recorder.Texts());
            EXPECT_EQ(c.events, recorder.Texts());
            EXPECT_TRUE(ctl.IsIdle());
            EXPECT_EQ(c.apacheUpAfter ? SVC_STATUS_RUNNING : SVC_STATUS_NOT_RUNNING,
                      ctl.GetStatus(SVC_ID_APACHE));
            EXPECT_EQ(c.mysqlUpAfter ? SVC_STATUS_RUNNING : SVC_STATUS_NOT_RUNNING,
                      ctl.GetStatus(SVC_ID_MYSQL));
            ctl.SetEventSink(nullptr);
            wxSetAssertHandler(previous);
        }
    }
}

TEST_F(SvcCtl, RequestsAreLoggedWithTheirCodeAndASecondOneWhileBusyIsRefused)
{
    TestServices::Options held;
    held.startGated = true; // keeps the first request running while the next ones arrive
    AddDefaultServices(held);
    MakeController();
    LogCapture log;

    ASSERT_TRUE(m_ctl->Start(SVC_ID_ALL));
    EXPECT_FALSE(m_ctl->IsIdle());
    EXPECT_FALSE(m_ctl->Start(SVC_ID_ALL));
    EXPECT_FALSE(m_ctl->RefreshStatus(SVC_ID_MYSQL));
    EXPECT_FALSE(m_ctl->Restart(SVC_ID_APACHE));
    m_services.OpenGate(kApache, "start");

    const Texts events = RunToIdle();
    EXPECT_EQ((Texts{"busy", "0:strt", "0:run", "1:strt", "1:run", "idle"}), events);
    EXPECT_TRUE(m_ctl->IsIdle());

    // Every request is logged, the refused ones too, each followed by its refusal.
    std::vector<wxString> lines;
    for (const wxString& line : log.Lines()) {
        const int at = line.Find("velSvcController::PerformOperation()"); // after the time stamp
        if (at != wxNOT_FOUND)
            lines.push_back(line.Mid(at));
    }
    const std::vector<wxString> expected = {
        "velSvcController::PerformOperation() Service operation requested Op:'strt' SvcId:-1",
        "velSvcController::PerformOperation() Service operation requested Op:'strt' SvcId:-1",
        "velSvcController::PerformOperation() Busy!",
        "velSvcController::PerformOperation() Service operation requested Op:'getS' SvcId:1",
        "velSvcController::PerformOperation() Busy!",
    };
    EXPECT_EQ(expected, lines);

    // A refused request was not queued for later, and the next one is accepted.
    m_recorder.Clear();
    ASSERT_TRUE(m_ctl->Stop(SVC_ID_APACHE));
    EXPECT_EQ((Texts{"busy", "0:stop", "0:notR", "idle"}), RunToIdle());
}

// ---- failures ---------------------------------------------------------------------

TEST_F(SvcCtl, AFailureCorrectsBothStatusesThenPostsOneError)
{
    struct Case {
        const char* what;
        bool apacheInstalled;
        int op;
        Texts events; // the error message is checked apart
        std::string messagePrefix;
    };
    const Case cases[] = {
        // MySQL is not started after Apache failed; its real status is posted.
        {"Apache fails to start",
         true,
         SVC_OP_START,
         {"busy", "0:strt", "0:notR", "1:notR"},
         "Cannot start service 'vel-apache'. ("},
        // MySQL is queried in the error path only.
        {"Apache not installed",
         false,
         SVC_OP_GET_STATUS,
         {"busy", "0:NA", "1:notR"},
         "Cannot open service 'vel-apache'. (1060)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TestServices services(dir / "services");
        if (c.apacheInstalled)
            services.AddFailing(kApache);
        services.AddListener(kMysql);
        wxArrayString names;
        names.Add(kApache);
        names.Add(kMysql);
        SvcEventRecorder recorder;
        velSvcController ctl(new velSvcControllerInternal(services.Dir(), names, nullptr));
        ctl.SetEventSink(&recorder);

        ASSERT_TRUE(ctl.PerformOperation(SVC_ID_ALL, c.op));
        ASSERT_TRUE(recorder.WaitForIdle()) << Joined(recorder.Texts());
        Texts events = recorder.Texts();
        ASSERT_EQ(c.events.size() + 2, events.size()) << Joined(events);
        EXPECT_EQ(c.events, Texts(events.begin(), events.begin() + c.events.size()));
        EXPECT_EQ(0u, events[c.events.size()].rfind("error:" + c.messagePrefix, 0)) << Joined(events);
        EXPECT_EQ("idle", events.back());
        EXPECT_EQ(SVC_STATUS_NOT_RUNNING, ctl.GetStatus(SVC_ID_MYSQL));
        ctl.SetEventSink(nullptr);
    }
}

TEST_F(SvcCtl, RestartIsSynchronousAndOnlyStopsARunningService)
{
    AddDefaultServices();
    StartOutside(kMysql);
    MakeController();

    // Stopped: only started.
    EXPECT_TRUE(m_ctl->Restart(SVC_ID_APACHE));
    EXPECT_EQ((Texts{"0:strt", "0:run"}), m_recorder.Process());
    EXPECT_EQ(SVC_STATUS_RUNNING, Status(SVC_ID_APACHE));
    EXPECT_TRUE(m_ctl->IsIdle());

    // Running: stopped, then started again as a new process. No busy/idle events.
    m_recorder.Clear();
    const int before = m_services.MainPid(kMysql);
    EXPECT_TRUE(m_ctl->Restart(SVC_ID_MYSQL));
    EXPECT_EQ((Texts{"1:stop", "1:notR", "1:strt", "1:run"}), m_recorder.Process());
    EXPECT_NE(before, m_services.MainPid(kMysql));
    EXPECT_EQ(SVC_STATUS_RUNNING, Status(SVC_ID_MYSQL));
}

TEST_F(SvcCtl, AFailedRestartIsPostedAndThrownAndLeavesTheControllerIdle)
{
    m_services.AddFailing(kApache);
    m_services.AddListener(kMysql);
    MakeController();

    try {
        m_ctl->Restart(SVC_ID_APACHE);
        ADD_FAILURE() << "no exception";
    } catch (const CCSvcCtlException& e) {
        EXPECT_TRUE(e.GetMessage().StartsWith("Cannot start service 'vel-apache'. (")) << e.GetMessage();
    }
    const Texts events = m_recorder.Process();
    ASSERT_EQ(4u, events.size()) << Joined(events); // no busy or idle event
    EXPECT_EQ((Texts{"0:strt", "0:notR", "1:notR"}), Texts(events.begin(), events.begin() + 3));
    EXPECT_EQ(0u, events[3].rfind("error:Cannot start service 'vel-apache'.", 0));
    EXPECT_TRUE(m_ctl->IsIdle());
    EXPECT_TRUE(m_ctl->Start(SVC_ID_MYSQL));
    RunToIdle();
}

TEST_F(SvcCtl, ServiceErrorsOfASynchronousStatusReachTheCaller)
{
    m_services.AddListener(kMysql); // Apache is not installed
    MakeController();
    EXPECT_EQ(SVC_STATUS_NOT_RUNNING, Status(SVC_ID_MYSQL));
    try {
        Status(SVC_ID_APACHE);
        ADD_FAILURE() << "no exception";
    } catch (const CCSvcCtlException& e) {
        EXPECT_EQ("Cannot open service 'vel-apache'. (1060)", e.GetMessage());
    }
    EXPECT_TRUE(m_recorder.Process().empty());
}

// ---- sink, watcher and lifetime ---------------------------------------------------

TEST_F(SvcCtl, WithoutASinkOperationsRunAndEveryEventIsDropped)
{
    AddDefaultServices();
    MakeController(false);
    ASSERT_TRUE(m_ctl->Start(SVC_ID_ALL));
    ASSERT_TRUE(WaitUntil([this] { return m_ctl->IsIdle(); }, 90));
    EXPECT_EQ(SVC_STATUS_RUNNING, Status(SVC_ID_APACHE));
    EXPECT_EQ(SVC_STATUS_RUNNING, Status(SVC_ID_MYSQL));
    EXPECT_TRUE(m_recorder.Process().empty());
}

TEST_F(SvcCtl, ChangesMadeOutsideArriveAsServiceEvents)
{
    AddDefaultServices();
    MakeController();
    StartOutside(kMysql);
    EXPECT_TRUE(m_recorder.WaitFor([](const Texts& t) { return CountOf(t, "1:run") == 1; }))
        << Joined(m_recorder.Texts());
    // Only service events: the watcher's reports do not make the controller busy.
    for (const std::string& text : m_recorder.Texts())
        EXPECT_EQ(0u, text.rfind("1:", 0)) << text;
}

// The watcher holds its reports while the controller works on a service;
// what changed meanwhile is reported when the operation ends, and a change
// that follows a status the window read itself is reported too.
TEST_F(SvcCtl, WhatChangesWhileTheWindowLooksElsewhereStillReachesIt)
{
    TestServices::Options apache;
    apache.stopGated = true;
    AddDefaultServices(apache);
    StartOutside(kApache);
    MakeController();

    ASSERT_TRUE(m_ctl->Stop(SVC_ID_APACHE));
    ASSERT_TRUE(m_recorder.WaitFor([](const Texts& t) { return CountOf(t, "0:stop") == 1; }));
    StartOutside(kMysql); // while Apache's stop is held
    m_services.OpenGate(kApache, "stop");
    EXPECT_EQ((Texts{"busy", "0:stop", "0:notR", "1:run", "idle"}), RunToIdle());

    // The window read MariaDB's state itself (the first picture does): a
    // crash right after is reported, however soon it follows.
    ASSERT_EQ(0, m_services.Tool({"stop", kMysql}).exitCode);
    ASSERT_TRUE(m_recorder.WaitFor([](const Texts& t) { return t.back() == "1:notR"; }, 10));
    m_recorder.Clear();
    StartOutside(kMysql);
    ASSERT_EQ(SVC_STATUS_RUNNING, Status(SVC_ID_MYSQL));
    ASSERT_TRUE(velProcess::Send(m_services.MainPid(kMysql), velProcess::Signal::Kill));
    EXPECT_TRUE(m_recorder.WaitFor([](const Texts& t) { return !t.empty() && t.back() == "1:notR"; }, 10))
        << Joined(m_recorder.Texts());
}

TEST_F(SvcCtl, DestroyingTheControllerWaitsForTheOperationAndPostsNoIdle)
{
    TestServices::Options slow;
    slow.startDelayMs = 1500;
    AddDefaultServices(slow);
    MakeController();
    LogCapture log;

    ASSERT_TRUE(m_ctl->Start(SVC_ID_ALL));
    ASSERT_TRUE(m_recorder.WaitFor([](const Texts& t) { return CountOf(t, "0:strt") == 1; }));
    m_ctl.reset(); // the sink outlives the controller, as the main window does not

    EXPECT_EQ((Texts{"busy", "0:strt", "0:run", "1:strt", "1:run"}), m_recorder.Process());
    EXPECT_NE(wxNOT_FOUND, log.All().Find("velSvcController termiated successully"));
}

TEST_F(SvcCtl, DestroyingTheControllerWaitsForARestartOnAnotherThread)
{
    TestServices::Options slow;
    slow.startDelayMs = 1500;
    AddDefaultServices(slow);
    MakeController();

    bool restarted = false;
    std::thread restarter([&] { restarted = m_ctl->Restart(SVC_ID_APACHE); });
    ASSERT_TRUE(m_recorder.WaitFor([](const Texts& t) { return CountOf(t, "0:strt") == 1; }));
    m_ctl.reset(); // must not delete the service access while the restart uses it
    // Destruction waited for the whole restart: the start is over, not pending.
    const ChildResult status = m_services.Tool({"status", kApache});
    restarter.join();
    EXPECT_NE(std::string::npos, status.out.find("RUNNING")) << status.out << status.err;

    EXPECT_TRUE(restarted);
    EXPECT_EQ((Texts{"0:strt", "0:run"}), m_recorder.Process());
}

TEST_F(SvcCtl, TerminateOnceThenEveryRequestIsRefused)
{
    AddDefaultServices();
    MakeController();
    LogCapture log;

    EXPECT_TRUE(m_ctl->Terminate());
    EXPECT_FALSE(m_ctl->Terminate());
    EXPECT_FALSE(m_ctl->Start(SVC_ID_ALL));
    EXPECT_FALSE(m_ctl->Restart(SVC_ID_APACHE));
    EXPECT_NE(wxNOT_FOUND, log.All().Find("velSvcController is already termiating\n"));
    EXPECT_NE(wxNOT_FOUND, log.All().Find("velSvcController::PerformOperation() Busy!\n"));
    EXPECT_TRUE(m_recorder.Process().empty());
    EXPECT_EQ(SVC_STATUS_NOT_RUNNING, Status(SVC_ID_APACHE));
}

// ---- the events themselves ----------------------------------------------------------

TEST(SvcCtlEvents, ClonesCarryEveryFieldAndIdZero)
{
    CCSvcInfo info;
    info.svcId = SVC_ID_MYSQL;
    info.status = SVC_STATUS_STOPPING;
    std::unique_ptr<wxEvent> infoClone(CCSvcInfoEvent(info).Clone());
    auto* i = dynamic_cast<CCSvcInfoEvent*>(infoClone.get());
    ASSERT_NE(nullptr, i);
    EXPECT_EQ(ccEVT_SVC_INFO, i->GetEventType());
    EXPECT_EQ(0, i->GetId());
    EXPECT_EQ(SVC_ID_MYSQL, i->GetInfo().svcId);
    EXPECT_EQ(SVC_STATUS_STOPPING, i->GetInfo().status);

    for (bool idle : {false, true}) {
        std::unique_ptr<wxEvent> clone(CCCtlStatusEvent(idle).Clone());
        auto* s = dynamic_cast<CCCtlStatusEvent*>(clone.get());
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(ccEVT_CTL_STATUS, s->GetEventType());
        EXPECT_EQ(0, s->GetId());
        EXPECT_EQ(idle, s->IsIdle());
    }

    std::unique_ptr<wxEvent> errorClone(CCCtlErrorEvent(1, "Cannot stop service 'x'. (1062)").Clone());
    auto* e = dynamic_cast<CCCtlErrorEvent*>(errorClone.get());
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(ccEVT_CTL_ERROR, e->GetEventType());
    EXPECT_EQ(0, e->GetId());
    EXPECT_EQ(1, e->GetCode());
    EXPECT_EQ("Cannot stop service 'x'. (1062)", e->GetMessage());

    // Three distinct types, none of them a toolkit type.
    EXPECT_NE(ccEVT_SVC_INFO, ccEVT_CTL_STATUS);
    EXPECT_NE(ccEVT_CTL_STATUS, ccEVT_CTL_ERROR);
    EXPECT_GT(int(ccEVT_SVC_INFO), int(wxEVT_FIRST));
}
