#include "sites/hosts_file.h"

#include "core/common.h"
#include "core/exceptions.h"
#include "sites/site_rules.h"

#include <wx/log.h>
#include <wx/regex.h>

#include <vector>

namespace velHostsFile {

const wxChar* const SYSTEM_FILE = wxS("/etc/hosts");

namespace {

// The host inside the add pattern: only its dots lose their meaning.
wxString HostPattern(const wxString& host)
{
    wxString escaped = host;
    escaped.Replace(".", "\\.");
    return escaped;
}

// wxRegEx::Replace reads "\" and "&" in the replacement as back references.
wxString LiteralReplacement(const wxString& text)
{
    wxString literal = text;
    literal.Replace("\\", "\\\\");
    literal.Replace("&", "\\&");
    return literal;
}

bool IsBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// One line of a hosts file, without its line feed: the address and the
// names before any "#", each as [begin, end) in the line.
struct ParsedLine {
    struct Token {
        size_t begin, end;
    };
    std::vector<Token> tokens; // tokens[0] is the address
    size_t contentEnd = 0;     // where the comment or the line's CR starts
};

ParsedLine Parse(const wxString& line)
{
    ParsedLine parsed;
    size_t end = line.length();
    if (end > 0 && line[end - 1] == '\r')
        --end;
    const size_t hash = line.find('#');
    if (hash != wxString::npos && hash < end)
        end = hash;
    parsed.contentEnd = end;
    size_t i = 0;
    while (i < end) {
        while (i < end && IsBlank(line[i]))
            ++i;
        if (i == end)
            break;
        const size_t begin = i;
        while (i < end && !IsBlank(line[i]))
            ++i;
        parsed.tokens.push_back({begin, i});
    }
    return parsed;
}

bool IsName(const wxString& line, const ParsedLine::Token& token, const wxString& host)
{
    return line.substr(token.begin, token.end - token.begin).CmpNoCase(host) == 0;
}

// Calls fn(lineBegin, lineEnd, next) for each line of the text: lineEnd
// excludes the line feed, next is where the following line starts.
template <typename Fn> void ForEachLine(const wxString& text, Fn fn)
{
    size_t pos = 0;
    const size_t length = text.length();
    while (pos < length) {
        const size_t feed = text.find('\n', pos);
        const size_t lineEnd = feed == wxString::npos ? length : feed;
        const size_t next = feed == wxString::npos ? length : feed + 1;
        if (!fn(pos, lineEnd, next))
            return;
        pos = next;
    }
}

// The address of the first line that maps the host; empty when none does.
wxString FirstAddressOf(const wxString& text, const wxString& host)
{
    wxString address;
    ForEachLine(text, [&](size_t begin, size_t end, size_t) {
        const wxString line = text.substr(begin, end - begin);
        const ParsedLine parsed = Parse(line);
        for (size_t t = 1; t < parsed.tokens.size(); ++t) {
            if (IsName(line, parsed.tokens[t], host)) {
                const ParsedLine::Token& a = parsed.tokens[0];
                address = line.substr(a.begin, a.end - a.begin);
                return false;
            }
        }
        return true;
    });
    return address;
}

} // namespace

wxString EntryLine(const wxString& host)
{
    return "127.0.0.1       " + host;
}

void AddEntry(wxString& text, const wxString& host)
{
    const wxString pattern = wxString::Format("^\\s*([\\d.]+)\\s+%s\\s*$", HostPattern(host));
    wxRegEx re;
    bool compiled;
    {
        wxLogNull quiet; // the exception says it
        compiled = re.Compile(pattern, wxRE_ADVANCED | wxRE_ICASE | wxRE_NEWLINE);
    }
    if (!compiled)
        CC_THROW(CCSiteMgrException, "velHostsFile::AddEntry",
                 wxString::Format("Invalid regex - '%s'", pattern));

    const wxString entry = EntryLine(host);
    if (re.Matches(text)) {
        if (re.GetMatch(text, 1) != "127.0.0.1")
            re.Replace(&text, LiteralReplacement(entry));
    } else {
        text.Trim(true); // spaces, tabs and line breaks at the end
        text << "\n" << entry;
    }
}

bool RemoveEntry(wxString& text, const wxString& host)
{
    wxString result;
    bool changed = false;
    ForEachLine(text, [&](size_t begin, size_t end, size_t next) {
        const wxString line = text.substr(begin, end - begin);
        const ParsedLine parsed = Parse(line);
        // Which names go: each with the blanks in front of it.
        std::vector<bool> drop(parsed.tokens.size(), false);
        size_t dropped = 0;
        for (size_t t = 1; t < parsed.tokens.size(); ++t) {
            if (IsName(line, parsed.tokens[t], host)) {
                drop[t] = true;
                ++dropped;
            }
        }
        if (dropped == 0) {
            result << text.substr(begin, next - begin);
            return true;
        }
        changed = true;
        if (dropped == parsed.tokens.size() - 1)
            return true; // maps only this host: the line and its own line feed go
        wxString kept;
        size_t from = 0;
        for (size_t t = 1; t < parsed.tokens.size(); ++t) {
            if (!drop[t])
                continue;
            kept << line.substr(from, parsed.tokens[t - 1].end - from);
            from = parsed.tokens[t].end;
        }
        kept << line.substr(from);
        result << kept << text.substr(end, next - end);
        return true;
    });
    if (changed)
        text = result;
    return changed;
}

bool HasEntry(const wxString& text, const wxString& host)
{
    return FirstAddressOf(text, host) == "127.0.0.1";
}

bool NamesHost(const wxString& text, const wxString& host)
{
    return !FirstAddressOf(text, host).empty();
}

void AddEntryToFile(const wxString& path, const wxString& host)
{
    wxString text = CCUtil::GetFileContents(path, wxConvISO8859_1);
    AddEntry(text, host);
    CCUtil::SetFileContents(path, text, wxConvISO8859_1);
}

bool RemoveEntryFromFile(const wxString& path, const wxString& host)
{
    wxString text = CCUtil::GetFileContents(path, wxConvISO8859_1);
    if (!RemoveEntry(text, host))
        return false;
    CCUtil::SetFileContents(path, text, wxConvISO8859_1);
    return true;
}

void RenameEntryInFile(const wxString& path, const wxString& oldHost, const wxString& newHost)
{
    wxString text = CCUtil::GetFileContents(path, wxConvISO8859_1);
    RemoveEntry(text, oldHost);
    AddEntry(text, newHost);
    CCUtil::SetFileContents(path, text, wxConvISO8859_1);
}

bool IsValidHostName(const wxString& host)
{
    return velSiteRules::IsHostNameForm(host);
}

bool NeedsNoEntry(const wxString& host)
{
    const wxString lower = host.Lower();
    return lower == "localhost" || lower.EndsWith(".localhost");
}

} // namespace velHostsFile
