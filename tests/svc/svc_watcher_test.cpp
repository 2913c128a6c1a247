// CCSvcWatcher against real servers changed from outside (velora-svc, signals)
// and by the panel's own service access.
#include "core/exceptions.h"
#include "platform/ports.h"
#include "platform/processes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "svc/os_linux.h"
#include "svc/svc_watcher.h"

#include <gtest/gtest.h>

#include <wx/debug.h>
#include <wx/log.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Report = std::pair<int, int>; // service id, status code

class Recorder : public ISvcStatusChangeSubscriber {
public:
    void OnSvcStatusChanged(int svcId, int status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.emplace_back(svcId, status);
    }
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    bool WaitFor(const Report& report, double seconds = 10)
    {
        return WaitUntil(
            [&] {
                for (const Report& r : Reports())
                    if (r == report)
                        return true;
                return false;
            },
            seconds);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

wxArrayString Names(std::initializer_list<const char*> names)
{
    wxArrayString result;
    for (const char* name : names)
        result.Add(name);
    return result;
}

// Returns once the watcher has looked at the services as they are now: the
// second cycle that ends after the call began after it.
void LetTheWatcherLook(CCSvcWatcher& watcher)
{
    ASSERT_TRUE(watcher.WaitForPollCount(watcher.GetPollCount() + 2, 10000)) << "the watcher stopped polling";
}

// Lines logged on other threads are buffered until the main thread flushes;
// those of earlier watchers must not reach the next test's capture.
void DropBufferedLogLines()
{
    wxLog::FlushActive();
}

// Lines logged on the watcher's thread reach the target when the main
// thread flushes.
bool WaitForLogLine(LogCapture& log, const wxString& text)
{
    return WaitUntil([&] {
        wxLog::FlushActive();
        return log.All().Find(text) != wxNOT_FOUND;
    });
}

class SvcWatcherTest : public ::testing::Test {
protected:
    TempDir m_temp;
    TestServices m_services{m_temp / "services"};
    Recorder m_recorder;
};

TEST_F(SvcWatcherTest, ChangesFromOutsideAreReportedWithTheirPendingStates)
{
    TestServices::Options held;
    held.startGated = true;
    held.stopGated = true;
    m_services.AddListener("web", held);
    CCSvcWatcher watcher(m_services.Dir(), Names({"web"}), &m_recorder);

    ChildProcess start({TestServices::ToolPath(), "--dir", m_services.Dir().utf8_string(), "start", "web"});
    ASSERT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_STARTING}));
    m_services.OpenGate("web", "start");
    ASSERT_EQ(start.Wait(30).exitCode, 0);
    ASSERT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_RUNNING}));
    EXPECT_EQ(m_recorder.Reports(), (std::vector<Report>{{0, SVC_STATUS_STARTING}, {0, SVC_STATUS_RUNNING}}));

    m_recorder.Clear();
    ChildProcess stop({TestServices::ToolPath(), "--dir", m_services.Dir().utf8_string(), "stop", "web"});
    ASSERT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_STOPPING}));
    m_services.OpenGate("web", "stop");
    ASSERT_EQ(stop.Wait(30).exitCode, 0);
    ASSERT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_NOT_RUNNING}));
    EXPECT_EQ(m_recorder.Reports(),
              (std::vector<Report>{{0, SVC_STATUS_STOPPING}, {0, SVC_STATUS_NOT_RUNNING}}));
}

TEST_F(SvcWatcherTest, ThePanelsOwnStartAndStopAreNotReported)
{
    TestServices::Options held;
    held.startGated = true;
    held.stopGated = true;
    m_services.AddListener("web", held);
    velSvcControllerInternal ctl(m_services.Dir(), Names({"web"}), &m_recorder);

    // Each held in its pending state for a while the watcher would see it.
    for (const char* step : {"start", "stop"}) {
        std::thread call([&] { step == std::string("start") ? ctl.Start(0) : ctl.Stop(0); });
        const std::string pending = step == std::string("start") ? "START_PENDING\n" : "STOP_PENDING\n";
        EXPECT_TRUE(WaitUntil([&] { return m_services.Tool({"status", "web"}).out == pending; }));
        m_services.OpenGate("web", step);
        call.join();
        LetTheWatcherLook(ctl.GetWatcher());
    }
    EXPECT_TRUE(m_recorder.Reports().empty());

    // The watcher is alive: an outside start right after is reported.
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    EXPECT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_RUNNING}));
    // Even when the panel's own call fails, the watcher resumes in step.
    m_recorder.Clear();
    EXPECT_THROW(ctl.Start(0), CCSvcCtlException);
    LetTheWatcherLook(ctl.GetWatcher());
    EXPECT_TRUE(m_recorder.Reports().empty());
}

TEST_F(SvcWatcherTest, PausedServerIsLoggedButNotReportedAndItsResumeIs)
{
    m_services.AddListener("web");
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    const int pid = m_services.MainPid("web");
    DropBufferedLogLines();
    LogCapture log;
    CCSvcWatcher watcher(m_services.Dir(), Names({"web"}), &m_recorder);

    ASSERT_TRUE(velProcess::Send(pid, velProcess::Signal::Stop));
    EXPECT_TRUE(WaitForLogLine(log, "CCSvcWatcher: Status change detected. id:0 4 -> 7"));
    EXPECT_TRUE(m_recorder.Reports().empty());

    ASSERT_TRUE(velProcess::Send(pid, velProcess::Signal::Continue));
    EXPECT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_RUNNING}));
    EXPECT_EQ(m_recorder.Reports(), (std::vector<Report>{{0, SVC_STATUS_RUNNING}}));
}

