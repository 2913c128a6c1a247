// velora-site: the stack's sites from a shell, through the same site manager
// the panel uses (same names, rules, messages, trash and Apache restart).
// The command line is in USAGE below. Exit status 0 done, 1 failed (with the
// reason on standard error), 2 a wrong command line.
#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "core/log_file.h"
#include "db/db_mysql.h"
#include "platform/processes.h"
#include "sites/site_entries.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"
#include "sites/site_sequence.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace {

// Command functions return these through Run to main, which hands them on as the exit status of
// the process.
enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Printed on standard error for a wrong command line and on standard output for --help. The text
// is not parsed: what is accepted is decided by the table in Commands(), so a change there has to
// be repeated here.
const char* const USAGE =
    "usage: velora-site [--dir STACK] list [--json]\n"
    "       velora-site [--dir STACK] new NAME [--host H] [--db D] [--url-path P]\n"
    "                   [--admin USER --email E --password-file F]\n"
    "       velora-site [--dir STACK] import CODEBASE DUMP --host H [--db D] [--url-path P]\n"
    "                   [--site-dir DIR]\n"
    "       velora-site [--dir STACK] import ARCHIVE.tar.gz --host H [--db D] [--url-path P]\n"
    "       velora-site [--dir STACK] edit HOST [--host NEW] [--url-path P]\n"
    "       velora-site [--dir STACK] export HOST FILE.tar.gz\n"
    "       velora-site [--dir STACK] delete HOST\n"
    "       velora-site [--dir STACK] trash\n"
    "       velora-site [--dir STACK] restore HOST\n"
    "       velora-site --help\n"
    "Manages the Drupal sites of a Velora stack, as the panel's Sites page does.\n"
    "  STACK    the stack folder (default: the folder of this program)\n"
    "  new      makes and installs the site NAME, as the panel's New... does: its\n"
    "           host and database are named after NAME (\"My Blog\" gives\n"
    "           my.localhost and my) unless --host and --db say otherwise; its\n"
    "           administrator is the latest created site's unless --admin, --email\n"
    "           and --password-file give another. Needs Apache running\n"
    "  list     prints every site: host, address and database; with --json a JSON\n"
    "           array of objects with host, url, dbName, siteFolder and codebase\n"
    "  delete   deletes a site; its database dump and its folder go into the\n"
    "           stack's trash, so that restore can bring it back\n"
    "  trash    prints the deleted sites in the trash, the newest first\n"
    "  restore  brings back the latest deleted site HOST (or the trash entry\n"
    "           named HOST-DATE) as it was\n"
    "  edit     gives a site another host (its folder follows) or URL path\n"
    "  export   writes one .tar.gz with the site's database dump and its folder\n"
    "  import   makes a new site HOST from a codebase's site folder (--site-dir,\n"
    "           default \"default\") and a dump (.sql or .sql.gz), or from an\n"
    "           archive of export; D names its new database (default: named\n"
    "           after the host, as new does)\n"
    "Passwords are never given on the command line: --password-file names a\n"
    "file that holds one (\"-\": standard input).\n"
    "Exit status: 0 done, 1 failed, 2 wrong command line.\n";

