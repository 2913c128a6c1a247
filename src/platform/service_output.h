// What a server wrote while the panel started or stopped it, and who holds
// its port: the material of a message that says why a start or stop failed.
//
// Every function may be called from any thread and never throws; a file or
// process that cannot be read simply adds nothing.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace velServiceOutput {

// The complete lines one file gained, blank ones dropped.
struct FileText {
    wxString path;
    wxArrayString lines;
};

// How long each of some files was when the mark was taken, so that only the
// output of one start or stop is read afterwards.
class Mark {
public:
    Mark() = default;
    // A missing file counts as empty: all it holds later is new.
    explicit Mark(const wxArrayString& files);

    // What was appended to each file since the mark, for the files that
    // gained a line, in the order they were given. A file that shrank
    // (emptied or replaced) is read from its start. Only the last 64 KiB of
    // each file's new text are read.
    std::vector<FileText> NewText() const;

private:
    std::vector<std::pair<wxString, uint64_t>> m_sizes;
};

// The file the service manager appends a service's own output to:
// "<name>.log" beside the PID file that the definition in `registryDir`
// names. Empty when the definition cannot be read.
wxString ManagerOutputFile(const wxString& registryDir, const wxString& name);

// "Port 8082 is in use by python3 (PID 1234)." when a process this user may
// see holds local port `port`; empty when none is found (or port <= 0).
wxString DescribePortOwner(int port);

// The lines that go below a failure message's first line: the port owner's
// line when there is one, else the last lines of the output (at most
// `maxLines`, shared among the files, the latest of each); then, for every
// file that had output, "See <path> for more.".
wxArrayString Explain(const wxString& portOwner, const std::vector<FileText>& output, size_t maxLines = 10);

} // namespace velServiceOutput
