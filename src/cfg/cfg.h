// velConfig: the stack description (static.ini, read once) and the panel's
// state (dynamic.ini, changed in memory and written back by Save()), both
// beside the executable. Each block is a plain structure whose fields are
// named after their INI keys; its member-name text lists them in order, and
// velCfgReader / velCfgWriter walk the blocks by those names.
//
// Threads: the configuration is loaded on the GUI thread at start-up, and
// the dynamic part is changed, saved and reloaded on the GUI thread only.
// The static part never changes after loading; any thread may read it.
// Other threads read the dynamic part only where it says so: the two ports
// are atomic, for the service controller's thread reads them when a start
// fails; the open-site step of an import reads the site list while the GUI
// thread does no site work. Between programs, dynamic.ini is written under
// a file lock and merged (velCfgBlockDynamic).
#pragma once

#include "cfg/site_info.h"
#include "core/autoptr.h"
#include "platform/files.h"

#include <wx/arrstr.h>
#include <wx/fileconf.h>
#include <wx/string.h>

#include <atomic>
#include <stack>
#include <unordered_map>
#include <vector>

// ---- member-name lists -----------------------------------------------------

class velICfgMemberNameList {
public:
    virtual ~velICfgMemberNameList() = default;
    virtual wxString GetName() const = 0; // empty at the end
    virtual void Next() = 0;
};

// Names separated by blanks and "|"; a token starting with "(" is a comment
// up to and including the next ")".
class velCfgMemberNameList : public velICfgMemberNameList {
public:
    explicit velCfgMemberNameList(const wxString& text);
    wxString GetName() const override;
    void Next() override;

private:
    void SkipSeparators();
    wxString m_text;
    size_t m_pos = 0;
};

// "0", "1", "2", ... for the records of a list.
class velCfgArrayMemberNameList : public velICfgMemberNameList {
public:
    wxString GetName() const override;
    void Next() override { ++m_index; }

private:
    int m_index = 0;
};

// ---- environment variables in values ----------------------------------------

// Replaces %NAME%, $NAME, ${NAME} and $(NAME) by the variable's value when the
// variable exists; anything else stays as written. A backslash before "%" or
// "$" makes that sign literal and is dropped.
wxString velExpandEnvVars(const wxString& text);
// The inverse for values the panel writes: a backslash before every "%" and
// "$", so that velExpandEnvVars gives the text back unchanged.
wxString velEscapeEnvVars(const wxString& text);

// ---- the INI file ----------------------------------------------------------

// wxFileConfig on one local file: no escape processing, environment variables
// expanded on reading (velExpandEnvVars, also %NAME%). A byte-order mark is
// honoured on reading, other text is taken as UTF-8; writing is always UTF-8,
// so a file that came with a UTF-16 mark is rewritten readable.
// Destroying it writes the file back if anything changed; a failed write is
// logged by wxFileConfig, not thrown.
class velFileConfig : public wxFileConfig {
public:
    explicit velFileConfig(const wxString& fullPath);

protected:
    bool DoReadString(const wxString& key, wxString* value) const override;
};

// ---- damaged files ---------------------------------------------------------

// A line of an INI file that the panel cannot use as it stands.
struct velCfgDamage {
    enum Kind {
        SKIPPED,          // wxFileConfig ignores the whole line
        TEXT_AFTER_GROUP, // wxFileConfig reads the group and ignores the rest
        NOT_A_NUMBER,     // a number key whose value is no whole number
        CUT_OFF           // the file ends inside this line: it was cut off
    };
    int line = 0; // 1-based; 0: none
    Kind kind = SKIPPED;
    wxString text;   // the line as it stands in the file
    wxString reason; // what is wrong, in the user's words
};

// The lines of `lines` (an INI file's lines, as wxTextFile splits them) that
// the panel cannot use, in file order: a line without "=", or with nothing
// before it; a group name without "]", or with more than a comment after it;
// a value that is no whole number (optional sign and decimal digits that fit
// an int; blanks around them are fine) for one of `numberKeys`, full key
// paths such as "/services/apachePort". Blank lines, comments, empty values
// and groups and keys the panel does not know are sound.
std::vector<velCfgDamage> velFindCfgDamage(const wxArrayString& lines, const wxArrayString& numberKeys);

// The text of the file without the lines wxFileConfig could not read (a group
// header keeps its name and loses what followed it), so that it reads the
// same and is sound. Values that are no numbers stay: saving replaces them,
// and so does the line a cut ended.
wxString velRepairCfgText(const wxArrayString& lines, const std::vector<velCfgDamage>& damage);

