// The log target in-process: which levels reach the file, the line format,
// whole lines from many threads, and lines written in the order they are
// logged.
#include "support/temp_dir.h"

#include "core/exceptions.h"
#include "core/log_file.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <gtest/gtest.h>

#include <wx/stopwatch.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Logs through wxWidgets' global functions into a file in a temporary folder, then reads that file
// back and checks its lines. The fixture makes the file the process-wide log target for one test
// and puts the earlier target back afterwards. Tests read either after a flush, which brings in
// lines queued by other threads, or straight from disk, which shows what was written without one.
// Worker threads that hold a velLogThreadScope are expected to write at once, and the later tests
// prove it by reading without a flush.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_tmp / "zodevizo.log";
        // The active target is global to the process, so the one replaced here is kept for
        // TearDown to put back.
        m_previous = wxLog::SetActiveTarget(new wxLogFile(m_path));
        wxLog::EnableLogging(true);
        wxLog::SetLogLevel(wxLOG_Info);
        // wxLogInfo prints nothing unless verbose is on, even when the log level lets it through.
        wxLog::SetVerbose(true);
    }
    // Swapping first means the log file is no longer the active target when it is deleted; the
    // call returns the target it replaced.
    void TearDown() override { delete wxLog::SetActiveTarget(m_previous); }

    // Call it after the workers are joined, from the main thread: a line still being logged would
    // be missed by the flush.
    std::vector<std::string> Lines()
    {
        wxLog::FlushActive();
        return LinesOnDisk();
    }

    // The file as it is now, without handing wxWidgets' queue of lines from
    // other threads to the target first.
    std::vector<std::string> LinesOnDisk()
    {
        std::vector<std::string> lines;
        std::istringstream in(TempDir::ReadFile(m_path));
        // getline drops the final line feed, so a file ending in one gives no empty last element,
        // while a blank line in between counts as a line.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir m_tmp;
    wxString m_path;
    wxLog* m_previous = nullptr;
};

TEST_F(LogFileTest, WritesInfoAndAboveWithPrefixesButNoDebug)
{
    wxLogMessage("progress");
    wxLogInfo("Run SQL: SELECT 1");
    wxLogWarning("careful");
    wxLogError("broken");
    wxLogDebug("never written");
    wxLogTrace("any", "never written either");

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::regex format(R"(^.+: \[t:\d+\] (.*)$)");
    const char* expected[] = {"progress", "Run SQL: SELECT 1", "Warning: careful", "Error: broken"};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
        EXPECT_EQ(m[1], expected[i]);
    }
}

TEST_F(LogFileTest, ExceptionLineIsVerbatimWithItsThrowSite)
{
    try {
        // The text holds format specifiers on purpose: passed on as a format string, "%s" and "%d"
        // would read arguments that do not exist.
        CC_THROW(CCException, "velConfig::Inst", "100% sure %s %d");
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), "100% sure %s %d");
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] Error: Exception: ["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("startup/log_file_test.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" velConfig::Inst] 100% sure %s %d"), std::string::npos) << lines[0];
}

TEST_F(LogFileTest, CopyingAnExceptionDoesNotLogAgain)
{
    try {
        CC_THROW(CCSvcCtlException, "X::Y", "once");
    } catch (const CCException& e) {
        // Copies a derived exception into its base class; the count of one shows that the throw
        // logs and the copy does not.
        CCException copy = e;
        (void)copy;
    }
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWholeAndCarryTheirThreadIds)
{
    constexpr int threads = 8, perThread = 200;
    const std::string payload(300, 'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // These threads hold no velLogThreadScope, so their lines are queued until the flush
            // in Lines(); 8 threads with 200 lines each make 1600.
            for (int i = 0; i < perThread; ++i)
                wxLogMessage("thread %d line %d %s", t, i, payload);
        });
    for (auto& w : workers)
        w.join();

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), size_t(threads * perThread));
    const std::regex format(R"(^.+: \[t:(\d+)\] thread \d+ line \d+ x{300}$)");
    std::set<std::string> ids;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line.substr(0, 120);
        ids.insert(m[1]);
    }
    EXPECT_EQ(ids.size(), size_t(threads));
    // The main thread does the flushing, yet each line must carry the id of the thread that logged
    // it.
    EXPECT_EQ(ids.count(std::to_string(static_cast<unsigned long>(wxThread::GetCurrentId()))), 0u);
}

