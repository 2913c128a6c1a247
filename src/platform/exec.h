// Child processes without a shell: run one to its end and collect its output.
// Any thread may call this; no event loop is needed. (Servers and other
// programs that outlive the panel are started by velProcess::Spawn.)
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

} // namespace velExec