// The site records of a damaged dynamic.ini, read from its lines as the
// panel wrote them rather than as wxFileConfig reads the damage: a record
// starts at a group sites/m_sites/<n>, also where its header lost its "]"
// (wxFileConfig would put its keys into the record before and lose every
// record after it), and holds the keys up to the next group.
struct velCfgSiteRecovery {
    std::vector<velSiteInfo> sites; // the records that can be read, in file order
    int held = 0;                   // the records the file holds
    int unreadable = 0;             // without a host, its host cut off, or a host named twice
};
// `cutLine` is the 1-based line the file ends inside, 0 when none.
velCfgSiteRecovery velRecoverSiteRecords(const wxArrayString& lines, int cutLine);

// ---- ports of the stack ---------------------------------------------------------

// The lines the stack's ports are read from; each pattern's first group is
// the port. A Listen line may name an address before the port ("Listen
// 127.0.0.1:8082", "Listen [::1]:8082"); the port is the number after its
// last colon.
constexpr const wxChar* velAPACHE_PORT_PATTERN = wxS("^\\s*Listen\\s+(?:\\S*:)?(\\d+)");
constexpr const wxChar* velMYSQL_PORT_PATTERN = wxS("^\\s*port\\s*=\\s*(\\d+)");

// The first group of the first match of `pattern` (advanced syntax, "^" at
// every line start) in the ISO-8859-1 file, as a number from 1 to 65535.
// False when the file cannot be read, the pattern finds nothing or the
// number is no port.
bool velReadPortFromFile(const wxString& path, const wxString& pattern, int& port);

// ---- reader and writer -----------------------------------------------------

class velSiteList;

// Walk the blocks by their member-name texts: each block becomes a group,
// each member a key named by the current name of the top list. The lists are
// not owned. Used on the thread that owns the INI object.
class velCfgWalker {
public:
    explicit velCfgWalker(wxConfigBase& ini) : m_ini(ini) {}
    void Push(velICfgMemberNameList* list) { m_lists.push(list); }
    void Pop() { m_lists.pop(); }
    wxString GetName() const; // empty when no list is pushed
    void Advance();
    wxConfigBase& Ini() { return m_ini; }

private:
    wxConfigBase& m_ini;
    std::stack<velICfgMemberNameList*> m_lists;
};

// The same walk code drives both: Member() reads in the reader and writes in
// the writer, for the member whose key is the current name, then advances.
//
// Reading: a bool or int member keeps its value when the entry is empty or
// missing; a bool is true only for "1"; an int is the number at the start of
// the text (0 when there is none). A string member always becomes the value
// read, empty when the key is missing -- except through MemberKeepIfMissing.
// A list stops at the first missing index.
class velCfgReader : public velCfgWalker {
public:
    using velCfgWalker::velCfgWalker;
    void Member(wxString& value);
    void MemberKeepIfMissing(wxString& value);
    void Member(bool& value);
    void Member(int& value);
    void Member(std::atomic<int>& value);
    void Member(velSiteList& list);
};

// Writing: bools as "1"/"0", ints in decimal, strings escaped so that reading
// gives them back unchanged (velEscapeEnvVars); a list replaces its whole
// group, numbered from 0.
class velCfgWriter : public velCfgWalker {
public:
    using velCfgWalker::velCfgWalker;
    void Member(const wxString& value);
    void MemberKeepIfMissing(const wxString& value) { Member(value); }
    void Member(bool value);
    void Member(int value);
    void Member(const std::atomic<int>& value) { Member(value.load()); }
    void Member(const velSiteList& list);
};

// ---- blocks ----------------------------------------------------------------

struct velCfgBlockCommon {
    static const wxChar* MemberNames();
    wxString drupalDir, drupalLogsUrl, phpmyadminDir, installDir, siteDir, vdVer;
    // The hosts file to manage; empty means /etc/hosts.
    wxString hostsFile;
    // "1": the panel never changes the system's hosts file, not even through
    // the administrator's helper (a stack made with --private-hosts).
    wxString privateHosts;
};

struct velCfgBlockHelp {
    static const wxChar* MemberNames();
    wxString settingsStartup, settingsPorts, settingsLogs, settingsConfigs, settingsSites, mainPage, editSite,
        importSite;
};

struct velCfgBlockApache {
    static const wxChar* MemberNames();
    wxString name, executablePath, configPath, configVhostsPath, versionParam, versionRegex, winServiceName,
        accessLogPath, errLogPath, osxServicePlistFile;
};

struct velCfgBlockMysql {
    static const wxChar* MemberNames();
    wxString name, executablePath, clientExecutablePath, configPath, versionParam, versionRegex,
        winServiceName, errLogPath, osxServicePlistFile;
    // The accounts the panel uses: the administrative one for its own database
    // work, the site one that every site's settings.php names. Unlike the other
    // strings, a MISSING key keeps these defaults (an older static.ini without
    // them still gives root / drupaluser); a key present but empty gives "".
    wxString adminUser = "root", adminPassword, siteDbUser = "drupaluser", siteDbPassword;
    // The program that writes a site's database dump when the site is
    // deleted or exported; kept when missing, like the accounts.
    wxString dumpExecutablePath = "mysql/bin/mariadb-dump";
};