// Prints the problem, when there is one, above the whole usage text. It returns the status so that
// a caller can report and leave in one statement, as Error does.
int Usage(const wxString& problem = wxString())
{
    if (!problem.empty())
        std::fprintf(stderr, "velora-site: %s\n", problem.utf8_str().data());
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

int Error(const wxString& message)
{
    std::fprintf(stderr, "velora-site: %s\n", message.utf8_str().data());
    return EXIT_FAILED;
}

// Results go to standard output, while errors, notices and progress go to standard error, so the
// output of list can be piped without them.
void Say(const wxString& text)
{
    std::printf("%s\n", text.utf8_str().data());
}

// ---- the command line ----------------------------------------------------------

// One command's words: positional arguments and options.
struct CommandLine {
    wxString command;
    std::vector<wxString> args;
    // A map, so an option given twice keeps its last value.
    std::map<wxString, wxString> options; // "--host" -> value; flags -> ""
};

// What ParseCommand accepts for one command. Both argument limits are inclusive: {1, 2} lets
// import take an archive alone, or a codebase and a dump.
struct CommandSpec {
    size_t minArgs;
    size_t maxArgs;
    std::set<wxString> valueOptions;
    std::set<wxString> flags;
};

// The table is built on the first call and shared afterwards. A new command needs an entry here
// and a branch in Run; with the entry alone it parses but ends in Run's last error.
const std::map<wxString, CommandSpec>& Commands()
{
    static const std::map<wxString, CommandSpec> commands = {
        {"list", {0, 0, {}, {"--json"}}},
        {"new", {1, 1, {"--host", "--db", "--url-path", "--admin", "--email", "--password-file"}, {}}},
        {"import", {1, 2, {"--host", "--db", "--url-path", "--site-dir"}, {}}},
        {"edit", {1, 1, {"--host", "--url-path"}, {}}},
        {"export", {2, 2, {}, {}}},
        {"delete", {1, 1, {}, {}}},
        {"trash", {0, 0, {}, {}}},
        {"restore", {1, 1, {}, {}}},
    };
    return commands;
}

// Parses what follows the command; a problem is described in `problem`.
bool ParseCommand(const wxArrayString& words, CommandLine& line, wxString& problem)
{
    // The caller guarantees at least one word; main returns the usage text for an empty list
    // before it gets here.
    line.command = words[0];
    const auto found = Commands().find(line.command);
    if (found == Commands().end()) {
        problem = "unknown command '" + line.command + "'";
        return false;
    }
    const CommandSpec& spec = found->second;
    bool optionsEnded = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const wxString& word = words[i];
        // Only words that begin with two dashes are options. "-" and "-x" count as positional
        // arguments.
        if (optionsEnded || !word.StartsWith("--") || word == "-") {
            line.args.push_back(word);
            continue;
        }
        // A bare "--" is dropped and makes the rest positional, so that an argument may itself
        // begin with two dashes.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first "=", so "--url-path=a=b" gives the name "--url-path" and the value
        // "a=b". Without "=", BeforeFirst returns the whole word, which is then the name.
        wxString name = word.BeforeFirst('='), value;
        const bool inlineValue = word.Find('=') != wxNOT_FOUND;
        if (inlineValue)
            value = word.AfterFirst('=');
        if (spec.flags.count(name)) {
            // The test is for the "=" sign, not for the text after it, so "--json=" is refused as
            // well.
            if (inlineValue) {
                problem = name + " takes no value";
                return false;
            }
            line.options[name] = wxString();
        } else if (spec.valueOptions.count(name)) {
            if (!inlineValue) {
                // The following word is taken as the value whatever it looks like: in "--host --db
                // x" the host becomes "--db" and x is a positional argument. An inline "--db=" is
                // accepted and stores an empty value.
                if (i + 1 >= words.size()) {
                    problem = name + " needs a value";
                    return false;
                }
                value = words[++i];
            }
            line.options[name] = value;
        } else {
            problem = "unknown option '" + name + "' for " + line.command;
            return false;
        }
    }
    // Counted after the loop because options and arguments may come in any order.
    if (line.args.size() < spec.minArgs || line.args.size() > spec.maxArgs) {
        problem = "wrong number of arguments for " + line.command;
        return false;
    }
    return true;
}

// Gives an empty string both for an absent option and for one given with an empty value. Where
// that difference matters, callers ask HasOption.
wxString Option(const CommandLine& line, const wxString& name)
{
    const auto found = line.options.find(name);
    return found == line.options.end() ? wxString() : found->second;
}

bool HasOption(const CommandLine& line, const wxString& name)
{
    return line.options.count(name) > 0;
}

// ---- output ------------------------------------------------------------------------

wxString JsonString(const wxString& text)
{
    // Builds a quoted JSON string: quote, backslash and control characters are escaped, other
    // characters are copied as they are and leave Say as UTF-8.
    wxString json = "\"";
    for (wxUniChar c : text) {
        const auto code = c.GetValue();
        switch (code) {
        case '"':
            json << "\\\"";
            break;
        case '\\':
            json << "\\\\";
            break;
        case '\n':
            json << "\\n";
            break;
        case '\r':
            json << "\\r";
            break;
        case '\t':
            json << "\\t";
            break;
        default:
            if (code < 0x20)
                json << wxString::Format("\\u%04x", unsigned(code));
            else
                json << c;
        }
    }
    return json + "\"";
}

