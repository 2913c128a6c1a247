// The console command worker with real programs (sh, cat, wc) and real
// pipes, run by the real task manager under a running wxApp, whose event
// loop reports each program's end. The task's own terminate report (the
// manager drops the message of a success) is watched with an event filter.
#include "bg/console_cmd.h"

#include "support/gui_driver.h"
#include "support/gzip.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using gui::PumpUntil;

struct Outcome {
    bool finished = false;
    bool success = false;
    wxString message;                    // the task's own terminate message
    std::vector<wxString> progress;      // the wait window's texts
    std::vector<int> codes;              // velConsoleCmdEvent codes, in order
    wxString out, err;                   // STDOUT and STDERR texts joined
    std::vector<wxString> errorMessages; // texts of velCONSOLE_EVT_ERROR
};

// Receives the manager's reports and the task's terminate event.
class Observer : public velIBackgroundTaskManagerHost, public wxEventFilter {
public:
    explicit Observer(Outcome& outcome) : m_outcome(outcome) { wxEvtHandler::AddFilter(this); }
    ~Observer() { wxEvtHandler::RemoveFilter(this); }

    void OnTasksDone(bool, const wxString&) override { m_outcome.finished = true; }
    void OnTaskProgress(const wxString& message) override { m_outcome.progress.push_back(message); }

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == velEVT_BGTASK_TERMINATE) {
            const auto& terminate = static_cast<velBGTaskTerminateEvent&>(event);
            m_outcome.success = terminate.m_success;
            m_outcome.message = terminate.m_message;
        }
        return Event_Skip;
    }

private:
    Outcome& m_outcome;
};

class EventSink : public wxEvtHandler {
public:
    explicit EventSink(Outcome& outcome) : m_outcome(outcome)
    {
        Bind(velEVT_CONSOLE_CMD, [this](velConsoleCmdEvent& event) {
            m_outcome.codes.push_back(event.GetCode());
            if (event.GetCode() == velCONSOLE_EVT_STDOUT)
                m_outcome.out << event.GetText();
            else if (event.GetCode() == velCONSOLE_EVT_STDERR)
                m_outcome.err << event.GetText();
            else if (event.GetCode() == velCONSOLE_EVT_ERROR)
                m_outcome.errorMessages.push_back(event.GetText());
        });
    }

private:
    Outcome& m_outcome;
};

struct Run {
    Run(const velExec::Arguments& argv_, wxInputStream* input_ = nullptr, bool handler_ = true,
        const wxString& inputFailure_ = wxString())
        : argv(argv_), input(input_), handler(handler_), inputFailure(inputFailure_)
    {
    }
    velExec::Arguments argv;
    wxInputStream* input; // handed to the worker
    bool handler;
    wxString inputFailure;
};

Outcome RunWorker(const Run& run)
{
    Outcome outcome;
    {
        Observer observer(outcome);
        EventSink sink(outcome);
        velBackgroundTaskManager manager(&observer);
        auto* worker =
            new velConsoleCmdBgWorker(run.argv, run.handler ? &sink : nullptr, run.input, "Working...");
        if (!run.inputFailure.empty())
            worker->SetInputFailureMessage(run.inputFailure);
        manager.AddTask(worker);
        manager.Start();
        EXPECT_TRUE(PumpUntil([&] { return outcome.finished; })) << velExec::CommandText(run.argv);
        wxTheApp->ProcessPendingEvents(); // the events the worker posted last
    }
    wxTheApp->ProcessPendingEvents();
    return outcome;
}

std::string Lines(int count, const char* end)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + " of the output" + end;
    return text;
}

wxInputStream* MemoryInput(const std::string& bytes)
{
    // The memory stream copies nothing: keep the bytes alive with it.
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(bytes));
    return new wxMemoryInputStream(kept.back()->data(), kept.back()->size());
}

} // namespace