struct velCfgBlockSetupScript {
    static const wxChar* MemberNames();
    wxString path;
};

struct velCfgBlockPhp {
    static const wxChar* MemberNames();
    wxString executablePath, configPath;
};

struct velCfgBlockPhpMyAdmin {
    static const wxChar* MemberNames();
    wxString configPath;
};

struct velCfgBlockStatic {
    static const wxChar* MemberNames();
    velCfgBlockCommon common;
    velCfgBlockHelp help;
    velCfgBlockApache apache;
    velCfgBlockMysql mysql;
    velCfgBlockSetupScript setupScript;
    velCfgBlockPhp php;
    velCfgBlockPhpMyAdmin phpMyAdmin;
};

struct velCfgBlockStartup {
    static const wxChar* MemberNames();
    bool startStackOnPanelStart = true;
    bool stopStackOnPanelQuit = true;
    bool openSiteOnStartup = false;
};

// The ports are atomic: the service controller's thread reads them (to name
// the port a failed start could not get); only the GUI thread writes them.
struct velCfgBlockServices {
    static const wxChar* MemberNames();
    std::atomic<int> apachePort{8082};
    std::atomic<int> mysqlPort{33066};

    velCfgBlockServices() = default;
    velCfgBlockServices(const velCfgBlockServices& other)
        : apachePort(other.apachePort.load()), mysqlPort(other.mysqlPort.load())
    {
    }
    velCfgBlockServices& operator=(const velCfgBlockServices& other)
    {
        apachePort = other.apachePort.load();
        mysqlPort = other.mysqlPort.load();
        return *this;
    }
};

struct velCfgBlockDlgDirs {
    static const wxChar* MemberNames();
    wxString selImportedSiteCodebase, selImportedSiteDbDump;
};

// The site records in list order (the order the panel shows them in), with
// an index by host, so that finding a site costs the same with five thousand
// sites as with five. It reads like a vector; the changes go through
// push_back, erase and clear, which keep the index right. Host comparisons
// are exact and case-sensitive; a host that occurs twice (a hand-edited
// file) is found at its first record.
class velSiteList {
public:
    using const_iterator = std::vector<velSiteInfo>::const_iterator;
    static constexpr size_t npos = static_cast<size_t>(-1);

    size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    const velSiteInfo& operator[](size_t index) const { return m_records[index]; }
    const velSiteInfo& at(size_t index) const { return m_records.at(index); }
    const_iterator begin() const { return m_records.begin(); }
    const_iterator end() const { return m_records.end(); }

    void clear();
    void push_back(const velSiteInfo& site);
    void erase(size_t index); // renumbers the records after it

    // Position of the first record with this host, or npos.
    size_t Find(const wxString& host) const;

private:
    void Reindex();

    std::vector<velSiteInfo> m_records;
    std::unordered_map<wxString, size_t> m_firstByHost;
};

// The site list. None of these operations saves; the caller calls
// velCfgBlockDynamic::Save().
struct velCfgBlockDynamicSites {
    static const wxChar* MemberNames();

    int GetSiteCount() const { return static_cast<int>(m_sites.size()); }
    velSiteInfo GetSite(int index) const;
    bool HasSite(const wxString& host) const;
    velSiteInfo GetSiteByHost(const wxString& host) const; // throws when unknown
    void SetSite(const velSiteInfo& site);                 // replaces, moving it to the end
    void RemoveSite(const wxString& host);

    velSiteList m_sites;
    wxString latestCreated;
    wxString current;
};

// The values of the dynamic part, without the file they came from.
struct velCfgDynamicValues {
    velCfgBlockStartup startup;
    velCfgBlockServices services;
    velCfgBlockDlgDirs dlgDirs;
    velCfgBlockDynamicSites sites;

    bool operator==(const velCfgDynamicValues& other) const;
    bool operator!=(const velCfgDynamicValues& other) const { return !(*this == other); }
};

// What two programs that changed dynamic.ini since they last read it agree
// on: `base` as both read it, `mine` this program's values now, `theirs` the
// file's now. Every value this program changed is taken from `mine`, every
// other from `theirs`. Sites go by host: the ones this program added,
// changed or removed are added (last), replaced (moved last) or removed;
// the rest of the list is theirs, in their order.
velCfgDynamicValues velMergeDynamic(const velCfgDynamicValues& base, const velCfgDynamicValues& mine,
                                    const velCfgDynamicValues& theirs);

