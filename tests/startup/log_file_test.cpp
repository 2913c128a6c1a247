// The log target in-process: which levels reach the file, the line format,
// and whole lines from many threads.
#include "support/temp_dir.h"

#include "core/exceptions.h"
#include "core/log_file.h"

#include <gtest/gtest.h>

#include <wx/thread.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_tmp / "zodevizo.log";
        m_previous = wxLog::SetActiveTarget(new wxLogFile(m_path));
        wxLog::EnableLogging(true);
        wxLog::SetLogLevel(wxLOG_Info);
        wxLog::SetVerbose(true);
    }
    void TearDown() override { delete wxLog::SetActiveTarget(m_previous); }

    std::vector<std::string> Lines()
    {
        wxLog::FlushActive();
        std::vector<std::string> lines;
        std::istringstream in(TempDir::ReadFile(m_path));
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
    EXPECT_EQ(ids.count(std::to_string(static_cast<unsigned long>(wxThread::GetCurrentId()))), 0u);
}

TEST_F(LogFileTest, MultiLineMessagesUseLineFeeds)
{
    wxLogMessage("Configuration file not found\n/x/static.ini");
    const std::string text = TempDir::ReadFile(m_path);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("Configuration file not found\n/x/static.ini\n"), std::string::npos);
}

} // namespace