TEST(ConsoleCmd, ExitCodeDecidesAndStandardErrorIsTheMessage)
{
    struct Case {
        const char* why;
        velExec::Arguments argv;
        bool success;
        const char* message;
        std::vector<int> codes;
    } cases[] = {
        {"warnings on standard error do not fail a program that exits 0",
         {"sh", "-c", "echo \"Warning: using a password\" >&2; exit 0"},
         true,
         "Warning: using a password\n",
         {velCONSOLE_EVT_STDERR, velCONSOLE_EVT_DONE}},
        {"a non-zero exit fails with the code and standard error",
         {"sh", "-c", "echo \"no such table\" >&2; exit 3"},
         false,
         "Exit code: 3 Stderr: no such table\n",
         {velCONSOLE_EVT_STDERR, velCONSOLE_EVT_ERROR, velCONSOLE_EVT_DONE}},
        {"a missing program is never started",
         {"/nonexistent/velora-no-such-program", "--version"},
         false,
         "Cannot execute command",
         {velCONSOLE_EVT_ERROR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome o = RunWorker({c.argv});
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.codes, c.codes);
    }
    const Outcome failed = RunWorker({{"sh", "-c", "exit 3"}});
    EXPECT_EQ(failed.errorMessages, std::vector<wxString>{" Command returned 3"});
}

// A client that rejects a statement echoes it: the box gets its error lines,
// cut to a length a screen can show, the log the whole text.
TEST(ConsoleCmd, FailureShowsTheErrorLinesCutShortAndLogsTheWholeText)
{
    const std::string statement(100000, 'v');
    TempDir dir;
    std::string err = "noise before\nERROR 1064 (42000) at line 9496: You have an error near '" + statement +
                      "' at line 1\n" + statement + "\n";
    for (int i = 2; i <= 12; ++i)
        err += "ERROR " + std::to_string(i) + "\n";
    const wxString errFile = dir.WriteFile("err.txt", err);
    LogCapture log;
    auto* step = new velConsoleCmdBgWorker({"sh", "-c", "cat \"" + errFile + "\" >&2; exit 1"}, nullptr, nullptr,
                                           "Working...");
    step->SetFailureAdvice("Correct the dump.");
    Outcome outcome;
    {
        Observer observer(outcome);
        velBackgroundTaskManager manager(&observer);
        manager.AddTask(step);
        manager.Start();
        ASSERT_TRUE(PumpUntil([&] { return outcome.finished; }));
    }
    EXPECT_FALSE(outcome.success);
    const wxArrayString lines = wxSplit(outcome.message, '\n', '\0');
    ASSERT_EQ(lines.size(), 13u) << outcome.message; // 10 errors, the rest counted, a gap, the advice
    EXPECT_TRUE(lines[0].StartsWith("Exit code: 1 Stderr: ERROR 1064 (42000) at line 9496: You have an error"))
        << lines[0];
    EXPECT_EQ(lines[0].length(), wxStrlen("Exit code: 1 Stderr: ") + 200 + 3) << "cut, with an ellipsis";
    EXPECT_EQ(lines[1], "ERROR 2");
    EXPECT_EQ(lines[9], "ERROR 10");
    EXPECT_EQ(lines[10], "(2 more lines in the log)");
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], "Correct the dump.");
    EXPECT_NE(log.All().find(wxString::FromUTF8(err)), wxString::npos) << "the log keeps all of it";
}

TEST(ConsoleCmd, FeedsDecompressedInputToItsEnd)
{
    // wc counts only once it has seen the end of its input.
    const std::string text = Lines(20000, "\n");
    const Outcome o = RunWorker({{"wc", "-c"}, new wxZlibInputStream(MemoryInput(Gzip(text)), wxZLIB_AUTO)});
    EXPECT_TRUE(o.success) << o.message;
    EXPECT_EQ(o.out.Strip(wxString::both), wxString::Format("%zu", text.size()));
}