// Percent on standard error while a person watches it; nothing otherwise.
class ProgressLine {
public:
    // Whether to show anything is decided once, here; Callback relies on it.
    explicit ProgressLine(const wxString& what) : m_what(what), m_shown(velProcess::StandardErrorIsTerminal()) {}
    // Also runs when an exception leaves the scope, so the error that Run prints afterwards starts
    // on a line of its own.
    ~ProgressLine() { End(); }
    velSiteDump::Progress Callback()
    {
        if (!m_shown)
            return velSiteDump::Progress();
        // The callback holds a pointer to this object, so the object must outlive the operation
        // that reports through it. The carriage return makes each percentage overwrite the one
        // before on the same line.
        return [this](int percent) {
            std::fprintf(stderr, "\r%s: %d%%", m_what.utf8_str().data(), percent);
            std::fflush(stderr);
            m_open = true;
        };
    }
    void End()
    {
        // A newline is due only if a percentage was written. Clearing m_open makes a second call,
        // such as the destructor's after an explicit End, print nothing.
        if (m_open)
            std::fputs("\n", stderr);
        m_open = false;
    }

private:
    wxString m_what;
    bool m_shown;
    bool m_open = false;
};

// What the site manager has to tell the user besides errors.
class StderrNotices : public velSiteNoticeSink {
public:
    void OnSiteNotice(const wxString& text) override
    {
        std::fprintf(stderr, "velora-site: %s\n", text.utf8_str().data());
    }
};

// ---- the stack ------------------------------------------------------------------------

// The stack's configuration, log, client library and site manager, as the
// panel's start-up sets them up; the service controller when a command
// needs Apache.
class Stack {
public:
    // The order matters: the configuration gives the install folder, the log file and the client
    // library path are built from that folder, and the site manager is created last, with logging
    // and library in place.
    explicit Stack(const wxString& dir)
    {
        velConfig* config = velConfig::LoadFrom(dir);
        const velCfgBlockStatic& stack = config->GetStatic();
        // A configuration without an install folder falls back to the folder it was loaded from.
        const wxString installDir = stack.common.installDir.empty() ? dir : stack.common.installDir;
        // SetActiveTarget hands back the previous target, which then belongs to the caller, hence
        // the delete. Logging is still off from main at this point and is switched on in the next
        // step, once messages go to the file.
        delete wxLog::SetActiveTarget(new wxLogFile(installDir + wxFILE_SEP_PATH + "zodevizo.log"));
        wxLog::EnableLogging(true);
        wxLog::SetLogLevel(wxLOG_Info);
        wxLog::SetVerbose(true);
        wxLogMessage("=== velora-site (v:%s) ===", stack.common.vdVer);
        velMysqlAPI::Init(velMysqlAPI::StackLibraryPath(installDir));
        m_sites.reset(velSiteManager::CreateFromConfig(stack));
        // The manager is given a pointer to a member of this object, so the sink has to live as
        // long as the manager does.
        m_sites->SetNoticeSink(&m_notices);
    }

    velSiteManager& Sites() { return *m_sites; }

    bool IsApacheRunning() { return Services().GetStatus(SVC_ID_APACHE) == SVC_STATUS_RUNNING; }

    // Restarts Apache when it runs, so that it serves the sites as they are
    // now; a stopped Apache serves them when it starts.
    void RestartApache()
    {
        if (!IsApacheRunning())
            return;
        // The commands call this after their change to the sites, and a failure here does not undo
        // that change. The exception ends in Run as exit status 1, except in New, which catches it
        // and passes it to its sequence.
        if (!Services().Restart(SVC_ID_APACHE))
            CC_THROW(CCSvcCtlException, "velora-site", "Apache failed to restart");
    }

private:
    // Creates the controller at the first use, so commands that never ask about Apache, such as
    // list, trash and export, do without it.
    velSvcController& Services()
    {
        if (!m_svc)
            m_svc.reset(new velSvcController(CreateSvcControllerInternal()));
        return *m_svc;
    }

    // Members are destroyed in reverse order of declaration. Keeping the sink before the manager
    // means that the manager goes first and never holds a pointer to a dead sink.
    StderrNotices m_notices;
    std::unique_ptr<velSiteManager> m_sites;
    std::unique_ptr<velSvcController> m_svc;
};

wxString SiteUrl(const velSiteInfo& si)
{
    return wxString::Format("http://%s:%d/%s", si.host, velConfig::Inst()->GetDynamic().services.apachePort.load(),
                            si.urlPath);
}

