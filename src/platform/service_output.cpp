#include "platform/service_output.h"

#include "platform/ports.h"
#include "platform/processes.h"

#include <wx/filename.h>

#include <fstream>
#include <string>

#include <sys/stat.h>

namespace velServiceOutput {

namespace {

constexpr uint64_t MAX_READ_BYTES = 64 * 1024;
// A server may write one very long line (a dump of its command line); the
// message box shows its start.
constexpr size_t MAX_LINE_CHARS = 300;

uint64_t SizeOf(const wxString& path)
{
    struct stat st;
    if (::stat(path.utf8_string().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return uint64_t(st.st_size);
}

// The complete, non-blank lines of what `path` holds from byte `from` on,
// at most the last MAX_READ_BYTES of it.
wxArrayString ReadLinesFrom(const wxString& path, uint64_t from)
{
    wxArrayString lines;
    const uint64_t size = SizeOf(path);
    if (size <= from)
        return lines;
    uint64_t start = from;
    bool partialFirst = false;
    if (size - start > MAX_READ_BYTES) {
        start = size - MAX_READ_BYTES;
        partialFirst = true; // the cut most likely fell inside a line
    }
    std::ifstream in(path.utf8_string(), std::ios::binary);
    if (!in || !in.seekg(std::streamoff(start)))
        return lines;
    std::string data(size_t(size - start), '\0');
    in.read(&data[0], std::streamsize(data.size()));
    data.resize(size_t(in.gcount()));

    size_t begin = 0;
    if (partialFirst) {
        const size_t newline = data.find('\n');
        begin = newline == std::string::npos ? data.size() : newline + 1;
    }
    while (begin < data.size()) {
        size_t end = data.find('\n', begin);
        // A last line without its newline may still be being written; it is
        // shown all the same, since the server has stopped writing by now.
        if (end == std::string::npos)
            end = data.size();
        wxString line = wxString::FromUTF8(data.data() + begin, end - begin);
        if (line.empty() && end > begin) // not UTF-8: keep what can be read
            line = wxString(data.data() + begin, wxConvISO8859_1, end - begin);
        line.Trim(true).Trim(false);
        if (line.length() > MAX_LINE_CHARS)
            line = line.Left(MAX_LINE_CHARS) + "...";
        if (!line.empty())
            lines.Add(line);
        begin = end + 1;
    }
    return lines;
}

} // namespace

Mark::Mark(const wxArrayString& files)
{
    for (const wxString& file : files)
        m_sizes.emplace_back(file, SizeOf(file));
}

std::vector<FileText> Mark::NewText() const
{
    std::vector<FileText> result;
    for (const auto& entry : m_sizes) {
        // A file that is shorter than it was has been emptied or replaced:
        // all of it is new.
        const uint64_t from = SizeOf(entry.first) < entry.second ? 0 : entry.second;
        FileText text;
        text.path = entry.first;
        text.lines = ReadLinesFrom(entry.first, from);
        if (!text.lines.empty())
            result.push_back(text);
    }
    return result;
}

wxString ManagerOutputFile(const wxString& registryDir, const wxString& name)
{
    std::ifstream in((registryDir + "/" + name + ".service").utf8_string());
    if (!in)
        return wxString();
    bool inService = false;
    wxString pidFile;
    std::string raw;
    while (std::getline(in, raw)) {
        const wxString line = wxString::FromUTF8(raw.c_str()).Strip(wxString::both);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            inService = line == "[Service]";
            continue;
        }
        if (inService && line.BeforeFirst('=').Strip(wxString::both) == "PIDFile")
            pidFile = line.AfterFirst('=').Strip(wxString::both);
    }
    if (pidFile.empty())
        return wxString();
    wxFileName path(pidFile);
    if (!path.IsAbsolute())
        path.MakeAbsolute(registryDir);
    path.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return path.GetPath() + "/" + name + ".log";
}

wxString DescribePortOwner(int port)
{
    if (port <= 0 || port > 65535)
        return wxString();
    const int pid = velPorts::GetPortOwnerPID(port);
    if (pid <= 0)
        return wxString();
    wxString name = velProcess::Name(pid);
    if (name.empty())
        name = "[N/A]";
    return wxString::Format("Port %d is in use by %s (PID %d).", port, name, pid);
}

wxArrayString Explain(const wxString& portOwner, const std::vector<FileText>& output, size_t maxLines)
{
    wxArrayString lines;
    if (!portOwner.empty()) {
        lines.Add(portOwner);
    } else {
        // Every file gets its share of the latest lines, one line at a time
        // in turn, so that a file with little to say leaves the rest to the
        // others.
        std::vector<size_t> take(output.size(), 0);
        for (size_t given = 0, last = size_t(-1); given < maxLines && given != last;) {
            last = given;
            for (size_t i = 0; i < output.size() && given < maxLines; ++i)
                if (take[i] < output[i].lines.size()) {
                    ++take[i];
                    ++given;
                }
        }
        for (size_t i = 0; i < output.size(); ++i)
            for (size_t j = output[i].lines.size() - take[i]; j < output[i].lines.size(); ++j)
                lines.Add(output[i].lines[j]);
    }
    for (const FileText& file : output)
        lines.Add(wxString::Format("See %s for more.", file.path));
    return lines;
}

} // namespace velServiceOutput
