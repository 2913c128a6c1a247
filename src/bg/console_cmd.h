// velConsoleCmdBgWorker: one external command-line program as a step of a
// background run. It feeds the program an optional input stream on its
// standard input, collects its standard output and error while it runs and
// ends the step by the program's exit code. Site import uses it to load a
// database dump with the stack's MySQL client.
//
// Threads: the worker is created, run (Run) and told of the program's end
// (Finish) on the GUI thread, whose event loop must run meanwhile. One
// reader thread of its own (Entry) feeds the input and drains both outputs
// together, so that neither side ever waits for the other on a full pipe,
// until the program has ended; it only posts events and fills the error
// text, which Finish reads after joining it, and Finish collects the
// program.
// Ownership: the worker owns the input stream; the task manager owns the
// worker and deletes it after its terminate report. The handler of
// velConsoleCmdEvent is not owned and must outlive the run.
#pragma once

#include "bg/bg_worker.h"
#include "platform/exec.h"

#include <wx/event.h>
#include <wx/longlong.h>
#include <wx/stream.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <string>

// ---------------------------------------------------------------------------
// Events

enum {
    velCONSOLE_EVT_ERROR = 0,  // the command cannot be started or failed; string = message
    velCONSOLE_EVT_DONE = 1,   // the process has ended; string empty
    velCONSOLE_EVT_STDOUT = 2, // standard output text, whole lines each ended by "\n"
    velCONSOLE_EVT_STDERR = 3, // standard error text, likewise
};

class velConsoleCmdEvent : public wxNotifyEvent {
public:
    explicit velConsoleCmdEvent(int code = velCONSOLE_EVT_DONE, const wxString& text = wxString());
    // The text is copied deeply, so the clone may cross threads.
    velConsoleCmdEvent(const velConsoleCmdEvent& other);

    wxEvent* Clone() const override { return new velConsoleCmdEvent(*this); }

    int GetCode() const { return m_code; }
    const wxString& GetText() const { return m_text; }

private:
    int m_code;
    wxString m_text;
};

wxDECLARE_EVENT(velEVT_CONSOLE_CMD, velConsoleCmdEvent);

typedef void (wxEvtHandler::*velConsoleCmdEventFunction)(velConsoleCmdEvent&);
#define velConsoleCmdEventHandler(func) wxEVENT_HANDLER_CAST(velConsoleCmdEventFunction, func)
// Event table entry; the event always carries id 0.
#define EVT_VEL_CONSOLE_CMD(func) wx__DECLARE_EVT0(velEVT_CONSOLE_CMD, velConsoleCmdEventHandler(func))

// ---------------------------------------------------------------------------
// The worker

class velConsoleCmdBgWorker : public wxEvtHandler, public wxThreadHelper, public velBackgroundTask {
public:
    // `argv`: the program and its arguments (velExec: no shell). `input`
    // may be null; `progressMessage` is what the wait window shows.
    velConsoleCmdBgWorker(const velExec::Arguments& argv, wxEvtHandler* handler, wxInputStream* input,
                          const wxString& progressMessage);
    ~velConsoleCmdBgWorker() override;

    // The failure reported when the input cannot be read to its end (a
    // damaged or truncated file): the program is stopped and the step fails
    // with this message, whatever the program's exit code.
    void SetInputFailureMessage(const wxString& message) { m_inputFailureMessage = message; }
    // A file removed as soon as the program has ended, or with the worker
    // when the program never ran: an options file that holds a secret.
    void RemoveFileWhenDone(const wxString& path) { m_fileToRemove = path; }
    // What the user can do about a non-zero exit: shown below the program's
    // error lines.
    void SetFailureAdvice(const wxString& advice) { m_failureAdvice = advice; }

    void Run() override;
    // Stops the program (SIGTERM); the step then fails with
    // "Cancelled" whatever the program's exit code.
    void Cancel() override;

    // What the wait window shows while the input is fed: the progress
    // message, then how much of the input's file was read, for example
    // "Importing database... 45% (90 of 200 MB)".
    static wxString FormatProgress(const wxString& message, wxFileOffset done, wxFileOffset total);

    // The part of a program's standard error a message box can hold: its
    // "ERROR" lines when it has any (a client that echoes the statement it
    // rejected writes lines of any length around them), else its non-empty
    // lines; at most MAX_ERROR_LINES, each cut to MAX_ERROR_LINE_CHARS, each
    // ended by "\n", and a last line that says how many more the log has.
    static wxString SummarizeErrors(const wxString& stderrText);
    static const size_t MAX_ERROR_LINES = 10;
    static const size_t MAX_ERROR_LINE_CHARS = 200;

protected:
    wxThread::ExitCode Entry() override;

private:
    // Joins the reader, collects the program and reports its end.
    void Finish();
    void Post(int code, const wxString& text);
    // The program's two outputs as the reader drains them.
    struct Outputs {
        int outFd = -1, errFd = -1;
        bool outOpen = true, errOpen = true;
        std::string outBytes, errBytes;
        int OutFdIfOpen() const { return outOpen ? outFd : -1; }
        int ErrFdIfOpen() const { return errOpen ? errFd : -1; }
    };
    // Reads what the outputs hold and posts their whole lines (and the
    // rest once `ended`).
    void Drain(Outputs& outputs, bool ended);
    // Writes what it can of `chunk` from `offset` to the program's input.
    void WriteSome(int inFd, const std::string& chunk, size_t& offset);
    void Feed(std::string& chunk, size_t& offset);
    void StopForBrokenInput();
    void ReportProgress(bool last);
    void JoinReader();
    void RemoveFile();

    velExec::Arguments m_argv;
    wxString m_command; // the arguments as the log shows them
    velExec::Child m_program;
    wxEvtHandler* m_cmdHandler;
    // Set when the reader must stop before the program has ended (the
    // worker goes away) or once it has.
    std::atomic<bool> m_terminated{false};
    bool m_cancelled = false; // GUI thread only
    wxString m_errorText;
    wxInputStream* m_input;
    wxString m_progressMessage;

    wxString m_inputFailureMessage;
    wxString m_failureAdvice;
    wxString m_fileToRemove;
    bool m_readerRunning = false;
    // A failure found before the exit code counts: set on the GUI thread
    // before the reader starts, or by the reader, and read by Finish after
    // joining it.
    wxString m_failure;
    // The reader's own state.
    bool m_feeding = false;
    wxString m_lastProgress;
    wxLongLong m_lastProgressAt = 0;
};