TEST(ConsoleCmd, OutputLinesEndInLineFeedsAndNoPipeFillsUp)
{
    // cat answers while it is fed: both directions hold far more than a pipe
    // buffer, so feeding first and reading afterwards would never end.
    const std::string crlf = Lines(60000, "\r\n") + "last line without an end";
    const Outcome o = RunWorker({{"cat"}, MemoryInput(crlf)});
    EXPECT_TRUE(o.success) << o.message;
    EXPECT_EQ(o.out.utf8_string(), Lines(60000, "\n") + "last line without an end\n");

    // Standard error is drained as eagerly while standard output is quiet.
    const Outcome err = RunWorker({{"sh", "-c", "cat >&2"}, MemoryInput(crlf)});
    EXPECT_TRUE(err.success);
    EXPECT_EQ(err.message, err.err);
    EXPECT_EQ(err.err.utf8_string(), Lines(60000, "\n") + "last line without an end\n");
}

TEST(ConsoleCmd, ProgramThatClosesItsInputEarly)
{
    const std::string lots(8 << 20, 'x');
    struct Case {
        const char* script;
        bool success;
        const char* message;
    } cases[] = {
        {"exec 0<&-; echo finished", true, ""},
        {"exec 0<&-; echo refused >&2; exit 4", false, "Exit code: 4 Stderr: refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Writing into the closed pipe must neither end this program nor hang the step.
        const Outcome o = RunWorker({{"sh", "-c", c.script}, MemoryInput(lots)});
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.message, c.message);
    }
}

TEST(ConsoleCmd, BrokenInputFailsTheStepWhateverTheExitCode)
{
    const std::string gz = Gzip(Lines(50000, "\n"));
    wxInputStream* missing;
    {
        wxLogNull quiet;
        missing = new wxFileInputStream("/nonexistent/dump.sql");
    }
    struct Case {
        const char* why;
        wxInputStream* input;
    } cases[] = {
        {"cut short", new wxZlibInputStream(MemoryInput(gz.substr(0, gz.size() / 2)), wxZLIB_AUTO)},
        {"never readable", missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // cat would end with 0 on whatever part it received.
        const Outcome o =
            RunWorker({{"sh", "-c", "cat >/dev/null; exit 0"}, c.input, true, "Cannot read - 'x.sql.gz'"});
        EXPECT_FALSE(o.success);
        EXPECT_EQ(o.message, "Cannot read - 'x.sql.gz'");
        EXPECT_EQ(o.errorMessages, std::vector<wxString>{"Cannot read - 'x.sql.gz'"});
    }
}

TEST(ConsoleCmd, WaitWindowFollowsTheInputFile)
{
    TempDir dir;
    const wxString path = dir.WriteFile("input.txt", std::string(3 << 20, 'v'));
    const Outcome o = RunWorker({{"sh", "-c", "cat >/dev/null"}, new wxFileInputStream(path), false});
    EXPECT_TRUE(o.success);
    ASSERT_GE(o.progress.size(), 2u);
    EXPECT_EQ(o.progress.front(), "Working...");
    EXPECT_EQ(o.progress.back(), "Working... 100% (3.0 of 3.0 MB)");
}

TEST(ConsoleCmd, ProgressText)
{
    const wxFileOffset MB = 1024 * 1024;
    struct Case {
        const char* message;
        wxFileOffset done, total;
        const char* text;
    } cases[] = {
        {"Importing database...", 90 * MB, 200 * MB, "Importing database... 45% (90 of 200 MB)"},
        // Whole megabytes only from 10 MB on; below that one decimal, below 1 MB kilobytes.
        {"Importing database...", MB / 2, 3 * MB, "Importing database... 16% (0.5 of 3.0 MB)"},
        {"Importing database...", 300 * 1024, 600 * 1024, "Importing database... 50% (300 of 600 KB)"},
        // What is done rounds down: the whole file only at the end.
        {"Importing database...", 200 * MB - 1, 200 * MB, "Importing database... 99% (199 of 200 MB)"},
        {"Loading", 5, 0, "Loading"},
        {"", 10 * MB, 10 * MB, "100% (10 of 10 MB)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velConsoleCmdBgWorker::FormatProgress(c.message, c.done, c.total), c.text);
}