// Resolves a relative path against the current folder and removes "." and ".." parts: "../b/x.sql"
// given in /srv/a becomes /srv/b/x.sql. Symbolic links are not resolved.
wxString AbsolutePath(const wxString& path)
{
    wxFileName name(path);
    name.MakeAbsolute();
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return name.GetFullPath();
}

// ---- the commands -------------------------------------------------------------------

int List(Stack& stack, const CommandLine& line)
{
    velSiteManager& mgr = stack.Sites();
    const bool json = HasOption(line, "--json");
    if (json)
        std::puts("[");
    // Plain output is one line per site, with host, address and database separated by tabs. With
    // --json and no sites, the two brackets alone still form a valid empty array.
    for (int i = 0; i < mgr.GetSiteCount(); ++i) {
        velSiteInfo si;
        mgr.GetSite(i, &si);
        if (!json) {
            Say(si.host + "\t" + SiteUrl(si) + "\t" + si.dbName);
            continue;
        }
        const wxString folder = AbsolutePath(mgr.GetSitesDir(si) + wxFILE_SEP_PATH + si.drupalSiteDir);
        // JSON allows no comma after the last element, so the comma depends on the index: with
        // three sites, i = 2 gives 3 < 3, which is false, and nothing is added.
        Say(wxString::Format("  {\"host\": %s, \"url\": %s, \"dbName\": %s, \"siteFolder\": %s, \"codebase\": %s}%s",
                             JsonString(si.host), JsonString(SiteUrl(si)), JsonString(si.dbName),
                             JsonString(folder), JsonString(AbsolutePath(mgr.GetCodebaseRoot(si))),
                             i + 1 < mgr.GetSiteCount() ? "," : ""));
    }
    if (json)
        std::puts("]");
    return EXIT_OK;
}

int Delete(Stack& stack, const CommandLine& line)
{
    const wxString host = line.args[0];
    velTrashEntry entry;
    {
        // The inner block ends the progress line before the restart and the final message. The
        // trash entry is declared outside it because its name is needed in that message.
        ProgressLine progress("delete " + host);
        entry = stack.Sites().DeleteSiteToTrash(host, progress.Callback());
    }
    stack.RestartApache();
    Say(wxString::Format("Deleted %s; it is kept in the trash as %s (velora-site restore %s brings it back)",
                         host, entry.name, host));
    return EXIT_OK;
}

int Trash(Stack& stack, const CommandLine&)
{
    // The columns are host, deletion time, entry name and database. The entry name is what restore
    // takes to pick one particular deletion when a host was deleted more than once.
    for (const velTrashEntry& entry : velSiteTrash(stack.Sites().GetTrashDir()).List())
        Say(entry.site.host + "\t" + entry.deleted.FormatISOCombined(' ') + "\t" + entry.name + "\t" +
            entry.site.dbName);
    return EXIT_OK;
}

int Restore(Stack& stack, const CommandLine& line)
{
    const wxString which = line.args[0];
    const velSiteTrash trash(stack.Sites().GetTrashDir());
    velTrashEntry entry;
    // An exact entry name is tried first, and only if that fails is the word taken as a host,
    // whose newest deletion is chosen. Either way RestoreSite receives the entry's name, so what
    // is restored is the entry found here.
    if (!trash.Find(which, entry) && !trash.FindNewest(which, entry))
        return Error(wxString::Format("No deleted site '%s' in the trash", which) +
                     "\nvelora-site trash lists the deleted sites.");
    velSiteInfo si;
    {
        ProgressLine progress("restore " + entry.site.host);
        si = stack.Sites().RestoreSite(entry.name, progress.Callback());
    }
    stack.RestartApache();
    Say(wxString::Format("Restored %s (deleted %s): %s", si.host, entry.deleted.FormatISOCombined(' '),
                         SiteUrl(si)));
    return EXIT_OK;
}

int Export(Stack& stack, const CommandLine& line)
{
    const wxString host = line.args[0];
    const wxString archive = AbsolutePath(line.args[1]);
    // The comparison is case-sensitive, so "site.TAR.GZ" is refused. It counts as a wrong command
    // line, status 2, and comes before any export work.
    if (!archive.EndsWith(".tar.gz"))
        return Usage("export writes a .tar.gz file");
    {
        ProgressLine progress("export " + host);
        stack.Sites().ExportSite(host, archive, progress.Callback());
    }
    Say(wxString::Format("Exported %s to %s", host, archive));
    return EXIT_OK;
}