TEST_F(SvcWatcherTest, ServiceMissingAtConstructionKeepsItsIndexAndIsNeverReported)
{
    m_services.AddListener("web");
    CCSvcWatcher watcher(m_services.Dir(), Names({"ghost", "web"}), &m_recorder);

    // Installed and started after the watcher opened its services.
    m_services.AddListener("ghost");
    ASSERT_EQ(m_services.Tool({"start", "ghost"}).exitCode, 0);
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    ASSERT_TRUE(m_recorder.WaitFor({1, SVC_STATUS_RUNNING}));
    LetTheWatcherLook(watcher);
    for (const Report& report : m_recorder.Reports())
        EXPECT_EQ(report.first, 1);
}

TEST_F(SvcWatcherTest, WithoutSubscriberChangesAreLoggedAndStored)
{
    m_services.AddListener("web");
    DropBufferedLogLines();
    LogCapture log;
    CCSvcWatcher watcher(m_services.Dir(), Names({"web"}), nullptr);

    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    EXPECT_TRUE(WaitForLogLine(log, "CCSvcWatcher: Status change detected. id:0 "));
    EXPECT_TRUE(WaitForLogLine(log, " -> 4"));

    // The running state was stored: a new subscriber hears only what follows.
    watcher.SetSubscriber(&m_recorder);
    LetTheWatcherLook(watcher);
    EXPECT_TRUE(m_recorder.Reports().empty()) << log.All();
    ASSERT_EQ(m_services.Tool({"stop", "web"}).exitCode, 0);
    EXPECT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_NOT_RUNNING}));

    // After SetSubscriber(nullptr) the old subscriber hears nothing more.
    watcher.SetSubscriber(nullptr);
    m_recorder.Clear();
    ASSERT_EQ(m_services.Tool({"start", "web"}).exitCode, 0);
    LetTheWatcherLook(watcher);
    EXPECT_TRUE(m_recorder.Reports().empty());
}

// A server killed outright whose workers go on serving its port (a test
// server's worker; a real Apache's, which keep answering pages): the
// watcher ends them, by the rules of a stop, and the log names them.
TEST_F(SvcWatcherTest, ACrashedServersGroupStillHoldingItsPortIsEnded)
{
    struct Case {
        const char* name;
        const char* program; // what its workers run
        size_t workers;      // at least this many
    };
    const Case cases[] = {{"web", "python3", 1}, {"apache", "apache2", 2}};
    TestServices::Options options;
    options.worker = true;
    m_services.AddListener("web", options);
    m_services.AddApache("apache");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_services.Tool({"start", c.name}).exitCode, 0);
        // A forking server runs before it has named itself in its PID file.
        int main = 0;
        ASSERT_TRUE(WaitUntil([&] { return (main = m_services.MainPid(c.name)) > 0; }));
        // The workers of its group other than itself, once they are all there.
        std::vector<int> workers;
        ASSERT_TRUE(WaitUntil([&] {
            workers.clear();
            for (int pid : velProcess::GroupMembers(main))
                if (pid != main && velProcess::IsAlive(pid) && velProcess::Name(pid).StartsWith(c.program))
                    workers.push_back(pid);
            return workers.size() >= c.workers;
        }));
        std::sort(workers.begin(), workers.end());
        const int port = m_services.Port(c.name);
        wxString named;
        for (int pid : workers)
            named += wxString::Format("%s%s (PID %d)", named.empty() ? "" : ", ", velProcess::Name(pid), pid);
        DropBufferedLogLines();
        LogCapture log;
        m_recorder.Clear();
        CCSvcWatcher watcher(m_services.Dir(), Names({c.name}), &m_recorder);

        ASSERT_TRUE(velProcess::Send(main, velProcess::Signal::Kill));
        EXPECT_TRUE(m_recorder.WaitFor({0, SVC_STATUS_NOT_RUNNING}));
        for (int pid : workers)
            EXPECT_TRUE(WaitUntil([&] { return !velProcess::IsAlive(pid); }, 5)) << pid;
        EXPECT_TRUE(WaitForLogLine(
            log, wxString::Format("CCSvcWatcher: '%s' crashed and left processes of its group holding its port; "
                                  "ended %s",
                                  c.name, named)))
            << log.All();
        EXPECT_EQ(velPorts::GetPortOwnerPID(port), 0);
        // Nothing more to end: the service is simply stopped.
        EXPECT_EQ(m_services.Tool({"stop", c.name}).out, std::string(c.name) + " was not running\n");
    }
}

TEST(WSvcInfoArrayTest, RemovingPastTheEndIsReportedAndIgnored)
{
    static wxString assertion;
    assertion.clear();
    wxAssertHandler_t previous =
        wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString& cond,
                              const wxString& msg) { assertion = cond + " | " + msg; });
    WSvcInfoArray infos;
    WSvcInfo info;
    info.m_state = 4;
    infos.Add(info);
    infos.RemoveAt(1);
    wxSetAssertHandler(previous);

    // The condition text comes quoted from the toolkit.
    EXPECT_NE(assertion.Find("uiIndex < size()"), wxNOT_FOUND) << assertion;
    EXPECT_TRUE(assertion.EndsWith(" | bad index in WSvcInfoArray::RemoveAt()")) << assertion;
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].m_state, 4u);
    infos.RemoveAt(0);
    EXPECT_EQ(infos.size(), 0u);
}

} // namespace
