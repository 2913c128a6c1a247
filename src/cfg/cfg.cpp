/*
 * Maps the panel's INI settings to C++ structs by walking members and a text of their names side
 * by side, so one set of Members templates serves the reader, the writer and the collector of
 * number keys. velConfig::LoadFrom installs the one shared configuration, and Load fills its
 * static part first, because the paths there are needed to find replacements for what dynamic.ini
 * cannot give. The raw lines of dynamic.ini are then checked for damage, and site records are
 * recovered from them. Save and Reload work under a lock file and merge three states: the base
 * last seen in the file, the values in memory and the file as it is now. MarkLoaded must therefore
 * run before recovered values are put in, or a save would not count them as this panel's changes.
 */
#include "cfg/cfg.h"

#include <algorithm>

#include "core/common.h"
#include "core/exceptions.h"
#include "platform/files.h"

#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/sstream.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <climits>
#include <cstdlib>
#include <set>

// ---- member-name lists -----------------------------------------------------

namespace {

// Blanks and bars count alike, so a run of them in any mix parts two names and an empty name
// between two bars cannot arise.
bool IsSeparator(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '|';
}

} // namespace

// Stands on the first name at once, so GetName is valid before the first call of Next.
velCfgMemberNameList::velCfgMemberNameList(const wxString& text) : m_text(text)
{
    SkipSeparators();
}

