// Child processes without a shell: run one to its end and collect its output,
// or start one and let it go. Any thread may call these; no event loop is needed.
#pragma once

#include <wx/string.h>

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

// Starts the program in a session of its own and returns at once; the child
// is reaped in the background so it never lingers as a zombie.
bool StartDetached(const std::vector<wxString>& argv, wxString& error);

} // namespace velExec