// The site's host must be given; the database is named after it as a new
// site's is after its name ("blog.localhost" gives "blog").
int Import(Stack& stack, const CommandLine& line)
{
    velSiteManager& mgr = stack.Sites();
    velImportSiteInfo info;
    info.host = Option(line, "--host");
    // Catches both a missing --host and an empty "--host=", which the parser lets through.
    if (info.host.empty())
        return Usage("import needs --host");
    info.dbName = HasOption(line, "--db") ? Option(line, "--db") : velSiteEntries::DeriveNameFromSiteName(info.host);
    info.urlPath = Option(line, "--url-path");
    const wxString source = AbsolutePath(line.args[0]);
    // The number of arguments selects the kind of import: one is an archive made by export, two
    // are a codebase and a dump.
    if (line.args.size() == 1) {
        if (HasOption(line, "--site-dir"))
            return Usage("--site-dir belongs to the import of a codebase");
        // The archive's recorded URL path is used only when the option is absent. An explicit
        // "--url-path=" therefore overrides it with an empty path.
        if (!HasOption(line, "--url-path"))
            info.urlPath = velSiteManager::ReadArchiveRecord(source).urlPath;
        {
            ProgressLine progress("import " + info.host);
            mgr.ImportSiteArchive(source, info, progress.Callback());
        }
    } else {
        info.codebasePath = source;
        info.siteDir = HasOption(line, "--site-dir") ? Option(line, "--site-dir") : wxString("default");
        info.dbDumpPath = AbsolutePath(line.args[1]);
        info.dbMode = velIMPORT_DB_DUMP;
        // Lives until the end of this branch, so the progress line is closed before Apache is
        // restarted.
        ProgressLine progress("import " + info.host);
        mgr.ImportSiteWithDump(info, progress.Callback());
    }
    stack.RestartApache();
    // The record is read back from the manager, so the printed address shows the site as it was
    // stored.
    velSiteInfo si;
    mgr.GetSiteByHost(info.host, &si);
    Say(wxString::Format("Imported %s: %s", info.host, SiteUrl(si)));
    return EXIT_OK;
}

// A password from a file, or from standard input for "-": its first line.
bool ReadPassword(const wxString& path, wxString& password, wxString& problem)
{
    std::string text;
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        wxLogNull quiet; // said below
        wxFFile file(path, "rb");
        // The parameter serves as the buffer for the whole file here; it is cut down to the first
        // line below.
        if (!file.IsOpened() || !file.ReadAll(&password, wxConvUTF8)) {
            problem = wxString::Format("Cannot read - '%s'", path);
            return false;
        }
        text = password.utf8_string();
    }
    // Stops at the first CR or LF, so files with Unix or Windows line ends give the same result:
    // "secret\r\nnote" yields "secret". Without a line end, find_first_of returns npos and substr
    // keeps the whole text.
    const size_t end = text.find_first_of("\r\n");
    password = wxString::FromUTF8(text.substr(0, end));
    return true;
}

// Waits for the outcomes of the steps that follow a creation (the restart
// this program has made, then the installer), feeding each to the site
// change sequence, until it ends.
class CreationWaiter : public wxEvtHandler {
public:
    // Keeps a reference, so the sequence must outlive the waiter. The binding has to exist before
    // Run, because the sequence is given this object as the handler for later outcomes.
    explicit CreationWaiter(velSiteChangeSequence& sequence) : m_sequence(sequence)
    {
        Bind(velEVT_SITE_MANAGER, &CreationWaiter::OnOutcome, this);
    }

    // Hands `first` to the sequence and runs an event loop while it waits.
    velSiteChangeSequence::State Run(const velSiteManagerEvent& first)
    {
        // If the first outcome already ends the sequence, as a failed restart may, no event loop
        // is started, since nothing would come to stop it.
        if (m_sequence.Handle(first, this) != velSiteChangeSequence::WAITING)
            return m_sequence.GetState();
        // The program has no main loop of its own, so one is made here to deliver the events. The
        // activator keeps it the active loop until Run returns.
        std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
        wxEventLoopActivator active(loop.get());
        // Set only while the loop runs; OnOutcome checks it before calling Exit, so an outcome
        // handled outside the loop does not touch a dead one.
        m_loop = loop.get();
        loop->Run();
        m_loop = nullptr;
        return m_sequence.GetState();
    }

private:
    void OnOutcome(velSiteManagerEvent& event)
    {
        // Each event moves the sequence on. While it answers WAITING the loop keeps running for
        // the next outcome; any other state, done or failed, ends it.
        if (m_sequence.Handle(event, this) != velSiteChangeSequence::WAITING && m_loop)
            m_loop->Exit();
    }

