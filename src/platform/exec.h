// Child processes without a shell: run one to its end and collect its output.
// Any thread may call this; no event loop is needed. (Servers and other
// programs that outlive the panel are started by velProcess::Spawn.)
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velExec {

struct ProcessResult {
    int exitCode = -1; // the exit status, or 128 + signal number when killed
    std::string out;   // raw bytes of standard output
    std::string err;   // raw bytes of standard error
};

// Runs argv[0] (searched in PATH when it has no "/") with the arguments,
// standard input from /dev/null, and waits for it. False with the system's
// reason in `error` when the program cannot be started.
bool RunProcess(const std::vector<wxString>& argv, ProcessResult& result, wxString& error);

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
bool RunPiped(const std::vector<wxString>& argv, const Streams& streams, ProcessResult& result, bool& stopped,
              wxString& error);

} // namespace velExec