TEST_F(LogFileTest, MultiLineMessagesUseLineFeeds)
{
    wxLogMessage("Configuration file not found\n/x/static.ini");
    const std::string text = TempDir::ReadFile(m_path);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("Configuration file not found\n/x/static.ini\n"), std::string::npos);
}

TEST_F(LogFileTest, AMessageEndingInALineFeedIsOneLine)
{
    // The service watcher's status line ends in "\n" by itself.
    const char* const messages[] = {
        "CCSvcWatcher: Status change detected. id:0 1 -> 4\n",
        "ends in CR LF\r\n",
        "two line ends\n\n",
        "first\nsecond\n",
    };
    for (const char* message : messages)
        wxLogInfo("%s", message);
    wxLogMessage("next");
    const std::string text = TempDir::ReadFile(m_path);
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    const auto lines = Lines();
    // The first three messages give one line each, "first\nsecond\n" gives two and "next" one, six
    // in all; "second" is therefore at index 4, without a prefix.
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_NE(lines[0].find("] CCSvcWatcher: Status change detected. id:0 1 -> 4"), std::string::npos);
    EXPECT_EQ(lines[4], "second");
    EXPECT_NE(lines[5].find("] next"), std::string::npos);
}

// "<time>: [t:<id>] <text>" split up.
struct Parsed {
    std::string time, thread, text;
};
Parsed Parse(const std::string& line)
{
    static const std::regex format(R"(^(.+): \[t:(\d+)\] (.*)$)");
    std::smatch m;
    // A line without the prefix, such as the second line of a longer message, comes back whole as
    // text with time and thread empty.
    if (!std::regex_match(line, m, format))
        return {"", "", line};
    return {m[1], m[2], m[3]};
}

// Returns the id of whichever thread calls it, so call it from the main thread only.
std::string MainThreadId()
{
    return std::to_string(static_cast<unsigned long>(wxThread::GetCurrentId()));
}

TEST_F(LogFileTest, AScopedThreadWritesItsLineAtOnce)
{
    wxLogMessage("before");
    std::string workerId;
    std::thread([&workerId] {
        // Without the scope the line would wait for a flush and be missing from the read below.
        velLogThreadScope scope;
        workerId = std::to_string(static_cast<unsigned long>(wxThread::GetCurrentId()));
        wxLogMessage("from the worker");
    }).join();
    wxLogMessage("after");

    // On disk already, between the two, without any flush of queued lines.
    const auto lines = LinesOnDisk();
    ASSERT_EQ(lines.size(), 3u);
    const char* texts[] = {"before", "from the worker", "after"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Parse(lines[i]).text, texts[i]);
    EXPECT_EQ(Parse(lines[0]).thread, MainThreadId());
    EXPECT_EQ(Parse(lines[1]).thread, workerId);
    EXPECT_NE(workerId, MainThreadId());
}