    velSiteChangeSequence& m_sequence;
    wxEventLoopBase* m_loop = nullptr;
};

// The panel's New...: the dialog's entries for NAME (with the options in
// place of what the dialog would let the user change), OK's checks, the
// site, then Apache's restart, the installer and the administrator's
// password, as the Sites page runs them.
int New(Stack& stack, const CommandLine& line)
{
    velSiteManager& mgr = stack.Sites();
    // The three options are all or nothing: any one of them makes the administrator custom, and
    // then the other two are required.
    const bool custom = HasOption(line, "--admin") || HasOption(line, "--email") || HasOption(line, "--password-file");
    if (custom && !(HasOption(line, "--admin") && HasOption(line, "--email") && HasOption(line, "--password-file")))
        return Usage("--admin, --email and --password-file go together");
    wxString password;
    wxString problem;
    // The password is read before anything is created, so an unreadable file leaves the stack as
    // it was.
    if (custom && !ReadPassword(Option(line, "--password-file"), password, problem))
        return Error(problem);
    // Without Apache the installer cannot reach the new site: it would stay
    // half made.
    if (!stack.IsApacheRunning())
        return Error("Apache is not running: start the stack to create a site.\n"
                     "Nothing was created. Start Apache (velora-svc start velora-apache), then create the site again.");

    // Without the three options the new site takes over the administrator of the latest created
    // one. The record is filled here and adjusted before the entries are made from it.
    velSiteWInfo carried;
    mgr.GetLatestCreatedSiteWInfo(&carried);
    // The stored hash is carried over, never shown.
    const wxString keptHash = carried.password;
    // The hash must not reach the entries, where the password field stands for plain text. It is
    // set aside above and put back into the record after ToRecords.
    carried.password.clear();
    carried.custom = false;
    velSiteEntries entries = velSiteEntries::ForNewSite(carried);
    entries.siteName = line.args[0];
    // Derives host and database from the name. It has to run before the options are applied, or it
    // would overwrite what they set.
    entries.SyncWithSiteName();
    if (HasOption(line, "--host")) {
        entries.server = Option(line, "--host");
        // --host gives the full host in one piece, so the subdomain derived from the name is
        // emptied.
        entries.subdomain.clear();
    }
    if (HasOption(line, "--db"))
        entries.dbName = Option(line, "--db");
    if (HasOption(line, "--url-path"))
        entries.urlPath = Option(line, "--url-path");
    if (custom) {
        entries.custom = true;
        entries.username = Option(line, "--admin");
        entries.email = Option(line, "--email");
        // There is no second typing on the command line, so the confirmation is set equal to the
        // password.
        entries.password = entries.confirm = password;
    }
    // The last step that can refuse without leaving anything behind: CreateSite comes after it.
    problem = entries.Check(mgr);
    if (!problem.empty())
        return Error(problem);
    velSiteInfo si;
    velSiteWInfo swi;
    entries.ToRecords(si, &swi);
    // Only a carried administrator gets the stored hash back; a custom one keeps the password that
    // was read above.
    if (!swi.custom)
        swi.password = keptHash;

    mgr.CreateSite(si);
    velSiteChangeSequence sequence(&mgr);
    // The sequence is started before the restart, so that it is already expecting the outcome that
    // the waiter feeds to it.
    sequence.StartCreate(swi);
    wxString restartFailure;
    // A failed restart is not returned at once. It becomes a failure event, so that it takes the
    // same path as a failing installer and ends in the message below, which says that the site
    // exists and how to remove it.
    try {
        stack.RestartApache();
    } catch (const CCException& e) {
        restartFailure = e.GetMessage();
    }
    const velSiteManagerEvent restarted =
        restartFailure.empty() ? velSiteManagerEvent(velSITE_EVT_APACHE_RESTARTED, wxString(), velSITE_OP_CREATE)
                               : velSiteManagerEvent(velSITE_EVT_FAILED, restartFailure, velSITE_OP_CREATE);
    CreationWaiter waiter(sequence);
    // Any end other than DONE is a failure, but the site made by CreateSite remains, so the
    // message names the host to delete before trying again.
    if (waiter.Run(restarted) != velSiteChangeSequence::DONE)
        return Error(sequence.GetMessage() + wxString::Format("\nThe site %s was created but not installed; "
                                                              "delete it (velora-site delete %s) and create it "
                                                              "again.",
                                                              si.host, si.host));
    Say(wxString::Format("Created %s: %s", si.host, SiteUrl(si)));
    return EXIT_OK;
}