// Moves to the start of the next name, passing over text in parentheses as a remark. From "| (old)
// port" it skips to "(", jumps behind ")", goes round again for the blank and stops at "port".
void velCfgMemberNameList::SkipSeparators()
{
    for (;;) {
        while (m_pos < m_text.length() && IsSeparator(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.length() || m_text[m_pos] != '(')
            return;
        const size_t close = m_text.find(')', m_pos);
        // A parenthesis that is never closed swallows the rest of the text, so the list ends
        // there.
        m_pos = close == wxString::npos ? m_text.length() : close + 1;
    }
}

// Reads the current name without moving; at the end of the text it is empty. A parenthesis starts
// a remark only behind a separator, so "a(b)" is one name.
wxString velCfgMemberNameList::GetName() const
{
    size_t end = m_pos;
    while (end < m_text.length() && !IsSeparator(m_text[end]))
        ++end;
    return m_text.Mid(m_pos, end - m_pos);
}

// Leaves the current name and the separators behind it. At the end of the text both steps do
// nothing, so further calls are harmless.
void velCfgMemberNameList::Next()
{
    while (m_pos < m_text.length() && !IsSeparator(m_text[m_pos]))
        ++m_pos;
    SkipSeparators();
}

// The name of an array element is its index in decimal. This list has no end of its own: the
// reader stops at the first number the file lacks, the writer after its last record.
wxString velCfgArrayMemberNameList::GetName() const
{
    return wxString::Format("%d", m_index);
}

// ---- environment variables -------------------------------------------------

wxString velExpandEnvVars(const wxString& text)
{
    // wxExpandEnvVars knows %NAME% only on Windows; the stack's files use it
    // on every system, so the expansion is done here the same way everywhere.
    wxString result;
    const size_t len = text.length();
    for (size_t n = 0; n < len; ++n) {
        const wxUniChar c = text[n];
        // A backslash protects only a following "%" or "$" and is dropped; before other characters
        // it stays, so that "C:\dir" comes through unchanged.
        if (c == '\\' && n + 1 < len && (text[n + 1] == '%' || text[n + 1] == '$')) {
            result += text[++n];
            continue;
        }
        if (c != '%' && c != '$') {
            result += c;
            continue;
        }

        // Remembers the introducing sign, because a reference that cannot be resolved is copied
        // back as it was written, with its opening bracket.
        const size_t start = n;
        // Zero stands for the plain $NAME form, which has no closing character to look for.
        wxUniChar close = 0;
        if (c == '%') {
            close = '%';
        } else if (n + 1 < len && text[n + 1] == '(') {
            close = ')';
            ++n;
        } else if (n + 1 < len && text[n + 1] == '{') {
            close = '}';
            ++n;
        }
        // A name is made of letters, digits and underscores. In "100% sure" the blank ends it at
        // once, so the name is empty and the "%" is copied as text.
        size_t m = n + 1;
        while (m < len && (wxIsalnum(text[m]) || text[m] == '_'))
            ++m;
        const wxString name = text.Mid(n + 1, m - n - 1);

        wxString value;
        const bool found = !name.empty() && wxGetEnv(name, &value);
        if (found)
            result += value;
        else
            result += text.Mid(start, m - start);
        // The closing character goes with a variable that was found and is put back for one that
        // was not: with FOO unset, "%FOO%" gives "%FOO" above and the last "%" here.
        if (close != 0 && m < len && text[m] == close) {
            if (!found)
                result += close;
            ++m;
        }
        // `m` is the first character not yet handled; the loop's own ++n leads there.
        n = m - 1;
    }
    return result;
}

// The counterpart of velExpandEnvVars, used for each string the writer stores. "50%" is written as
// "50\%" and read back as "50%"; without the backslash a value such as "$HOME" would come back as
// the variable's content.
wxString velEscapeEnvVars(const wxString& text)
{
    wxString result;
    for (const wxUniChar c : text) {
        if (c == '%' || c == '$')
            result += '\\';
        result += c;
    }
    return result;
}

// ---- the INI file ----------------------------------------------------------

namespace {

// Reads like wxConvAuto (byte-order mark, else UTF-8, else Latin-1) but always
// writes UTF-8: wxFileConfig writes line by line without a mark, so writing
// UTF-16 would leave a file that no longer reads back.
class velCfgConv : public wxConvAuto {
public:
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override
    {
        return wxConvUTF8.FromWChar(dst, dstLen, src, srcLen);
    }
    // Must agree with FromWChar: the end of a UTF-8 text is one zero byte, whatever encoding was
    // found while reading.
    size_t GetMBNulLen() const override { return 1; }
    // The base's own Clone would give a plain wxConvAuto and lose the UTF-8 writing above. The new
    // object has no encoding settled yet and finds it from the text it is given.
    wxMBConv* Clone() const override { return new velCfgConv; }
};

// Resolves a relative path against the current directory; an absolute one keeps its place.
wxString AbsolutePath(const wxString& path)
{
    // wxFileConfig puts a relative local file into the home folder.
    wxFileName name(path);
    name.MakeAbsolute();
    return name.GetFullPath();
}

} // namespace

velFileConfig::velFileConfig(const wxString& fullPath)
    : wxFileConfig(wxEmptyString, wxEmptyString, AbsolutePath(fullPath), wxEmptyString,
                   wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS, velCfgConv())
{
    SetExpandEnvVars(false); // done in DoReadString, with %NAME% on every system
}

// Expands after the base class has read the raw text, so string reads through this class get
// variables already replaced, among them the numbers and flags that velCfgReader fetches as text.
// When the base finds no value, nothing is expanded.
bool velFileConfig::DoReadString(const wxString& key, wxString* value) const
{
    if (!wxFileConfig::DoReadString(key, value))
        return false;
    *value = velExpandEnvVars(*value);
    return true;
}

// ---- damaged files ---------------------------------------------------------

namespace {

// These follow wxFileConfig's own reading of a line: leading blanks are
// skipped, a backslash takes the next character as it is, a group name ends
// at the first "]" and a key at the first "=".

// The position of the "]" that ends the group name opened at `open`, or npos.
size_t GroupNameEnd(const wxString& line, size_t open)
{
    // In "[a\]b]" the backslash at 2 skips the "]" at 3, and the result is 5. A backslash as the
    // last character steps past the end and gives npos.
    for (size_t i = open + 1; i < line.length(); ++i) {
        if (line[i] == ']')
            return i;
        if (line[i] == '\\')
            ++i;
    }
    return wxString::npos;
}

wxString Unescape(const wxString& name)
{
    wxString result;
    for (size_t i = 0; i < name.length(); ++i) {
        // The ++i in the condition moves on to the escaped character, which is then copied below:
        // "a\]b" becomes "a]b".
        if (name[i] == '\\' && ++i == name.length())
            break; // a backslash at the end escapes nothing and goes
        result += name[i];
    }
    return result;
}

// Accepts an optional sign and decimal digits that fit an int. Empty text, a lone sign, blanks
// inside and "80x" are refused.
bool IsWholeNumber(const wxString& text)
{
    size_t digits = text.StartsWith("+") || text.StartsWith("-") ? 1 : 0;
    if (digits == text.length())
        return false;
    for (size_t i = digits; i < text.length(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    // Digits alone do not bound the size: 2147483648 passes the loop but is above INT_MAX and is
    // refused here. ToLongLong itself fails on still longer numbers.
    long long value = 0;
    return text.ToLongLong(&value) && value >= INT_MIN && value <= INT_MAX;
}

velCfgDamage Damage(size_t index, velCfgDamage::Kind kind, const wxString& text, const wxString& reason)
{
    velCfgDamage damage;
    // Callers count lines from 0, messages and the repair from 1.
    damage.line = static_cast<int>(index) + 1;
    damage.kind = kind;
    damage.text = text;
    damage.reason = reason;
    return damage;
}

} // namespace

// Goes through the lines once and reports at most one damage per line, in rising order of line.
// FindDynamicDamage relies on this when it looks at the last entry, and GetFirstDamage when it
// takes the front.
std::vector<velCfgDamage> velFindCfgDamage(const wxArrayString& lines, const wxArrayString& numberKeys)
{
    std::vector<velCfgDamage> found;
    wxString group; // the current group's path; "" for the root
    for (size_t n = 0; n < lines.size(); ++n) {
        const wxString& line = lines[n];
        size_t start = 0;
        while (start < line.length() && wxIsspace(line[start]))
            ++start;
        if (start == line.length() || line[start] == ';' || line[start] == '#')
            continue;

        if (line[start] == '[') {
            const size_t end = GroupNameEnd(line, start);
            if (end == wxString::npos) {
                // `group` stays the earlier one here, so the settings below such a header are
                // checked under the group before it.
                found.push_back(
                    Damage(n, velCfgDamage::SKIPPED, line, "The group name has no closing \"]\"."));
                continue;
            }
            // The leading slash makes the path match the number keys: "[services]" gives
            // "/services", and with its key "/services/apachePort".
            group = "/" + Unescape(line.Mid(start + 1, end - start - 1));
            // Looks at what follows the "]" up to a comment: "[a] ; note" is accepted, "[a] x" is
            // reported once and the group still counts as opened.
            for (size_t i = end + 1; i < line.length() && line[i] != ';' && line[i] != '#'; ++i) {
                if (line[i] != ' ' && line[i] != '\t') {
                    found.push_back(Damage(n, velCfgDamage::TEXT_AFTER_GROUP, line,
                                           "Only a comment may follow the group name."));
                    break;
                }
            }
            continue;
        }

        size_t end = start;
        // An escaped character is stepped over together with its backslash, so "a\=b=1" has the
        // key "a=b". A backslash at the end carries `end` one past the length, which is why the
        // test below is >= and not ==.
        while (end < line.length() && line[end] != '=')
            end += line[end] == '\\' ? 2 : 1;
        if (end >= line.length()) {
            found.push_back(
                Damage(n, velCfgDamage::SKIPPED, line, "This is no setting: a setting reads name=value."));
            continue;
        }
        // Unescaped before trimming, and trimmed only at the right, since the leading blanks were
        // already skipped.
        wxString key = Unescape(line.Mid(start, end - start));
        key.Trim(true);
        if (key.empty()) {
            found.push_back(Damage(n, velCfgDamage::SKIPPED, line, "The name before \"=\" is missing."));
            continue;
        }
        wxString value = line.Mid(end + 1);
        value.Trim(true).Trim(false);
        // An empty number is no damage: the reader then keeps the member's default. A key outside
        // the number list may hold any text.
        if (!value.empty() && numberKeys.Index(group + "/" + key) != wxNOT_FOUND && !IsWholeNumber(value)) {
            found.push_back(Damage(n, velCfgDamage::NOT_A_NUMBER, line,
                                   wxString::Format("The value of %s is no whole number.", key)));
        }
    }
    return found;
}

// Writes back what wxFileConfig can use. Lines with a bad number or a cut end are still readable
// settings and stay, a header loses only the text behind it, and skipped lines are left out. Each
// line written ends with a line feed, so a cut last line is closed as well.
wxString velRepairCfgText(const wxArrayString& lines, const std::vector<velCfgDamage>& damage)
{
    // Indexed by the 1-based line number, hence one place more than there are lines; place 0 stays
    // unused. The pointers refer to `damage`, which outlives them here.
    std::vector<const velCfgDamage*> byLine(lines.size() + 1, nullptr);
    for (const velCfgDamage& d : damage) {
        // An entry whose number lies outside these lines is ignored instead of writing beyond the
        // vector.
        if (d.line >= 1 && static_cast<size_t>(d.line) <= lines.size())
            byLine[static_cast<size_t>(d.line)] = &d;
    }
    wxString text;
    for (size_t n = 0; n < lines.size(); ++n) {
        const velCfgDamage* d = byLine[n + 1];
        if (!d || d->kind == velCfgDamage::NOT_A_NUMBER || d->kind == velCfgDamage::CUT_OFF) {
            text << lines[n] << "\n";
        } else if (d->kind == velCfgDamage::TEXT_AFTER_GROUP) {
            // Only blanks can stand before the header's own bracket, so the first "[" is the right
            // one. "[sites] x" becomes "[sites]".
            const size_t open = lines[n].find('[');
            text << lines[n].Left(GroupNameEnd(lines[n], open) + 1) << "\n";
        }
        // A skipped line goes.
    }
    return text;
}

namespace {

// The group a header line opens, as wxFileConfig names it, also when the
// line lost its "]" (then the rest of the line); false for other lines.
bool GroupOfLine(const wxString& line, wxString& group)
{
    size_t start = 0;
    while (start < line.length() && wxIsspace(line[start]))
        ++start;
    if (start == line.length() || line[start] != '[')
        return false;
    const size_t end = GroupNameEnd(line, start);
    // Without a "]" there is no telling where the name ends, so the whole rest is taken, with
    // blanks trimmed below. "[sites/m_sites/3" thus still opens record 3.
    group = end == wxString::npos ? line.Mid(start + 1) : Unescape(line.Mid(start + 1, end - start - 1));
    group.Trim(true).Trim(false);
    // "[/sites/m_sites/0]" and "[sites/m_sites/0]" name the same group; the slash goes so that one
    // comparison serves both.
    if (group.StartsWith("/"))
        group.Remove(0, 1);
    return true;
}

// True for "sites/m_sites/12", false for "sites/m_sites/" and for a deeper group such as
// "sites/m_sites/1/x". The prefix comes from the names in velCfgBlockDynamic and
// velCfgBlockDynamicSites and must change with them.
bool IsSiteRecordGroup(const wxString& group)
{
    wxString index;
    if (!group.StartsWith("sites/m_sites/", &index) || index.empty())
        return false;
    for (wxUniChar c : index) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

// Collects site records straight from the lines, so that a header without its "]" or a gap in the
// numbering does not lose the records behind it. A record gets its fields from the lines between
// its header and the next one. `cutLine` is the 1-based line the file breaks off in, or 0.
velCfgSiteRecovery velRecoverSiteRecords(const wxArrayString& lines, int cutLine)
{
    struct Record {
        velSiteInfo site;
        bool hostCut = false;
        wxArrayString seen; // keys already read: the first one counts, as in the panel's own files
    };
    std::vector<Record> records;
    bool inRecord = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        wxString group;
        // Each header ends the record before it, whether or not it opens a new one. Two headers
        // with the same number give two records, which the host check at the end sorts out.
        if (GroupOfLine(lines[n], group)) {
            inRecord = IsSiteRecordGroup(group);
            if (inRecord)
                records.emplace_back();
            continue;
        }
        if (!inRecord)
            continue;
        const size_t eq = lines[n].find('=');
        if (eq == wxString::npos)
            continue;
        wxString key = Unescape(lines[n].Left(eq));
        key.Trim(true).Trim(false);
        wxString value = lines[n].Mid(eq + 1);
        value.Trim(true).Trim(false);
        Record& record = records.back();
        // A second line for the same key must not replace the first value.
        if (key.empty() || record.seen.Index(key) != wxNOT_FOUND)
            continue;
        record.seen.Add(key);
        velSiteInfo& site = record.site;
        // Points at the member the key belongs to; null for a key that is not one of the five,
        // whose line is then passed over.
        wxString* field = key == "host"            ? &site.host
                          : key == "dbName"        ? &site.dbName
                          : key == "drupalSiteDir" ? &site.drupalSiteDir
                          : key == "urlPath"       ? &site.urlPath
                          : key == "codebasePath"  ? &site.codebasePath
                                                   : nullptr;
        if (!field)
            continue;
        *field = velExpandEnvVars(value);
        // A host in the cut line may have lost its end: "shop.example" could stand there as
        // "shop.ex". Such a record is not used; a cut in another field does not drop the record.
        if (field == &site.host && static_cast<int>(n) + 1 == cutLine)
            record.hostCut = true;
    }

    velCfgSiteRecovery recovery;
    // Counts all records begun, so that `held` equals `unreadable` plus the size of `sites`: three
    // records of which one has no host give 3, 1 and 2.
    recovery.held = static_cast<int>(records.size());
    wxArrayString hosts;
    for (const Record& record : records) {
        // The host identifies a site, so a record without one, with a cut one or with one already
        // taken is left out and counted. Of two records with the same host the earlier wins.
        if (record.site.host.empty() || record.hostCut || hosts.Index(record.site.host) != wxNOT_FOUND) {
            ++recovery.unreadable;
            continue;
        }
        hosts.Add(record.site.host);
        recovery.sites.push_back(record.site);
    }
    return recovery;
}

// ---- ports of the stack ---------------------------------------------------------

bool velReadPortFromFile(const wxString& path, const wxString& pattern, int& port)
{
    wxString text;
    try {
        // Latin-1 gives a character for each byte, so a stray byte in a comment of the file cannot
        // make the decoding fail.
        text = CCUtil::GetFileContents(path, wxConvISO8859_1);
    } catch (const CCExceptionBase&) {
        return false;
    }
    wxRegEx re;
    {
        wxLogNull quiet; // the answer says it
        // With wxRE_NEWLINE, "^" and "$" match at each line, so a pattern can ask for a setting
        // that stands at the start of its line.
        if (!re.Compile(pattern, wxRE_ADVANCED | wxRE_NEWLINE))
            return false;
    }
    long value = 0;
    // The match count includes the whole match, so at least 2 is needed for a first group. The
    // first match in the text decides. `port` is left untouched unless a number from 1 to 65535
    // was found, so the caller's value survives a failure.
    if (!re.Matches(text) || re.GetMatchCount() < 2 || !re.GetMatch(text, 1).ToLong(&value) || value < 1 ||
        value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

// ---- reader and writer -----------------------------------------------------

wxString velCfgWalker::GetName() const
{
    // The innermost list names the member that comes next; with no list the name is empty.
    return m_lists.empty() ? wxString() : m_lists.top()->GetName();
}

void velCfgWalker::Advance()
{
    if (!m_lists.empty())
        m_lists.top()->Next();
}

namespace {

// One block: its group under the current one, its members by its own names.
template <class Walker, class Block> void WalkBlock(Walker& walker, Block& block);

// The order of these calls must be that of the names in velCfgBlockCommon::MemberNames: the walker
// pairs the nth call with the nth name. Swapping two lines here alone would store one setting
// under the other's key. The same holds for the Members functions below.
template <class W> void Members(W& w, velCfgBlockCommon& b)
{
    w.Member(b.drupalDir);
    w.Member(b.drupalLogsUrl);
    w.Member(b.phpmyadminDir);
    w.Member(b.installDir);
    w.Member(b.siteDir);
    w.Member(b.vdVer);
    w.Member(b.hostsFile);
    w.Member(b.privateHosts);
}

template <class W> void Members(W& w, velCfgBlockHelp& b)
{
    w.Member(b.settingsStartup);
    w.Member(b.settingsPorts);
    w.Member(b.settingsLogs);
    w.Member(b.settingsConfigs);
    w.Member(b.settingsSites);
    w.Member(b.mainPage);
    w.Member(b.editSite);
    w.Member(b.importSite);
}

template <class W> void Members(W& w, velCfgBlockApache& b)
{
    w.Member(b.name);
    w.Member(b.executablePath);
    w.Member(b.configPath);
    w.Member(b.configVhostsPath);
    w.Member(b.versionParam);
    w.Member(b.versionRegex);
    w.Member(b.winServiceName);
    w.Member(b.accessLogPath);
    w.Member(b.errLogPath);
    w.Member(b.osxServicePlistFile);
}

template <class W> void Members(W& w, velCfgBlockMysql& b)
{
    w.Member(b.name);
    w.Member(b.executablePath);
    w.Member(b.clientExecutablePath);
    w.Member(b.configPath);
    w.Member(b.versionParam);
    w.Member(b.versionRegex);
    w.Member(b.winServiceName);
    w.Member(b.errLogPath);
    w.Member(b.osxServicePlistFile);
    // For these five an absent key leaves the value the block already has, while a key that is
    // present but empty still overwrites it. The other strings become empty when their key is
    // absent.
    w.MemberKeepIfMissing(b.adminUser);
    w.MemberKeepIfMissing(b.adminPassword);
    w.MemberKeepIfMissing(b.siteDbUser);
    w.MemberKeepIfMissing(b.siteDbPassword);
    w.MemberKeepIfMissing(b.dumpExecutablePath);
}

template <class W> void Members(W& w, velCfgBlockSetupScript& b)
{
    w.Member(b.path);
}

template <class W> void Members(W& w, velCfgBlockPhp& b)
{
    w.Member(b.executablePath);
    w.Member(b.configPath);
}

template <class W> void Members(W& w, velCfgBlockPhpMyAdmin& b)
{
    w.Member(b.configPath);
}

// Members that are blocks take their name from the list too, but use it as a group and bring a
// list of their own.
template <class W> void Members(W& w, velCfgBlockStatic& b)
{
    WalkBlock(w, b.common);
    WalkBlock(w, b.help);
    WalkBlock(w, b.apache);
    WalkBlock(w, b.mysql);
    WalkBlock(w, b.setupScript);
    WalkBlock(w, b.php);
    WalkBlock(w, b.phpMyAdmin);
}

template <class W> void Members(W& w, velCfgBlockStartup& b)
{
    w.Member(b.startStackOnPanelStart);
    w.Member(b.stopStackOnPanelQuit);
    w.Member(b.openSiteOnStartup);
}

template <class W> void Members(W& w, velCfgBlockServices& b)
{
    w.Member(b.apachePort);
    w.Member(b.mysqlPort);
}

template <class W> void Members(W& w, velCfgBlockDlgDirs& b)
{
    w.Member(b.selImportedSiteCodebase);
    w.Member(b.selImportedSiteDbDump);
}

template <class W> void Members(W& w, velCfgBlockDynamicSites& b)
{
    // Handled by the overloads for velSiteList, which give each record a numbered group.
    w.Member(b.m_sites);
    w.Member(b.latestCreated);
    w.Member(b.current);
}

template <class W> void Members(W& w, velCfgBlockDynamic& b)
{
    WalkBlock(w, b.startup);
    WalkBlock(w, b.services);
    WalkBlock(w, b.dlgDirs);
    WalkBlock(w, b.sites);
}

// Serves each record of the list. velRecoverSiteRecords matches these five keys by hand, so a new
// field must be added there, in SameSite and in RecordKey as well.
template <class W> void Members(W& w, velSiteInfo& b)
{
    w.Member(b.host);
    w.Member(b.dbName);
    w.Member(b.drupalSiteDir);
    w.Member(b.urlPath);
    w.Member(b.codebasePath);
}

template <class Walker, class Block> void WalkBlock(Walker& walker, Block& block)
{
    // The name is fetched and the list moved on while the outer list is still on top; after Push,
    // both calls would act on the block's own names.
    const wxString group = walker.GetName();
    walker.Advance();
    walker.Ini().SetPath(group);
    velCfgMemberNameList names(Block::MemberNames());
    walker.Push(&names);
    Members(walker, block);
    // The walker holds a pointer to the local `names`, so it must be taken off before the function
    // returns. The path then goes one level up, which balances the SetPath above and lets the next
    // block start from the same group.
    walker.Pop();
    walker.Ini().SetPath("..");
}

// The static or dynamic part: its blocks are the groups under the root.
template <class Walker, class Part> void WalkTop(Walker& walker, Part& part)
{
    // Starts from the root whatever group was current before, since the blocks use relative group
    // names.
    walker.Ini().SetPath("/");
    velCfgMemberNameList names(Part::MemberNames());
    walker.Push(&names);
    Members(walker, part);
    walker.Pop();
}

// The number at the start of the text, as the C library reads it; values
// beyond int are clamped.
int LeadingInt(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    // "80x" gives 80 and text without leading digits gives 0. The limits below matter where long
    // is wider than int; strtol itself stops at the limits of long.
    const long value = std::strtol(bytes.data(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Walks a part like the reader and writer, collecting the full key paths of
// its int members ("/services/apachePort") instead of reading or writing.
class velCfgNumberKeys : public velCfgWalker {
public:
    using velCfgWalker::velCfgWalker;
    // Members that hold no int are still stepped over: without Advance the names would fall behind
    // and the next int would get a wrong key.
    void Member(wxString&) { Advance(); }
    void MemberKeepIfMissing(wxString&) { Advance(); }
    void Member(bool&) { Advance(); }
    void Member(int&)
    {
        // GetPath gives the group WalkBlock has entered, so under "/services" the result is
        // "/services/apachePort", the form velFindCfgDamage compares with.
        m_keys.Add(Ini().GetPath() + "/" + GetName());
        Advance();
    }
    void Member(std::atomic<int>&)
    {
        // The overload above needs only the member's name, not its value.
        int unused = 0;
        Member(unused);
    }
    void Member(velSiteList&) { Advance(); } // site records hold strings only

    wxArrayString m_keys;
};

} // namespace

// A missing key gives an empty string and replaces what the member held.
void velCfgReader::Member(wxString& value)
{
    const wxString key = GetName();
    Advance();
    value = Ini().Read(key, wxString());
}

void velCfgReader::MemberKeepIfMissing(wxString& value)
{
    const wxString key = GetName();
    Advance();
    wxString read;
    // The separate variable and the result of Read tell a missing key from an empty value, which
    // the plain Member cannot do.
    if (Ini().Read(key, &read))
        value = read;
}

void velCfgReader::Member(bool& value)
{
    const wxString key = GetName();
    Advance();
    const wxString read = Ini().Read(key, wxString());
    // Missing or empty keeps the default. Of the rest only "1" means true; "true" or "yes" reads
    // as false.
    if (!read.empty())
        value = read == "1";
}

void velCfgReader::Member(int& value)
{
    const wxString key = GetName();
    Advance();
    const wxString read = Ini().Read(key, wxString());
    // Missing or empty keeps the default. Text that is no number still gives a value here, which
    // is why damage and missing ports are found separately, by IsWholeNumber.
    if (!read.empty())
        value = LeadingInt(read);
}

// Reads into a plain int and stores once, so another thread sees the old or the new number and
// nothing between.
void velCfgReader::Member(std::atomic<int>& value)
{
    int read = value;
    Member(read);
    value = read;
}

// Replaces the list by the numbered groups under the member's group. Reading ends at the first
// missing number, so after a gap the later records are not read; velRecoverSiteRecords does not
// depend on the numbers.
void velCfgReader::Member(velSiteList& list)
{
    const wxString group = GetName();
    Advance();
    Ini().SetPath(group);
    velCfgArrayMemberNameList indexes;
    Push(&indexes);
    list.clear();
    // GetName asks the index list on top of the stack, and WalkBlock moves it on, which is what
    // brings the loop to the next record.
    while (Ini().HasGroup(GetName()) || Ini().HasEntry(GetName())) {
        velSiteInfo site;
        WalkBlock(*this, site);
        list.push_back(site);
    }
    Pop();
    Ini().SetPath("..");
}

void velCfgWriter::Member(const wxString& value)
{
    const wxString key = GetName();
    Advance();
    // Escaped so that velFileConfig gives back the same text instead of expanding a "%" or "$" in
    // it.
    Ini().Write(key, velEscapeEnvVars(value));
}

void velCfgWriter::Member(bool value)
{
    const wxString key = GetName();
    Advance();
    // "1" is the one text the reader takes as true.
    Ini().Write(key, wxString(value ? "1" : "0"));
}

void velCfgWriter::Member(int value)
{
    const wxString key = GetName();
    Advance();
    Ini().Write(key, wxString::Format("%d", value));
}

void velCfgWriter::Member(const velSiteList& list)
{
    const wxString group = GetName();
    Advance();
    // Old records must go first: with three in the file and two in memory, the third group would
    // otherwise stay and return as a site at the next reading.
    Ini().DeleteGroup(group);
    Ini().SetPath(group);
    velCfgArrayMemberNameList indexes;
    Push(&indexes);
    // Copied because WalkBlock takes a block it may change, while the list is const; the writer
    // only reads from the copy.
    for (velSiteInfo site : list)
        WalkBlock(*this, site);
    Pop();
    Ini().SetPath("..");
}

// ---- member-name texts -----------------------------------------------------

const wxChar* velCfgBlockCommon::MemberNames()
{
    return wxS("drupalDir | drupalLogsUrl | phpmyadminDir | installDir | siteDir | vdVer | hostsFile | "
               "privateHosts");
}

const wxChar* velCfgBlockHelp::MemberNames()
{
    return wxS("settingsStartup | settingsPorts | settingsLogs | settingsConfigs | settingsSites | "
               "mainPage | editSite | importSite");
}

const wxChar* velCfgBlockApache::MemberNames()
{
    return wxS("name | executablePath | configPath | configVhostsPath | versionParam | versionRegex | "
               "winServiceName | accessLogPath | errLogPath | osxServicePlistFile");
}

// The names must follow the Members function for this block, also for the five at the end that
// keep their value when the key is absent.
const wxChar* velCfgBlockMysql::MemberNames()
{
    return wxS("name | executablePath | clientExecutablePath | configPath | versionParam | versionRegex | "
               "winServiceName | errLogPath | osxServicePlistFile | adminUser | adminPassword | "
               "siteDbUser | siteDbPassword | dumpExecutablePath");
}

const wxChar* velCfgBlockSetupScript::MemberNames()
{
    return wxS("path");
}

const wxChar* velCfgBlockPhp::MemberNames()
{
    return wxS("executablePath | configPath");
}

const wxChar* velCfgBlockPhpMyAdmin::MemberNames()
{
    return wxS("configPath");
}

const wxChar* velCfgBlockStatic::MemberNames()
{
    return wxS("common | help | apache | mysql | setupScript | php | phpMyAdmin");
}

const wxChar* velCfgBlockStartup::MemberNames()
{
    return wxS("startStackOnPanelStart | stopStackOnPanelQuit | openSiteOnStartup");
}

// velConfig::Load asks for "/services/apachePort" and "/services/mysqlPort" by their full text, so
// a name changed here must be changed there.
const wxChar* velCfgBlockServices::MemberNames()
{
    return wxS("apachePort | mysqlPort");
}

const wxChar* velCfgBlockDlgDirs::MemberNames()
{
    return wxS("selImportedSiteCodebase | selImportedSiteDbDump");
}

// "m_sites" is also part of the group prefix IsSiteRecordGroup looks for.
const wxChar* velCfgBlockDynamicSites::MemberNames()
{
    return wxS("m_sites | latestCreated | current");
}

const wxChar* velCfgBlockDynamic::MemberNames()
{
    return wxS("startup | services | dlgDirs | sites");
}

// ---- the sites block -------------------------------------------------------

velSiteInfo velCfgBlockDynamicSites::GetSite(int index) const
{
    // The index is a place in the list, not a lasting identity: SetSite puts a record at the end
    // and RemoveSite moves the later ones up. The caller gets a copy.
    wxASSERT_MSG(index >= 0 && index < GetSiteCount(), "index >= 0 && index < GetSiteCount()");
    return m_sites.at(static_cast<size_t>(index));
}

bool velCfgBlockDynamicSites::HasSite(const wxString& host) const
{
    return m_sites.Find(host) != velSiteList::npos;
}

// Throws for a host that is not in the list; HasSite tells beforehand. The result is a copy, so
// changing it has no effect until SetSite.
velSiteInfo velCfgBlockDynamicSites::GetSiteByHost(const wxString& host) const
{
    const size_t found = m_sites.Find(host);
    if (found == velSiteList::npos)
        CC_THROW(CCException, "velCfgBlockDynamicSites::GetSiteByHost",
                 wxString::Format("Site with host '%s' not found", host));
    return m_sites[found];
}

void velCfgBlockDynamicSites::SetSite(const velSiteInfo& site)
{
    const velSiteInfo copy = site; // `site` may be one of our own records
    // Replacing is removing and appending, so a changed site moves to the end of the list. For a
    // new host the removal does nothing.
    RemoveSite(copy.host);
    m_sites.push_back(copy);
}

// An unknown host is no error. Of several records with the same host the first goes.
void velCfgBlockDynamicSites::RemoveSite(const wxString& host)
{
    const size_t found = m_sites.Find(host);
    if (found != velSiteList::npos)
        m_sites.erase(found);
}

// ---- the site list -----------------------------------------------------------

void velSiteList::clear()
{
    // The records and the index by host must change together, or Find would return places that no
    // longer exist.
    m_records.clear();
    m_firstByHost.clear();
}

// Keeps m_firstByHost in step: it maps a host to the place of its first record. Changing the host
// of a stored record in place would leave the index wrong until Reindex runs.
void velSiteList::push_back(const velSiteInfo& site)
{
    m_records.push_back(site);
    // An earlier record with the same host stays the one found.
    m_firstByHost.emplace(site.host, m_records.size() - 1);
}

void velSiteList::erase(size_t index)
{
    // `index` must be a valid place; it is not checked here.
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(index));
    // Every later record moved up one place, and a duplicate of the erased
    // host may now be the first: one pass like the shift itself.
    Reindex();
}

// Gives the place of the first record with this host, or npos, without going through the records.
size_t velSiteList::Find(const wxString& host) const
{
    const auto found = m_firstByHost.find(host);
    return found == m_firstByHost.end() ? npos : found->second;
}

void velSiteList::Reindex()
{
    m_firstByHost.clear();
    m_firstByHost.reserve(m_records.size());
    // In rising order, since emplace does not replace an entry: the first record of a host is the
    // one that stays in the index.
    for (size_t i = 0; i < m_records.size(); ++i)
        m_firstByHost.emplace(m_records[i].host, i);
}

// ---- saving and loading ----------------------------------------------------

namespace {

// The file's lines as wxFileConfig reads them; false when it cannot be read.
bool ReadLines(const wxString& path, wxArrayString& lines)
{
    lines.clear();
    wxLogNull quiet; // a missing file is no damage
    wxTextFile file;
    // Uses the same converter as velFileConfig, so that damage is judged on the text the settings
    // were read from.
    if (!wxFileName::FileExists(path) || !file.Open(path, velCfgConv()))
        return false;
    for (size_t n = 0; n < file.GetLineCount(); ++n)
        lines.Add(file.GetLine(n));
    return true;
}

// Fetches the file unchanged, for the copy of a damaged file and for the test of its last byte. A
// short read counts as failure, and `bytes` must not be used then.
bool ReadBytes(const wxString& path, std::string& bytes)
{
    wxFile file;
    if (!file.Open(path))
        return false;
    const wxFileOffset length = file.Length();
    if (length < 0)
        return false;
    bytes.resize(static_cast<size_t>(length));
    // An empty file succeeds without a read, so no address into an empty string is needed.
    return length == 0 || file.Read(&bytes[0], bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Derives the number keys from the Members functions themselves, so an int added to a dynamic
// block is checked for damage without a second list. The walk runs on an empty configuration in
// memory and touches no file.
wxArrayString DynamicNumberKeys()
{
    wxStringInputStream empty(wxEmptyString);
    wxFileConfig ini(empty);
    velCfgNumberKeys collector(ini);
    velCfgBlockDynamic part;
    WalkTop(collector, part);
    return collector.m_keys;
}

wxString FreeCopyPath(const wxString& path)
{
    wxString copy = path + ".damaged";
    // Earlier copies are not overwritten: beside "dynamic.ini.damaged" the next one is
    // "dynamic.ini.damaged.2", then "dynamic.ini.damaged.3".
    for (int n = 2; wxFileName::Exists(copy); ++n)
        copy = wxString::Format("%s.damaged.%d", path, n);
    return copy;
}

} // namespace

namespace {

// The 1-based line a file that does not end with a line feed ends inside
// (the panel ends every line it writes), 0 when the file is whole.
int CutLine(const wxArrayString& lines, const std::string& bytes)
{
    if (bytes.empty() || lines.empty())
        return 0;
    // Decoded as the lines were: in UTF-16 the last byte of "\n" is a zero.
    const wxString text(bytes.data(), velCfgConv(), bytes.size());
    // The line the file ends inside is the last one: 12 lines without a final line feed give 12.
    // Bytes that decode to nothing give 0.
    return text.empty() || text.EndsWith("\n") ? 0 : static_cast<int>(lines.size());
}

// The damage of a dynamic.ini: velFindCfgDamage, and the cut at its end.
std::vector<velCfgDamage> FindDynamicDamage(const wxArrayString& lines, const std::string& bytes)
{
    std::vector<velCfgDamage> damage = velFindCfgDamage(lines, DynamicNumberKeys());
    const int cut = CutLine(lines, bytes);
    // Keeps to one entry per line: when the last line is already reported, the cut is not added,
    // and CheckForDamage remembers it in m_cutLine instead.
    if (cut != 0 && (damage.empty() || damage.back().line != cut))
        damage.push_back(Damage(static_cast<size_t>(cut) - 1, velCfgDamage::CUT_OFF, lines.Last(),
                                "The file ends inside this line: it was cut off, and whatever followed is "
                                "lost."));
    return damage;
}

} // namespace

// Needs m_filePath, which Load sets just before. It looks at the raw lines because the values read
// through velFileConfig do not show which lines were dropped.
void velCfgBlockDynamic::CheckForDamage()
{
    m_lines.clear();
    m_damage.clear();
    m_recovery = velCfgSiteRecovery();
    std::string bytes;
    m_cutLine = 0;
    // A file that cannot be read gives no damage entries, so nothing is recovered and no copy is
    // planned.
    if (ReadLines(m_filePath, m_lines) && ReadBytes(m_filePath, bytes)) {
        m_damage = FindDynamicDamage(m_lines, bytes);
        m_cutLine = CutLine(m_lines, bytes);
    }
    // Only chooses the name, so that DescribeDamage can tell it; KeepDamagedFile writes the copy
    // at the next save.
    m_damagedCopyPath = m_damage.empty() ? wxString() : FreeCopyPath(m_filePath);
}

// Replaces the list the normal reading gave by the records found in the raw lines. It works on
// what CheckForDamage left in m_lines and m_cutLine, and does nothing for a file without damage.
void velCfgBlockDynamic::RecoverSites(const wxString& defaultDbName)
{
    if (m_damage.empty())
        return;
    m_recovery = velRecoverSiteRecords(m_lines, m_cutLine);
    velSiteList sites;
    m_defaultSiteFromStack = false;
    const bool hasDefault =
        std::any_of(m_recovery.sites.begin(), m_recovery.sites.end(),
                    [](const velSiteInfo& site) { return site.host == velDEFAULT_SITE_HOST; });
    if (!hasDefault) {
        // Every other part expects the default site; the stack knows it.
        velSiteInfo site;
        // Put in before the recovered records, so a replaced default site stands first. An empty
        // `defaultDbName` leaves its database name empty.
        site.host = velDEFAULT_SITE_HOST;
        site.dbName = defaultDbName;
        site.drupalSiteDir = "default";
        sites.push_back(site);
        m_defaultSiteFromStack = true;
    }
    for (const velSiteInfo& site : m_recovery.sites)
        sites.push_back(site);
    // The local `sites` hides the member of the same name, hence this->.
    this->sites.m_sites = sites;
}

velCfgDamage velCfgBlockDynamic::GetFirstDamage() const
{
    return m_damage.empty() ? velCfgDamage() : m_damage.front();
}

// Depends on what loading has left behind, so it gives the full account only after RecoverSites
// has run and Load has set m_portsFromStack. Once KeepDamagedFile has cleared the damage, the text
// is empty.
wxString velCfgBlockDynamic::DescribeDamage() const
{
    if (m_damage.empty())
        return wxString();
    const velCfgDamage& first = m_damage.front();
    wxString line = first.text;
    // A line of 81 characters or more is cut to 77 and "...", 80 in all; one of exactly 80 stays
    // whole.
    if (line.length() > 80)
        line = line.Left(77) + "...";
    wxString more;
    if (m_damage.size() == 2)
        more = " One more line after it cannot be used either.";
    else if (m_damage.size() > 2)
        more = wxString::Format(" %zu more lines after it cannot be used either.", m_damage.size() - 1);
    // The cut is told once: with its line number when it is not in the first damaged line, as
    // "this line" when it is, and not at all when the first damage is the cut, whose reason
    // already says so.
    if (m_cutLine != 0 && m_cutLine != first.line)
        more << wxString::Format(
            " The file ends inside line %d: it was cut off, and whatever followed is lost.", m_cutLine);
    else if (m_cutLine != 0 && first.kind != velCfgDamage::CUT_OFF)
        more << " The file ends inside this line: it was cut off, and whatever followed is lost.";

    wxString sitesText;
    if (m_recovery.unreadable > 0)
        sitesText << wxString::Format("%d of its %d site records could not be read; the copy below still "
                                      "holds them. ",
                                      m_recovery.unreadable, m_recovery.held);
    else if (m_recovery.held > 0)
        sitesText << wxString::Format("All %d site records were read. ", m_recovery.held);
    else
        sitesText << "No site record could be read from it; the copy below holds what is left. ";
    if (m_defaultSiteFromStack)
        sitesText << "The default site was taken from the stack. ";
    if (!m_portsFromStack.empty())
        sitesText << "The ports were taken from the stack's configuration: " << m_portsFromStack << ". ";
    return wxString::Format("The panel's settings file is damaged:\n%s\n\n"
                            "Line %d: %s\n%s%s\n\n%s\n\n"
                            "The panel goes on with the settings it could read and defaults for the rest. "
                            "Before it saves its settings, it keeps the damaged file as:\n%s",
                            m_filePath, first.line, line, first.reason, more, sitesText.Trim(),
                            m_damagedCopyPath);
}

// Copies the damaged file and then repairs it in place. The result tells Save whether to skip
// merging: true when the file is damaged or cannot be read, false when it has been mended since
// loading, so its values count again.
bool velCfgBlockDynamic::KeepDamagedFile(const wxString& path)
{
    // Once per load, whatever happens here: the file is then saved as usual.
    m_damage.clear();

    // The file as it is now: the user may have mended or changed it since.
    wxArrayString lines;
    std::string bytes;
    if (!ReadLines(path, lines) || !ReadBytes(path, bytes)) {
        wxLogWarning("Cannot read the damaged settings file %s to keep a copy of it", path);
        return true;
    }
    const std::vector<velCfgDamage> damage = FindDynamicDamage(lines, bytes);
    if (damage.empty())
        return false;

    // The name chosen at load may have been taken in the meantime; then a free one is looked for,
    // so no existing file is overwritten.
    if (m_damagedCopyPath.empty() || wxFileName::Exists(m_damagedCopyPath))
        m_damagedCopyPath = FreeCopyPath(path);
    velFiles::FileError error;
    // The raw bytes are kept, not the decoded lines, so the copy equals the file. It must succeed
    // before the repair below, which drops lines that would then exist nowhere.
    if (!velFiles::ReplaceFileContents(m_damagedCopyPath, bytes.data(), bytes.size(), error)) {
        wxLogWarning("Cannot keep the damaged settings file as %s: %s. It is saved with its damaged lines "
                     "in place.",
                     m_damagedCopyPath, error.Text());
        return true;
    }
    // The copy gets the access rights of the file it was made from; a negative mode means they
    // could not be found out.
    const int mode = velFiles::GetFileMode(path);
    if (mode >= 0)
        velFiles::SetFileMode(m_damagedCopyPath, mode);
    wxLogWarning("The damaged settings file %s is kept as %s", path, m_damagedCopyPath);
    try {
        // Done before Save opens the file: the configuration it opens then starts from lines it
        // can read and keeps unknown settings among them.
        CCUtil::SetFileContents(path, velRepairCfgText(lines, damage), wxConvUTF8);
    } catch (const CCExceptionBase&) {
        // Logged by the exception; the damaged lines then stay in the file.
    }
    return true;
}

// ---- sharing the file with other programs ---------------------------------------

namespace {

// How long a save or reload waits for another program's: they hold the lock
// for one read and one write of a small file.
constexpr int LOCK_WAIT_MS = 10000;

bool SameSite(const velSiteInfo& a, const velSiteInfo& b)
{
    return a.host == b.host && a.dbName == b.dbName && a.drupalSiteDir == b.drupalSiteDir &&
           a.urlPath == b.urlPath && a.codebasePath == b.codebasePath;
}

// Compares by position, so the same records in another order count as a difference.
bool SameSites(const velCfgBlockDynamicSites& a, const velCfgBlockDynamicSites& b)
{
    if (a.latestCreated != b.latestCreated || a.current != b.current || a.m_sites.size() != b.m_sites.size())
        return false;
    for (size_t i = 0; i < a.m_sites.size(); ++i) {
        if (!SameSite(a.m_sites[i], b.m_sites[i]))
            return false;
    }
    return true;
}

// All five fields, in one text that no two different records share.
wxString RecordKey(const velSiteInfo& si)
{
    // The line feeds keep the fields apart: without them "ab" and "c" would give the same text as
    // "a" and "bc".
    return si.host + '\n' + si.dbName + '\n' + si.drupalSiteDir + '\n' + si.urlPath + '\n' + si.codebasePath;
}

// The value in memory wins if it differs from the base, else the file's value is taken. With base
// 80, 80 in memory and 8080 in the file the result is 8080; with 81 in memory it is 81.
template <class T> const T& Pick(const T& base, const T& mine, const T& theirs)
{
    return mine != base ? mine : theirs;
}

// Locks the file's lock file ("dynamic.ini.lock" beside it) for one read
// and write; a lock that cannot be had is logged, and the work goes on
// without it rather than losing the user's change.
void LockFor(velFiles::FileLock& lock, const wxString& path)
{
    wxString error;
    if (!lock.Lock(path + ".lock", LOCK_WAIT_MS, error))
        wxLogWarning("%s", wxString::Format("Settings are saved without the lock: %s", error));
}

} // namespace

// Reload uses it to tell whether anything changed. A new setting must be added here and in
// velMergeDynamic, or its changes go unnoticed or are lost in a merge.
bool velCfgDynamicValues::operator==(const velCfgDynamicValues& o) const
{
    return startup.startStackOnPanelStart == o.startup.startStackOnPanelStart &&
           startup.stopStackOnPanelQuit == o.startup.stopStackOnPanelQuit &&
           startup.openSiteOnStartup == o.startup.openSiteOnStartup &&
           services.apachePort == o.services.apachePort && services.mysqlPort == o.services.mysqlPort &&
           dlgDirs.selImportedSiteCodebase == o.dlgDirs.selImportedSiteCodebase &&
           dlgDirs.selImportedSiteDbDump == o.dlgDirs.selImportedSiteDbDump && SameSites(sites, o.sites);
}

velCfgDynamicValues velMergeDynamic(const velCfgDynamicValues& base, const velCfgDynamicValues& mine,
                                    const velCfgDynamicValues& theirs)
{
    velCfgDynamicValues merged;
    merged.startup.startStackOnPanelStart =
        Pick(base.startup.startStackOnPanelStart, mine.startup.startStackOnPanelStart,
             theirs.startup.startStackOnPanelStart);
    merged.startup.stopStackOnPanelQuit =
        Pick(base.startup.stopStackOnPanelQuit, mine.startup.stopStackOnPanelQuit,
             theirs.startup.stopStackOnPanelQuit);
    merged.startup.openSiteOnStartup = Pick(base.startup.openSiteOnStartup, mine.startup.openSiteOnStartup,
                                            theirs.startup.openSiteOnStartup);
    // load() makes temporaries and Pick returns a reference to one of them; it is valid because
    // the assignment ends within the same expression.
    merged.services.apachePort = Pick(base.services.apachePort.load(), mine.services.apachePort.load(),
                                      theirs.services.apachePort.load());
    merged.services.mysqlPort = Pick(base.services.mysqlPort.load(), mine.services.mysqlPort.load(),
                                     theirs.services.mysqlPort.load());
    merged.dlgDirs.selImportedSiteCodebase =
        Pick(base.dlgDirs.selImportedSiteCodebase, mine.dlgDirs.selImportedSiteCodebase,
             theirs.dlgDirs.selImportedSiteCodebase);
    merged.dlgDirs.selImportedSiteDbDump =
        Pick(base.dlgDirs.selImportedSiteDbDump, mine.dlgDirs.selImportedSiteDbDump,
             theirs.dlgDirs.selImportedSiteDbDump);
    merged.sites.latestCreated =
        Pick(base.sites.latestCreated, mine.sites.latestCreated, theirs.sites.latestCreated);
    merged.sites.current = Pick(base.sites.current, mine.sites.current, theirs.sites.current);

    // Starts from the file's list and applies this panel's changes. With A and B in the base, A
    // and C in memory, and A, B and D in the file, B is removed, D stays and C is appended: A, D,
    // C.
    merged.sites.m_sites = theirs.sites.m_sites;
    for (const velSiteInfo& old : base.sites.m_sites) {
        if (!mine.sites.HasSite(old.host))
            merged.sites.RemoveSite(old.host);
    }
    // A record as it was in the base is unchanged, also where a hand-edited
    // file holds one host twice.
    std::set<wxString> unchanged;
    for (const velSiteInfo& old : base.sites.m_sites)
        unchanged.insert(RecordKey(old));
    for (const velSiteInfo& site : mine.sites.m_sites) {
        // An unchanged record is not written over the file's state: if another program edited or
        // removed it, that stands. A record changed here replaces the file's version, or returns
        // if it was removed there.
        if (!unchanged.count(RecordKey(site)))
            merged.sites.SetSite(site);
    }
    return merged;
}

wxString velCfgBlockDynamic::GetFilePath() const
{
    // Before loading has set a path, the file in the application's own folder is used.
    return m_filePath.empty() ? CCUtil::GetAppFilePath("dynamic.ini") : m_filePath;
}

bool velCfgBlockDynamic::ReadValues(const wxString& path, velCfgDynamicValues& values)
{
    if (!wxFileName::FileExists(path))
        return false;
    // A fresh part starts from the defaults, so a missing number or flag reads as its default and
    // not as what the caller holds. `values` is changed only when the file exists.
    velCfgBlockDynamic part;
    {
        velFileConfig ini(path);
        ini.DisableAutoSave(); // only read
        velCfgReader reader(ini);
        WalkTop(reader, part);
    }
    // Takes only the settings; the path and the notes on damage belong to velCfgBlockDynamic and
    // stay behind.
    values = part;
    return true;
}

// Records what the file gave and its stamp. Later merges measure this panel's changes against that
// base, so values set before this call would not count as changes.
void velCfgBlockDynamic::MarkLoaded()
{
    m_base = *this;
    m_stamp = velFiles::GetFileStamp(GetFilePath());
}

bool velCfgBlockDynamic::Reload()
{
    const wxString path = GetFilePath();
    // A quick look without the lock, so that a call with nothing new costs little.
    if (velFiles::GetFileStamp(path) == m_stamp)
        return false;
    velFiles::FileLock lock;
    LockFor(lock, path);
    // Taken again under the lock and before reading: if a program without the lock writes in
    // between, the older stamp makes the next Reload read again.
    const velFiles::FileStamp stamp = velFiles::GetFileStamp(path);
    velCfgDynamicValues theirs;
    if (!ReadValues(path, theirs))
        return false;
    // Changes made here and not yet saved survive the reload, as the merge prefers them.
    const velCfgDynamicValues merged = velMergeDynamic(m_base, *this, theirs);
    const bool changed = merged != static_cast<const velCfgDynamicValues&>(*this);
    static_cast<velCfgDynamicValues&>(*this) = merged;
    // The base is the file's content, not the merged result; otherwise changes not yet saved would
    // look like the file's own and the next merge could drop them.
    m_base = theirs;
    m_stamp = stamp;
    return changed;
}

bool velCfgBlockDynamic::Save()
{
    // The lock covers reading, merging and writing together; taken later, another program's save
    // could fall between and be overwritten.
    const wxString path = GetFilePath();
    velFiles::FileLock lock;
    LockFor(lock, path);
    // A file still damaged gives no values to merge with: what the panel
    // read and recovered from it goes back whole.
    const bool damaged = !m_damage.empty() && KeepDamagedFile(path);
    // What another program saved since this one read the file stays.
    velCfgDynamicValues theirs;
    // The merge also goes into memory, so after a save this object holds the other program's
    // changes too.
    if (!damaged && ReadValues(path, theirs))
        static_cast<velCfgDynamicValues&>(*this) = velMergeDynamic(m_base, *this, theirs);
    // Opening reads the current content first, so what we do not know survives.
    velFileConfig ini(path);
    velCfgWriter writer(ini);
    WalkTop(writer, *this);
    if (!ini.Flush()) {
        // wxFileConfig has logged why; destroying it must not try (and log) again.
        ini.DisableAutoSave();
        // m_base and m_stamp stay as they were, so the next save still sees the unsaved changes as
        // this panel's own.
        return false;
    }
    // Memory and file agree now, and the new stamp keeps the next Reload from taking this write
    // for another program's.
    m_base = *this;
    m_stamp = velFiles::GetFileStamp(path);
    return true;
}

namespace {

velAutoPtr<velConfig> s_config;

// Throws when the file is missing, so that loading stops instead of going on with defaults alone.
wxString RequireFile(const wxString& folder, const wxString& name)
{
    const wxString path = wxFileName(folder, name).GetFullPath();
    if (!wxFileName::FileExists(path))
        CC_THROW(CCException, "velConfig::Inst", "Configuration file not found\n" + path);
    return path;
}

} // namespace

velConfig* velConfig::Inst()
{
    // Loads at the first use, from the folder that holds static.ini. If that throws, nothing stays
    // installed and the next call tries again.
    if (!s_config.Get())
        LoadFrom(wxFileName(CCUtil::GetAppFilePath("static.ini")).GetPath());
    return s_config.Get();
}

// Replaces the shared configuration, so a pointer obtained earlier from Inst no longer names the
// current one.
velConfig* velConfig::LoadFrom(const wxString& folder)
{
    // Installed before loading, so that code reached while loading finds it;
    // taken away again when loading fails, so that no half-read configuration
    // is ever handed out.
    s_config.Reset(new velConfig);
    try {
        s_config->Load(folder);
    } catch (...) {
        s_config.Reset();
        throw;
    }
    return s_config.Get();
}

namespace {

// Whether dynamic.ini gives the port `key` ("/services/apachePort"): a whole number.
bool GivesPort(wxConfigBase& ini, const wxString& key)
{
    wxString value;
    if (!ini.Read(key, &value))
        return false;
    value.Trim(true).Trim(false);
    return IsWholeNumber(value);
}

// The database of the default site, from the managed section of its
// settings.php; "" when it cannot be read.
wxString DefaultSiteDbName(const wxString& settingsPath)
{
    wxString text;
    try {
        text = CCUtil::GetFileContents(settingsPath, wxConvISO8859_1);
    } catch (const CCExceptionBase&) {
        return wxString();
    }
    // Finds the first entry such as 'database' => 'shop' and gives "shop". A name with a backslash
    // in it does not match, so no half-decoded name is returned.
    wxRegEx re("'database'[ \t]*=>[ \t]*'([^'\\\\]*)'", wxRE_ADVANCED);
    return re.IsValid() && re.Matches(text) ? re.GetMatch(text, 1) : wxString();
}

} // namespace

void velConfig::Load(const wxString& folder)
{
    m_folder = folder;
    // Must come before dynamic.ini: the folders and configuration paths used below are taken from
    // the static part.
    const wxString staticPath = RequireFile(folder, "static.ini");
    {
        velFileConfig ini(staticPath);
        velCfgReader reader(ini);
        WalkTop(reader, m_static);
    }
    const wxString dynamicPath = RequireFile(folder, "dynamic.ini");
    bool apachePortGiven, mysqlPortGiven;
    {
        velFileConfig ini(dynamicPath);
        velCfgReader reader(ini);
        WalkTop(reader, m_dynamic);
        // Asked while `ini` is still open, since the int in memory no longer shows whether it came
        // from the file or is the default.
        apachePortGiven = GivesPort(ini, "/services/apachePort");
        mysqlPortGiven = GivesPort(ini, "/services/mysqlPort");
    }
    // Set before the next two calls, which read the lines and the stamp of this file.
    m_dynamic.m_filePath = dynamicPath;
    m_dynamic.CheckForDamage();
    // The base of the next merge is what the file gives; what is recovered
    // or taken from the stack below is then this panel's own change, which
    // a save keeps.
    m_dynamic.MarkLoaded();
    if (m_dynamic.IsDamaged()) {
        const wxString codebase = ResolveSitePath(m_static.common.drupalDir);
        m_dynamic.RecoverSites(DefaultSiteDbName(codebase + "/sites/default/settings.php"));
    }

    // Where dynamic.ini cannot give a port, the stack's own configuration
    // does: the servers run on what their files say.
    wxString fromStack;
    int port = 0;
    // The conditions run from left to right, so the file is opened only when the port is missing
    // and a path is known. If no port is found there, the value from the reader stays.
    if (!apachePortGiven && !m_static.apache.configPath.empty() &&
        velReadPortFromFile(ResolveInstallPath(m_static.apache.configPath), velAPACHE_PORT_PATTERN, port)) {
        m_dynamic.services.apachePort = port;
        // Builds the text for the log and for DescribeDamage, for example "Apache 8080, MySQL
        // 3307".
        fromStack << (m_static.apache.name.empty() ? wxString("Apache") : m_static.apache.name) << " "
                  << port;
    }
    if (!mysqlPortGiven && !m_static.mysql.configPath.empty() &&
        velReadPortFromFile(ResolveInstallPath(m_static.mysql.configPath), velMYSQL_PORT_PATTERN, port)) {
        m_dynamic.services.mysqlPort = port;
        fromStack << (fromStack.empty() ? "" : ", ")
                  << (m_static.mysql.name.empty() ? wxString("MySQL") : m_static.mysql.name) << " " << port;
    }
    if (!fromStack.empty())
        wxLogMessage("Ports taken from the stack's configuration: %s", fromStack);
    m_dynamic.m_portsFromStack = fromStack;
}

void velConfig::ResetForTesting()
{
    // The next call of Inst loads from the files again.
    s_config.Reset();
}

namespace {

// An absolute path ignores `base`. A relative one is joined with exactly one slash between,
// whether or not `base` ends with one: "/opt/stack" and "etc/my.cnf" give "/opt/stack/etc/my.cnf".
// Without a base it stays relative.
wxString Resolve(const wxString& base, const wxString& path)
{
    wxFileName name(path);
    if (name.IsAbsolute())
        return name.GetFullPath();
    if (base.empty())
        return path;
    return base.EndsWith("/") ? base + path : base + "/" + path;
}

} // namespace

// Uses the installation folder from static.ini, so the static part must have been read; Load calls
// it only after that.
wxString velConfig::ResolveInstallPath(const wxString& path) const
{
    return Resolve(m_static.common.installDir, path);
}

// As above, but relative to the folder of the sites; Load finds the default site's codebase this
// way.
wxString velConfig::ResolveSitePath(const wxString& path) const
{
    return Resolve(m_static.common.siteDir, path);
}