TEST_F(LogFileTest, LinesOfSeveralThreadsLandInTimeOrder)
{
    // The GUI thread and four workers log in turns handed on by a token, so
    // the order of the events is known; the file must show that order, and
    // time stamps that never go backwards.
    constexpr int workers = 4, rounds = 40, parties = workers + 1;
    std::mutex mutex;
    std::condition_variable turnChanged;
    int turn = 0;
    auto takeTurn = [&](int party, int round) {
        std::unique_lock<std::mutex> lock(mutex);
        // Numbers the turns across all parties: with five parties, party 3 in round 2 has turn 2 *
        // 5 + 3 = 13, and 13 % 5 leads back to party 3 in the check below.
        const int mine = round * parties + party;
        turnChanged.wait(lock, [&] { return turn == mine; });
        // Logged while the mutex is held and before the turn moves on, so no other party can log
        // in between.
        wxLogMessage("step %d", mine);
        ++turn;
        // Every waiter waits for a different number, so waking just one could wake the wrong party
        // and leave all of them waiting.
        turnChanged.notify_all();
    };
    std::vector<std::thread> threads;
    // Sized before the threads start, so each worker writes its own element and nothing is
    // reallocated; read only after the joins.
    std::vector<std::string> ids(parties);
    ids[0] = MainThreadId();
    for (int party = 1; party <= workers; ++party)
        threads.emplace_back([&, party] {
            velLogThreadScope scope;
            ids[party] = std::to_string(static_cast<unsigned long>(wxThread::GetCurrentId()));
            for (int round = 0; round < rounds; ++round)
                takeTurn(party, round);
        });
    // The main thread is party 0 and owns turn 0, so it must play its rounds before joining or the
    // workers would never get a turn.
    for (int round = 0; round < rounds; ++round)
        takeTurn(0, round);
    for (auto& t : threads)
        t.join();

    const auto lines = LinesOnDisk();
    ASSERT_EQ(lines.size(), size_t(rounds * parties));
    // Starts empty, which sorts before any time stamp, so the first line passes.
    std::string previousTime;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed line = Parse(lines[i]);
        ASSERT_EQ(line.text, "step " + std::to_string(i)) << lines[i];
        EXPECT_EQ(line.thread, ids[i % parties]) << lines[i];
        // "%X" in the C locale: HH:MM:SS, ordered as text.
        EXPECT_GE(line.time, previousTime) << lines[i];
        previousTime = line.time;
    }
}

TEST_F(LogFileTest, AScopedThreadUnderAnotherTargetLeavesItsLinesToTheGuiThread)
{
    // A target that is not the log file may not be safe on other threads:
    // the lines wait for the GUI thread, once each, the system error text
    // added once.
    struct Recorder : wxLog {
        std::vector<std::string> texts;
        void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
        {
            texts.push_back(msg.utf8_string());
        }
    };
    auto* recorder = new Recorder;
    // The fixture's log file is set aside, not deleted, and goes back at the end of the test so
    // that TearDown finds it active.
    wxLog* file = wxLog::SetActiveTarget(recorder);
    std::thread([] {
        velLogThreadScope scope;
        wxLogMessage("queued");
        wxLogSysError(2, "with the system's reason");
    }).join();
    // The worker has ended, so an empty list shows that nothing was delivered from its thread.
    EXPECT_TRUE(recorder->texts.empty());
    wxLog::FlushActive();
    ASSERT_EQ(recorder->texts.size(), 2u);
    EXPECT_NE(recorder->texts[0].find("queued"), std::string::npos);
    const std::string& sys = recorder->texts[1];
    EXPECT_NE(sys.find("with the system's reason"), std::string::npos) << sys;
    // Equal first and last positions mean the text occurs at most once; both are also equal when
    // it is missing, which the next check rules out.
    EXPECT_EQ(sys.find("(error 2"), sys.rfind("(error 2")) << sys;
    EXPECT_NE(sys.find("(error 2"), std::string::npos) << sys;
    delete wxLog::SetActiveTarget(file);
}

TEST_F(LogFileTest, TheServiceControllersWorkerWritesAtOnce)
{
    // No service is defined: the worker's status query fails, and the
    // failure is logged on the worker's thread.
    TempDir registry;
    wxArrayString names;
    names.Add("vel-none-apache");
    names.Add("vel-none-mysql");
    velSvcController controller(new velSvcControllerInternal(registry.Path(), names, nullptr));
    // Lines written up to here, by the controller's construction for instance, are left out of the
    // count below.
    const size_t before = LinesOnDisk().size();
    ASSERT_TRUE(controller.RefreshStatus(SVC_ID_ALL));
    wxStopWatch watch;
    // The query runs on another thread, so poll for its end, for a minute at most.
    while (!controller.IsIdle() && watch.Time() < 60000)
        wxMilliSleep(10);
    ASSERT_TRUE(controller.IsIdle());

    // Read without a flush: a line still queued for the main thread would not be found.
    const auto lines = LinesOnDisk();
    int fromWorker = 0;
    for (size_t i = before; i < lines.size(); ++i) {
        const Parsed line = Parse(lines[i]);
        if (line.thread != MainThreadId() && line.text.find("Exception: ") != std::string::npos)
            ++fromWorker;
    }
    EXPECT_GE(fromWorker, 1) << "the worker's lines were not written at once";
}

} // namespace