// The dynamic part. Other programs share dynamic.ini (velora-site, a second
// panel on the same stack): Save writes under a lock and first reads the
// file again, merging what others changed meanwhile (velMergeDynamic), so
// that no save loses another's change; Reload takes in what others saved.
struct velCfgBlockDynamic : velCfgDynamicValues {
    static const wxChar* MemberNames();
    // Writes the dynamic part into m_filePath (empty: dynamic.ini beside the
    // executable), keeping groups, keys and comments it does not know. A
    // missing file is created. A failed write is logged and answers false;
    // callers that must not go on without the file check the answer.
    //
    // The first save after loading a damaged file first keeps the file as it
    // was under GetDamagedCopyPath() and drops the lines that could not be
    // read, so that nothing of the user's is lost and the next start finds a
    // sound file. Should the copy fail, the file is saved with those lines in
    // place, as wxFileConfig keeps them.
    bool Save();

    // Reads m_filePath again for lines the panel cannot use (velFindCfgDamage
    // with the part's number keys). velConfig calls it after loading.
    void CheckForDamage();
    bool IsDamaged() const { return !m_damage.empty(); }
    // The first damaged line (line 0 when the file is sound).
    velCfgDamage GetFirstDamage() const;
    // Where Save keeps the damaged file: "dynamic.ini.damaged" beside it, or
    // ".damaged.2", ".damaged.3" ... when that name is taken.
    const wxString& GetDamagedCopyPath() const { return m_damagedCopyPath; }
    // What start-up tells the user about a damaged file: the file, its first
    // bad line, how many site records could not be read, what was taken from
    // the stack instead, and where the damaged file is kept. Empty when the
    // file is sound.
    wxString DescribeDamage() const;
    // After loading a damaged file: the site records as velRecoverSiteRecords
    // reads them from its lines, replacing what wxFileConfig made of them,
    // and the default site from the stack when none could be read
    // (`defaultDbName`: its database, from the default site's settings.php).
    // velConfig calls it.
    void RecoverSites(const wxString& defaultDbName);

    wxString m_filePath; // set by velConfig to the dynamic.ini it loaded
    // The file Save writes: m_filePath, or dynamic.ini beside the executable.
    wxString GetFilePath() const;

    // What was read from or written to the file last, and which version of
    // the file that was: the base of the next merge. velConfig calls it
    // after loading.
    void MarkLoaded();
    // Takes in what another program saved since this one last read or wrote
    // the file (nothing when the file is as it was), keeping the values this
    // program changed and has not saved yet. Answers whether any value
    // changed. A missing or unreadable file changes nothing.
    bool Reload();

private:
    // Keeps the damaged file's copy and takes its damaged lines out; false
    // when the file is sound by now (mended meanwhile).
    bool KeepDamagedFile(const wxString& path);
    // The values in the file at `path`; false when it is missing.
    static bool ReadValues(const wxString& path, velCfgDynamicValues& values);

    velCfgDynamicValues m_base;
    velFiles::FileStamp m_stamp;

    wxArrayString m_lines;              // the file's lines when it was checked
    std::vector<velCfgDamage> m_damage; // empty once Save has dealt with it
    wxString m_damagedCopyPath;
    int m_cutLine = 0;             // the line the file ends inside, 0 when it is whole
    velCfgSiteRecovery m_recovery; // what RecoverSites found
    bool m_defaultSiteFromStack = false;
    wxString m_portsFromStack; // "Apache 8085, MariaDB 33070" when taken from the stack

    friend class velConfig;
};

// ---- the singleton ---------------------------------------------------------

class velConfig {
public:
    // Created and loaded on the first call from the executable's folder; throws
    // CCException "Configuration file not found\n<path>" when a file is missing,
    // and then leaves no configuration behind (the next call tries again).
    static velConfig* Inst();

    // Loads static.ini and dynamic.ini from `folder` and makes the result the
    // one Inst() returns, replacing (and destroying) any loaded before. Save()
    // writes back into the same folder. Inst() uses it with the executable's
    // folder; tests use it with a folder of their own. Same errors as Inst().
    static velConfig* LoadFrom(const wxString& folder);
    const wxString& GetFolder() const { return m_folder; }

    const velCfgBlockStatic& GetStatic() const { return m_static; }
    velCfgBlockDynamic& GetDynamic() { return m_dynamic; }
    bool Save() { return m_dynamic.Save(); }

    // Relative paths are appended to installDir (siteDir) with "/"; absolute
    // ones are returned in full-path form. With an empty base folder a relative
    // path is returned as it is rather than made absolute under "/".
    wxString ResolveInstallPath(const wxString& path) const;
    wxString ResolveSitePath(const wxString& path) const;

    // For tests: forget the loaded configuration, so that the next Inst()
    // loads the files again.
    static void ResetForTesting();

private:
    velConfig() = default;
    void Load(const wxString& folder);

    wxString m_folder;
    velCfgBlockStatic m_static;
    velCfgBlockDynamic m_dynamic;
};
