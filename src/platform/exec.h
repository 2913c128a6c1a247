// The one way the panel runs a program: an argument list, never a shell and
// never a command line split again. Two calls over one implementation:
//
//   RunProcess   runs a program to its end and returns what it printed and
//                its exit code (the synchronous call; RunPiped streams its
//                input and output meanwhile);
//   Child::Start starts a program and returns at once (the asynchronous
//                call): with pipes to its standard streams, or its output
//                appended to a file; as the caller's child, or detached in a
//                session of its own for a server that outlives the panel.
//
// Threads: any thread may call these; no event loop is needed. A Child is
// used by one thread at a time. Errors: nothing is thrown; a false result
// comes with the system's error number or its text. Ownership: a Child owns
// its ends of the pipes; the program itself is never signalled or waited
// for behind the caller's back.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velExec {

// argv[0] is the program: a path when it holds a "/", else looked up in PATH.
using Arguments = std::vector<wxString>;

struct ProcessResult {
    int exitCode = -1; // the exit status, or 128 + signal number when killed
    std::string out;   // raw bytes of standard output
    std::string err;   // raw bytes of standard error
};

// Runs the program with `input` on its standard input (nothing: /dev/null),
// collects both outputs together and waits for its end. False with the
// system's reason in `error` when the program cannot be started.
bool RunProcess(const Arguments& argv, ProcessResult& result, wxString& error,
                const std::string& input = std::string());

// What a streamed run reads and writes, called on the calling thread.
struct Streams {
    // Fills `buffer` (at most `size` bytes) with the next bytes of standard
    // input and answers how many; 0 at the end, -1 when the input failed.
    // Unset: standard input is /dev/null.
    std::function<long(char* buffer, size_t size)> input;
    // Takes the next bytes of standard output; false stops the run. Unset:
    // they are collected in ProcessResult::out.
    std::function<bool(const char* data, size_t size)> output;
};

// RunProcess with standard input fed from `streams.input` and standard output
// handed to `streams.output` while the program runs, both pipes served
// together, so that neither side waits on the other. Standard error is
// collected in result.err. When the input fails or the output asks to stop,
// the program is ended (SIGTERM) and `stopped` is true; its exit code then
// says nothing. A program that ends before it has read all of its input
// is no failure of the run (its exit code tells).
bool RunPiped(const Arguments& argv, const Streams& streams, ProcessResult& result, bool& stopped,
              wxString& error);

// How Child::Start connects a program.
struct Options {
    // Standard input from a pipe the caller writes (Child::InputFd) instead
    // of /dev/null.
    bool pipeInput = false;
    // Both outputs appended to this file (created 0644 when missing) instead
    // of two pipes.
    wxString outputFile;
    // Leads a session and process group of its own, so that a signal to the
    // group reaches everything it starts.
    bool newSession = false;
    // Handed to init at once: it outlives the caller with nothing left to
    // reap, and Pid() names the program itself. Implies newSession.
    bool detach = false;
    // Called with the new process's pid before it runs anything of the
    // program (the process exists and, in a session of its own, leads it),
    // so that the caller can note it first. The program runs only when it
    // answers true; otherwise, or when the caller dies before it answers,
    // the process ends without running it (error ECANCELED).
    std::function<bool(int pid)> beforeRun;
};

class Child {
public:
    Child() = default;
    // Closes the pipe ends still open; the program is neither waited for
    // nor signalled.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts the program. False with the errno in `error` when it did not
    // start (also for a failed exec and a refused beforeRun); a Child starts
    // once.
    bool Start(const Arguments& argv, const Options& options, int& error);

    int Pid() const { return m_pid; }
    // The caller's ends of the pipes, -1 when there is none (not asked for,
    // or closed). The read ends are non-blocking; so is the write end.
    int InputFd() const { return m_in; }
    int OutputFd() const { return m_out; }
    int ErrorFd() const { return m_err; }
    // The program sees the end of its input.
    void CloseInput();

    // Whether the program (not detached) has ended, without collecting it:
    // until Wait does, its pid stays its own and cannot name another
    // process, so another thread may still signal it safely.
    bool HasEnded() const;
    // Waits for the end of a program that is not detached, as WaitExit.
    bool Wait(int timeoutMs, int& exitStatus);

private:
    int m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
};

// Waits up to `timeoutMs` (0: only looks; < 0: for ever) for the end of the
// caller's child `pid` and collects it. True with its exit status (128 +
// signal when killed; -1 when it is no child of the caller, or was
// collected already) once it has ended; false while it still runs.
bool WaitExit(int pid, int timeoutMs, int& exitStatus);

// The system's text for an error number, as "No such file or directory (2)".
wxString ErrorText(int error);

// The arguments as a log line or message shows them: joined with blanks, an
// argument that is empty or holds blanks, quotes or backslashes in double
// quotes (with inner quotes and backslashes escaped). For reading only:
// nothing runs it.
wxString CommandText(const Arguments& argv);

} // namespace velExec