// The edit dialog's two changes, in its order, then Apache's restart.
int Edit(Stack& stack, const CommandLine& line)
{
    velSiteManager& mgr = stack.Sites();
    const wxString host = line.args[0];
    if (!HasOption(line, "--host") && !HasOption(line, "--url-path"))
        return Usage("edit needs --host or --url-path");
    velSiteInfo si;
    // Reads the site as it is now; its URL path is compared below to skip a change that would
    // change nothing.
    mgr.GetSiteByHost(host, &si);
    const wxString newHost = HasOption(line, "--host") ? Option(line, "--host") : host;
    if (newHost != host)
        mgr.EditSiteHost(host, newHost);
    // The host change has already been made, so the site is addressed by its new name. With "edit
    // a.localhost --host b.localhost --url-path x" this call gets b.localhost. Without --host both
    // names are the same.
    if (HasOption(line, "--url-path") && Option(line, "--url-path") != si.urlPath)
        mgr.EditSiteUrlPath(newHost, Option(line, "--url-path"));
    stack.RestartApache();
    // Read again because the first record still holds the old host and path.
    mgr.GetSiteByHost(newHost, &si);
    Say(wxString::Format("Edited %s: %s", host, SiteUrl(si)));
    return EXIT_OK;
}

int Run(const wxString& dir, const CommandLine& line)
{
    // The stack is built inside the try, so a CCException from its configuration or set-up is
    // reported like one from a command: message on standard error, status 1.
    try {
        Stack stack(dir);
        if (line.command == "list")
            return List(stack, line);
        if (line.command == "new")
            return New(stack, line);
        if (line.command == "delete")
            return Delete(stack, line);
        if (line.command == "trash")
            return Trash(stack, line);
        if (line.command == "restore")
            return Restore(stack, line);
        if (line.command == "export")
            return Export(stack, line);
        if (line.command == "import")
            return Import(stack, line);
        if (line.command == "edit")
            return Edit(stack, line);
        // Reached only by a command that is in Commands() but has no branch above.
        return Error(line.command + " is not available yet");
    } catch (const CCException& e) {
        return Error(e.GetMessage());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must live as long as the commands run: the event loop in CreationWaiter comes from the
    // application object that it sets up.
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return Error("cannot initialise");
    // Nothing reaches the terminal but what the commands print; the stack's
    // log file takes the rest once it is open, and nothing is logged before.
    wxLog::EnableLogging(false);

    wxArrayString words;
    for (int i = 1; i < argc; ++i)
        words.Add(wxString::FromUTF8(argv[i]));
    // Looked for among all the words and before any stack is opened, so help works without a valid
    // stack folder.
    if (words.Index("--help") != wxNOT_FOUND || words.Index("-h") != wxNOT_FOUND) {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    wxString dir;
    // --dir is recognised only as the first word, before the command. After the command
    // ParseCommand refuses it as an unknown option.
    if (words.size() >= 2 && words[0] == "--dir") {
        dir = words[1];
        // Removes the option and its folder, so that the command is words[0] for ParseCommand.
        words.RemoveAt(0, 2);
    } else if (!words.empty() && words[0].StartsWith("--dir=", &dir)) {
        words.RemoveAt(0);
    } else {
        dir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    }
    // Catches an empty value, as in "--dir=", which would otherwise be resolved against the
    // current folder.
    if (dir.empty())
        return Usage("--dir needs a folder");
    if (words.empty())
        return Usage();
    CommandLine line;
    wxString problem;
    if (!ParseCommand(words, line, problem))
        return Usage(problem);
    return Run(AbsolutePath(dir), line);
}
