// The acceptance run of the program as shipped. A throwaway stack made by
// scripts/make-stack.sh (free loopback ports, a hosts file of its own), its
// own velora-panel started the way its desktop entry starts it, and driven
// from outside with real mouse and keyboard events (xdotool), as a user does:
// Start; "Go to my site"; Settings... > Sites > New... "Blog"; Import... of a
// codebase with a gzip dump; an import of a cut-off dump, of which nothing may
// remain; Edit... of a URL path; Delete -> Yes; Stop; the window closed; the
// panel started again and its session ended while an import runs.
//
// Nothing of the panel runs in this process: what it did is read from
// outside, from the addresses a stand-in xdg-open recorded, the stack's
// servers over HTTP and SQL, its files, and the panel's log and standard
// error. Any "Error" box of the panel fails the step with the box's text
// (the log has every error's text). Every wait is for a fact, bounded by
// STEP_SECONDS; each step leaves a screenshot in the build folder
// (tests/shipped-shots).
//
// The tests are the steps, in the order written; after a failed one the rest
// are skipped. A new step goes where it belongs in that order, built from
// the helpers of the fixture.
#include "support/child_process.h"
#include "support/gui_driver.h"
#include "support/gui_screen.h"
#include "support/gzip.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const MAIN_TITLE = "Velora Drupal Control Panel";

// Where things are in the panel's windows, in each window's own coordinates.
// The main window has a fixed layout; the dialogs' positions follow from
// their sizers with the stack's font, and every step's screenshot shows them.
namespace at {
const int START_STOP[] = {434, 142};
const int GO_TO_MY_SITE[] = {430, 202};
const int SETTINGS[] = {430, 287};
// The Sites page of the settings dialog.
const int FIRST_ROW[] = {100, 86};
const int NEW[] = {472, 85};
const int IMPORT[] = {472, 130};
const int EDIT[] = {472, 218};
const int DELETE[] = {472, 262};
// Counted from the dialog's lower right corner, below the page.
const int SETTINGS_CANCEL_FROM_CORNER[] = {151, 24};
// The new-site and edit-site dialogs.
const int SITE_NAME[] = {317, 38};
const int EDIT_URL_PATH[] = {272, 112};
// The import dialog.
const int CODEBASE_BROWSE[] = {489, 58};
const int DUMP_FILE[] = {282, 237};
const int DATABASE_NAME[] = {335, 277};
const int SUBDOMAIN[] = {335, 379};
// A GTK file chooser.
const int CHOOSER_FIRST_ENTRY[] = {198, 83};
const int CHOOSER_OPEN_FROM_CORNER[] = {49, 23};
} // namespace at

// A step that cannot go on; its text is the failure.
struct StepFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t found = text.find(part); found != std::string::npos; found = text.find(part, found + 1))
        ++n;
    return n;
}

// xdotool, which must succeed.
std::string Xdo(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult run = RunChild(argv, 20);
    if (run.exitCode != 0)
        throw StepFailure("xdotool " + args.front() + " failed: " + run.err);
    return run.out;
}

class ShippedPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_shots = wxString(VEL_BUILD_DIR) + "/tests/shipped-shots";
        fs::remove_all(s_shots.utf8_string()); // no picture of an earlier run stays
        wxFileName::Mkdir(s_shots, 0755, wxPATH_MKDIR_FULL);
        s_stack = std::make_unique<TestStack>();
        s_home = std::make_unique<TempDir>();
        // The panel starts the stack when asked to, not by itself.
        const std::string dynamicIni = s_stack->Path("dynamic.ini");
        std::string dynamic = TestStack::ReadText(dynamicIni);
        dynamic.replace(dynamic.find("startStackOnPanelStart=1"), 24, "startStackOnPanelStart=0");
        TestStack::WriteText(dynamicIni, dynamic);
        PrepareProject();
        StartPanel();
    }

    static void TearDownTestSuite()
    {
        if (s_panel && s_panel->Running()) {
            // A message box holds the panel until it is answered, a close
            // request included.
            try {
                for (unsigned long box : Windows("Error"))
                    Keys(box, {"Return"});
            } catch (const StepFailure&) {
                // Gone meanwhile.
            }
            s_panel->Signal(SIGTERM);
            s_panel->Wait(STEP_SECONDS);
        }
        s_panel.reset();
        s_stack.reset(); // stops what still runs
        s_home.reset();
    }

    void SetUp() override
    {
        if (!s_stack)
            GTEST_SKIP() << "the panel needs a display; run the tests under xvfb-run";
        if (s_broken)
            GTEST_SKIP() << "an earlier step failed";
        m_logStart = Log().size();
        m_errStart = Err().size();
    }

    // Runs a step: a failure ends it with its text, the errors the panel
    // logged meanwhile and a screenshot; a passing one leaves its screenshot.
    void Step(const std::string& shot, const std::function<void()>& body)
    {
        try {
            body();
            CheckNoErrorBox();
            Shot(shot);
        } catch (const std::exception& e) {
            s_broken = true;
            Shot(shot + "-failed");
            ADD_FAILURE() << e.what() << ErrorsLogged();
        }
    }

    // ---- the panel's process and its record ----

    static std::string Log() { return TestStack::ReadText(s_stack->Path("zodevizo.log")); }
    static std::string Err() { return TestStack::ReadText(s_home->Path().utf8_string() + "/panel.err"); }
    static std::string Opened() { return TestStack::ReadText(s_home->Path().utf8_string() + "/opened.txt"); }

    // What the panel logged as errors, and printed on its standard error,
    // since this step began.
    std::string ErrorsLogged() const
    {
        std::string text;
        for (const std::string& line : Lines(Log().substr(std::min(m_logStart, Log().size())))) {
            if (Has(line, "] Error: ") || Has(line, "] Warning: "))
                text += "\n  log: " + line;
        }
        // The panel's own lines; the toolkit's warnings are not its to give.
        for (const std::string& line : Lines(Err().substr(std::min(m_errStart, Err().size()))))
            if (line.rfind("velora-panel: ", 0) == 0 || line.rfind("CtlErr: ", 0) == 0)
                text += "\n  stderr: " + line;
        return text.empty() ? text : "\nThe panel said:" + text;
    }

    // ---- waiting for facts ----

    // Waits for `fact` while this process serves its clipboard, failing at
    // once when the panel shows an "Error" box or ends.
    static void WaitFor(const std::string& what, const std::function<bool()>& fact, double seconds = STEP_SECONDS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            gui::Settle();
            // Read before the fact: a panel that ended after the fact was
            // checked is not taken for one that ended without it.
            const bool running = s_panel->Running();
            if (fact())
                return;
            CheckNoErrorBox();
            if (!running)
                throw StepFailure("the panel ended while waiting for " + what);
            if (std::chrono::steady_clock::now() > deadline)
                throw StepFailure("waited " + std::to_string(int(seconds)) + " s for " + what);
        }
    }

    // The panel's visible windows titled `title`; all of them for "".
    // Waits for every one of `facts`; a failure names those still missing.
    using Fact = std::pair<std::string, std::function<bool()>>;
    static void WaitForAll(const std::vector<Fact>& facts)
    {
        std::string missing;
        try {
            WaitFor("all of them", [&] {
                missing.clear();
                for (const Fact& fact : facts)
                    if (!fact.second())
                        missing += (missing.empty() ? "" : ", ") + fact.first;
                return missing.empty();
            });
        } catch (const StepFailure& e) {
            throw StepFailure(std::string(e.what()) + "; still missing: " + missing);
        }
    }

    static std::vector<unsigned long> Windows(const std::string& title)
    {
        const ChildResult found =
            RunChild({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(s_panel->Pid()),
                      "--name", title.empty() ? "" : "^" + title + "$"},
                     20);
        std::vector<unsigned long> ids;
        for (const std::string& line : Lines(found.out))
            ids.push_back(std::stoul(line));
        return ids;
    }

    static void CheckNoErrorBox()
    {
        if (s_panel && !Windows("Error").empty())
            throw StepFailure("the panel shows an \"Error\" box");
    }

    // The visible window of the panel titled `title`, waited for.
    static unsigned long Window(const std::string& title)
    {
        unsigned long id = 0;
        WaitFor("the window \"" + title + "\"", [&] {
            const auto ids = Windows(title);
            id = ids.empty() ? 0 : ids.front();
            return id != 0;
        });
        return id;
    }

    static void WaitGone(const std::string& title)
    {
        WaitFor("the window \"" + title + "\" to close", [&] { return Windows(title).empty(); });
    }

    // ---- acting ----

    // A click in `window` at `where`, with the window brought up first:
    // without a window manager nothing keeps a dialog above the window that
    // opened it.
    static void Click(unsigned long window, const int where[2])
    {
        const std::string id = std::to_string(window);
        Xdo({"windowraise", id});
        // By way of a point beside it: a synchronous move to where the
        // pointer already is waits for ever.
        Xdo({"mousemove", "--window", id, std::to_string(where[0] + 1), std::to_string(where[1] + 1), "mousemove",
             "--sync", "--window", id, std::to_string(where[0]), std::to_string(where[1]), "click", "1"});
    }

    static void Keys(unsigned long window, const std::vector<std::string>& keys)
    {
        Xdo({"windowfocus", "--sync", std::to_string(window)});
        std::vector<std::string> args = {"key", "--clearmodifiers"};
        args.insert(args.end(), keys.begin(), keys.end());
        Xdo(args);
    }

    // Typing into the field that has the focus (no completion in the
    // panel's own fields).
    static void Type(const std::string& text) { Xdo({"type", "--delay", "20", text}); }

    static void Size(unsigned long window, int& width, int& height)
    {
        const std::string geometry = Xdo({"getwindowgeometry", std::to_string(window)});
        const size_t pos = geometry.find("Geometry: ");
        if (pos == std::string::npos || std::sscanf(geometry.c_str() + pos, "Geometry: %dx%d", &width, &height) != 2)
            throw StepFailure("no size of window " + std::to_string(window) + ": " + geometry);
    }

    // A click at `fromCorner` counted from the lower right corner of `window`.
    static void ClickFromCorner(unsigned long window, const int fromCorner[2])
    {
        int width = 0, height = 0;
        Size(window, width, height);
        const int where[] = {width - fromCorner[0], height - fromCorner[1]};
        Click(window, where);
    }

    // Chooses the folder `name` in a GTK folder chooser that shows it as its
    // only entry: a click on it and one on "Open" at the chooser's lower
    // right corner. (Its location field completes a typed path while it is
    // typed, and its list of completions takes the Return meant for the
    // chooser when it happens to be shown.)
    static void ChooseOnlyFolder(unsigned long chooser, const std::string& name)
    {
        Click(chooser, at::CHOOSER_FIRST_ENTRY);
        Shot("chooser-" + name);
        ClickFromCorner(chooser, at::CHOOSER_OPEN_FROM_CORNER);
    }

    // Closes `window` the way the close box of a desktop does: the window
    // manager's request (WM_DELETE_WINDOW), which the program answers itself.
    static void CloseAsTheDesktopDoes(unsigned long window)
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            throw StepFailure("cannot open the display");
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
        XCloseDisplay(display);
    }

    static void Shot(const std::string& name)
    {
        gui::Screenshot(s_shots + "/" + wxString::Format("%02d-", ++s_shotNumber) + wxString::FromUTF8(name) +
                        ".png");
    }

    // ---- the stack ----

    static std::string Sql(const std::string& sql) { return s_stack->Sql(sql); }
    static std::string StateOf(const std::string& service) { return s_stack->Svc({"status", service}).out; }
    static HttpReply Http(const std::string& path, const std::string& host)
    {
        return s_stack->Http(path, host);
    }
    static std::string SiteTitle(const std::string& path, const std::string& host)
    {
        const HttpReply reply = Http(path, host);
        const size_t open = reply.body.find("<title>"), close = reply.body.find("</title>");
        if (reply.status != 200 || open == std::string::npos || close == std::string::npos)
            return std::string();
        return reply.body.substr(open + 7, close - open - 7);
    }

    // The window is idle again (the start or stop button back, "Settings..."
    // usable): the panel prints "CtlInfo: 1" on its standard error each time.
    static size_t IdleCount() { return Count(Err(), "CtlInfo: 1"); }

    // ---- the settings dialog on its Sites page ----

    static unsigned long OpenSitesPage()
    {
        Click(s_main, at::SETTINGS);
        const unsigned long settings = Window("Settings");
        // Startup, Ports, Config, Logs, Sites: the fifth page.
        Keys(settings, {"ctrl+Next", "ctrl+Next", "ctrl+Next", "ctrl+Next"});
        return settings;
    }

    // Selects the row of `host` in the sites list, which shows the sites
    // in the order of the panel's state file (an edited site moves to the
    // end): a click on the first row, then Down.
    static void SelectRow(unsigned long settings, const std::string& host)
    {
        int index = -1, group = -1;
        for (const std::string& line : Lines(TestStack::ReadText(s_stack->Path("dynamic.ini")))) {
            if (std::sscanf(line.c_str(), "[sites/m_sites/%d]", &group) != 1 && line == "host=" + host)
                index = group;
        }
        if (index < 0)
            throw StepFailure(host + " is not in the panel's list of sites");
        Click(settings, at::FIRST_ROW);
        for (int i = 0; i < index; ++i)
            Keys(settings, {"Down"});
    }

    // Import... of the project "newsroom" with `dump`, into the database
    // `database` under `subdomain`, up to OK. The folder chooser starts in
    // the documents folder the first time, where the project is its only
    // entry, and in the codebase chosen last after that, which its "Open"
    // takes.
    static void ImportNewsroom(unsigned long settings, const std::string& dump, const std::string& database,
                               const std::string& subdomain)
    {
        static bool chosenBefore = false;
        Click(settings, at::IMPORT);
        const unsigned long dialog = Window("Import site");
        Click(dialog, at::CODEBASE_BROWSE);
        const unsigned long chooser = Window("Select imported site codebase");
        if (chosenBefore)
            ClickFromCorner(chooser, at::CHOOSER_OPEN_FROM_CORNER);
        else
            ChooseOnlyFolder(chooser, "newsroom");
        chosenBefore = true;
        WaitGone("Select imported site codebase");
        // The dump's field takes a typed path as well as its chooser's.
        Click(dialog, at::DUMP_FILE);
        Type(dump);
        Click(dialog, at::DATABASE_NAME);
        Type(database);
        Click(dialog, at::SUBDOMAIN);
        Type(subdomain);
        Shot("import-dialog-" + subdomain);
        Keys(dialog, {"Return"});
        WaitGone("Import site");
    }

    // Its Cancel button: what the Sites page did is done already.
    static void CloseSettings(unsigned long settings)
    {
        ClickFromCorner(settings, at::SETTINGS_CANCEL_FROM_CORNER);
        WaitGone("Settings");
    }

    static void PrepareProject();
    static void StartPanel();
    static void StartHeldImport(const std::string& host, const std::string& database);
    static void ExpectEndedAndImportUndone(const std::string& host, const std::string& database);

    static std::unique_ptr<TestStack> s_stack;
    static std::unique_ptr<TempDir> s_home; // the user's home, runtime folder and the stand-ins
    static std::unique_ptr<ChildProcess> s_panel;
    static unsigned long s_main;
    static std::string s_project, s_dump;
    static wxString s_shots;
    static int s_shotNumber;
    static bool s_broken;

    size_t m_logStart = 0;
    size_t m_errStart = 0;
};

std::unique_ptr<TestStack> ShippedPanel::s_stack;
std::unique_ptr<TempDir> ShippedPanel::s_home;
std::unique_ptr<ChildProcess> ShippedPanel::s_panel;
unsigned long ShippedPanel::s_main = 0;
std::string ShippedPanel::s_project, ShippedPanel::s_dump;
wxString ShippedPanel::s_shots;
int ShippedPanel::s_shotNumber = 0;
bool ShippedPanel::s_broken = false;

// A project of the user's in the folder the desktop names for documents
// (where the import dialog's folder chooser starts): the demo CMS with its
// own settings and an uploaded file, and a gzip dump of its live database.
void ShippedPanel::PrepareProject()
{
    const std::string home = s_home->Path().utf8_string();
    fs::create_directories(home + "/.config");
    TestStack::WriteText(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    s_project = home + "/Documents/newsroom";
    fs::create_directories(s_project);
    fs::copy(VEL_SOURCE_DIR "/stack/drupal", s_project, fs::copy_options::recursive);
    fs::copy_file(VEL_FIXTURES_DIR "/acceptance/settings.php", s_project + "/sites/default/settings.php",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(s_project + "/sites/default/files/notes");
    fs::copy_file(VEL_FIXTURES_DIR "/acceptance/welcome.txt", s_project + "/sites/default/files/notes/welcome.txt");
    // Apache's workers, another user, must read the codebase.
    for (const std::string& folder : {home, home + "/Documents"})
        fs::permissions(folder, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(s_project)) {
        fs::perms readable = fs::perms::group_read | fs::perms::others_read;
        if (entry.is_directory())
            readable |= fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(entry.path(), readable, fs::perm_options::add);
    }
    s_dump = home + "/dumps/newsroom.sql.gz";
    fs::create_directories(home + "/dumps");
    TestStack::WriteText(s_dump, Gzip(TestStack::ReadText(VEL_FIXTURES_DIR "/import/blog.sql")));
}

// The panel as the desktop starts it: the Exec line of the desktop entry
// that the set-up installs, in a session of a user of its own (home and
// runtime folder), with a stand-in xdg-open first in PATH that records the
// addresses it is asked to open. Standard output and error go to files, as
// a desktop session's do.
void ShippedPanel::StartPanel()
{
    const std::string home = s_home->Path().utf8_string();
    const ChildResult entry = RunChild({VEL_SOURCE_DIR "/scripts/install-desktop-entry.sh", "--stack",
                                        s_stack->Dir().utf8_string(), "--data-dir", home + "/share"});
    if (entry.exitCode != 0)
        throw std::runtime_error("install-desktop-entry.sh failed: " + entry.err);
    std::string exec;
    for (const std::string& line : Lines(TestStack::ReadText(home + "/share/applications/velora-panel.desktop")))
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    if (exec.empty())
        throw std::runtime_error("the desktop entry has no Exec line");

    fs::create_directories(home + "/bin");
    TestStack::WriteText(home + "/bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + home + "/opened.txt'\n");
    fs::permissions(home + "/bin/xdg-open", fs::perms::owner_all, fs::perm_options::add);
    fs::create_directories(home + "/run");
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);

    const std::map<std::string, std::string> env = {
        {"HOME", home},
        {"XDG_RUNTIME_DIR", home + "/run"},
        {"XDG_DATA_HOME", home + "/share"},
        {"PATH", home + "/bin:" + std::string(std::getenv("PATH"))},
        {"GDK_BACKEND", "x11"},
    };
    s_panel = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", "cd \"$HOME\" && exec " + exec + " >panel.out 2>panel.err"}, env);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(STEP_SECONDS);
    while (!s_main && std::chrono::steady_clock::now() < deadline && s_panel->Running()) {
        const ChildResult found = RunChild({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                            std::to_string(s_panel->Pid()), "--name", std::string("^") + MAIN_TITLE + "$"},
                                           20);
        if (!Lines(found.out).empty())
            s_main = std::stoul(Lines(found.out).front());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!s_main)
        throw std::runtime_error("the panel showed no window: " + Err());
}

} // namespace

TEST_F(ShippedPanel, StartRunsBothServers)
{
    Step("start", [] {
        const size_t idle = IdleCount();
        Click(s_main, at::START_STOP);
        WaitFor("both servers running and the window idle", [idle] {
            return IdleCount() > idle && Has(StateOf("velora-apache"), "RUNNING") &&
                   Has(StateOf("velora-mariadb"), "RUNNING");
        });
    });
}

TEST_F(ShippedPanel, GoToMySiteOpensTheSitesAddress)
{
    Step("go-to-my-site", [] {
        Click(s_main, at::GO_TO_MY_SITE);
        const std::string address = "http://localhost:" + std::to_string(s_stack->ApachePort()) + "/";
        WaitFor("the browser asked for " + address, [&] { return Has(Opened(), address + "\n"); });
        if (SiteTitle("/", "localhost").empty())
            throw StepFailure(address + " does not answer with a page");
    });
}

TEST_F(ShippedPanel, NewSiteBlogAnswersWithItsInstalledPage)
{
    Step("new-site", [] {
        const unsigned long settings = OpenSitesPage();
        Shot("sites-page");
        Click(settings, at::NEW);
        const unsigned long dialog = Window("New site");
        Click(dialog, at::SITE_NAME);
        Type("Blog");
        Shot("new-site-dialog");
        Keys(dialog, {"Return"});
        WaitGone("New site");
        WaitFor("blog.localhost answering with its installed page, the wait over", [] {
            return SiteTitle("/", "blog.localhost") == "Blog" && Windows("Please wait").empty();
        });
        if (!Has(TestStack::ReadText(s_stack->Path("etc/hosts")), "blog.localhost"))
            throw StepFailure("no hosts line for blog.localhost");
        CloseSettings(settings);
    });
}

TEST_F(ShippedPanel, ImportedCodebaseAnswersWithTheDumpsContent)
{
    Step("import", [] {
        const unsigned long settings = OpenSitesPage();
        ImportNewsroom(settings, s_dump, "newsroom", "news");
        WaitFor("news.localhost answering with the dump's content, the wait over", [] {
            const HttpReply home = Http("/", "news.localhost");
            return Has(home.body, "<title>Imported Blog</title>") && Has(home.body, "Welcome from the dump") &&
                   Windows("Please wait").empty();
        });
        if (Sql("SELECT COUNT(*) FROM newsroom.watchdog") != "40\n")
            throw StepFailure("the dump's rows are not all in the database newsroom");
        CloseSettings(settings);
    });
}

TEST_F(ShippedPanel, FailedImportLeavesNothingOfIt)
{
    Step("failed-import", [] {
        const std::string cut = s_home->Path().utf8_string() + "/dumps/cut.sql.gz";
        const std::string whole = TestStack::ReadText(s_dump);
        TestStack::WriteText(cut, whole.substr(0, whole.size() / 2));
        const std::string folder = s_project + "/sites/cut.localhost";
        const std::string vhosts = s_stack->Path("apache/conf/extra/httpd-vhosts.conf");
        const unsigned long settings = OpenSitesPage();
        ImportNewsroom(settings, cut, "cutdb", "cut");
        const unsigned long box = Window("Error");
        Shot("failed-import-error");
        Keys(box, {"Return"});
        WaitGone("Error");
        WaitForAll({
            {"the import undone in the log", [] { return Has(Log(), "Import of 'cut.localhost' undone"); }},
            {"the database gone", [] { return Sql("SHOW DATABASES LIKE 'cutdb'").empty(); }},
            {"the site folder gone", [&] { return !fs::exists(folder); }},
            {"the virtual host gone", [&] { return !Has(TestStack::ReadText(vhosts), "cut.localhost"); }},
            {"the hosts line gone",
             [] { return !Has(TestStack::ReadText(s_stack->Path("etc/hosts")), "cut.localhost"); }},
            {"the record gone",
             [] { return !Has(TestStack::ReadText(s_stack->Path("dynamic.ini")), "cut.localhost"); }},
            {"the wait over", [] { return Windows("Please wait").empty(); }},
        });
        if (SiteTitle("/", "news.localhost") != "Imported Blog")
            throw StepFailure("the earlier import went with the failed one");
        CloseSettings(settings);
    });
}

TEST_F(ShippedPanel, EditedUrlPathAnswersThere)
{
    Step("edit", [] {
        const unsigned long settings = OpenSitesPage();
        SelectRow(settings, "blog.localhost");
        Click(settings, at::EDIT);
        const unsigned long dialog = Window("Edit site");
        Click(dialog, at::EDIT_URL_PATH);
        Keys(dialog, {"ctrl+a"});
        Type("journal");
        Shot("edit-dialog");
        Keys(dialog, {"Return"});
        WaitGone("Edit site");
        WaitFor("blog.localhost answering under /journal/, the wait over", [] {
            return SiteTitle("/journal/", "blog.localhost") == "Blog" && Windows("Please wait").empty();
        });
        CloseSettings(settings);
    });
}

TEST_F(ShippedPanel, DeleteWithYesRemovesEverythingOfTheSite)
{
    Step("delete", [] {
        const std::string folder = s_stack->CodebaseDir() + "/sites/blog.localhost";
        const std::string vhosts = s_stack->Path("apache/conf/extra/httpd-vhosts.conf");
        if (!fs::exists(folder) || !Has(TestStack::ReadText(vhosts), "blog.localhost"))
            throw StepFailure("blog.localhost is not there to be deleted");
        const std::string apachePidFile = s_stack->Path("apache/run/httpd.pid");
        const std::string apacheBefore = TestStack::ReadText(apachePidFile);
        const unsigned long settings = OpenSitesPage();
        SelectRow(settings, "blog.localhost");
        Click(settings, at::DELETE);
        const unsigned long question = Window("Delete Velora Drupal Site");
        Shot("delete-question");
        Keys(question, {"alt+y"});
        WaitGone("Delete Velora Drupal Site");
        WaitForAll({
            {"the site folder gone", [&] { return !fs::exists(folder); }},
            {"the database gone", [] { return Sql("SHOW DATABASES LIKE 'blog'").empty(); }},
            {"the virtual host gone", [&] { return !Has(TestStack::ReadText(vhosts), "blog.localhost"); }},
            {"the hosts line gone",
             [] { return !Has(TestStack::ReadText(s_stack->Path("etc/hosts")), "blog.localhost"); }},
            // Apache's restart comes after the delete, with a wait window
            // of its own.
            {"Apache restarted, the wait over",
             [&] {
                 const std::string apacheNow = TestStack::ReadText(apachePidFile);
                 return !apacheNow.empty() && apacheNow != apacheBefore && Has(StateOf("velora-apache"), "RUNNING") &&
                        Windows("Please wait").empty();
             }},
        });
        if (Sql("SHOW DATABASES LIKE 'newsroom'").empty() || SiteTitle("/", "news.localhost") != "Imported Blog")
            throw StepFailure("the imported site went with the deleted one");
        CloseSettings(settings);
    });
}

TEST_F(ShippedPanel, StopEndsBothServers)
{
    Step("stop", [] {
        const size_t idle = IdleCount();
        Click(s_main, at::START_STOP);
        WaitFor("both servers stopped and the window idle", [idle] {
            return IdleCount() > idle && Has(StateOf("velora-apache"), "STOPPED") &&
                   Has(StateOf("velora-mariadb"), "STOPPED");
        });
    });
}

TEST_F(ShippedPanel, ClosingTheWindowEndsThePanel)
{
    Step("closed", [] {
        CloseAsTheDesktopDoes(s_main);
        WaitFor("the panel to end", [] { return !s_panel->Running(); });
        const ChildResult run = s_panel->Wait(0);
        if (run.exitCode != 0)
            throw StepFailure("the panel ended with status " + std::to_string(run.exitCode));
        const std::vector<std::string> log = Lines(Log());
        if (log.empty() || !Has(log.back(), "=== Logging stopped ==="))
            throw StepFailure("the log does not end with its last line");
    });
}

// An import of `host` into the new database `database`, from a dump whose
// last statement holds it until the test has seen all its rows in, on a
// newly started panel with the stack running.
void ShippedPanel::StartHeldImport(const std::string& host, const std::string& database)
{
    s_main = 0;
    StartPanel();
    const size_t idle = IdleCount();
    Click(s_main, at::START_STOP);
    WaitFor("both servers running and the window idle", [idle] {
        return IdleCount() > idle && Has(StateOf("velora-apache"), "RUNNING") &&
               Has(StateOf("velora-mariadb"), "RUNNING");
    });
    const std::string held = s_home->Path().utf8_string() + "/dumps/" + database + ".sql";
    TestStack::WriteText(held, TestStack::ReadText(VEL_FIXTURES_DIR "/import/blog.sql") + "\nDO SLEEP(25);\n");

    const unsigned long settings = OpenSitesPage();
    ImportNewsroom(settings, held, database, host.substr(0, host.find('.')));
    WaitForAll({
        {"the wait window", [] { return !Windows("Please wait").empty(); }},
        {"every row of the dump in",
         [&] {
             try {
                 return Sql("SELECT COUNT(*) FROM " + database + ".watchdog") == "40\n";
             } catch (const std::exception&) {
                 return false; // the table is not there yet
             }
         }},
    });
    Shot("import-held");
}

// The panel has ended during the held import of `host`: it ended well, took
// back all the import made, stopped the stack as its settings say and wrote
// its closing log line.
void ShippedPanel::ExpectEndedAndImportUndone(const std::string& host, const std::string& database)
{
    const ChildResult run = s_panel->Wait(STEP_SECONDS);
    if (run.timedOut)
        throw StepFailure("the panel did not end within " + std::to_string(int(STEP_SECONDS)) + " s");
    if (run.exitCode != 0)
        throw StepFailure("the panel ended with status " + std::to_string(run.exitCode));
    const std::string log = Log();
    const std::vector<std::string> lines = Lines(log);
    if (!Has(log, "Import of '" + host + "' undone"))
        throw StepFailure("the log does not say that the import was undone");
    if (lines.empty() || !Has(lines.back(), "=== Logging stopped ==="))
        throw StepFailure("the log does not end with its last line");
    for (const char* service : {"velora-apache", "velora-mariadb"})
        if (!Has(StateOf(service), "STOPPED"))
            throw StepFailure(std::string(service) + " still runs: " + StateOf(service));
    if (fs::exists(s_stack->Path("mysql/data/" + database)))
        throw StepFailure("the database " + database + " is still there");
    const std::string folder = s_project + "/sites/" + host;
    if (fs::exists(folder))
        throw StepFailure("the site folder " + folder + " is still there");
    const std::string vhosts = s_stack->Path("apache/conf/extra/httpd-vhosts.conf");
    for (const std::string& file : {vhosts, s_stack->Path("etc/hosts"), s_stack->Path("dynamic.ini")})
        if (Has(TestStack::ReadText(file), host))
            throw StepFailure(file + " still names " + host);
}

// The desktop session ends (SIGTERM) while an import runs: the panel ends the
// import and everything else as for a close.
TEST_F(ShippedPanel, SessionEndDuringAnImportUndoesItAndStopsTheStack)
{
    Step("session-end-during-import", [] {
        StartHeldImport("held.localhost", "helddb");
        s_panel->Signal(SIGTERM);
        ExpectEndedAndImportUndone("held.localhost", "helddb");
    });
}

// The main window's close box during an import, with the settings open above
// it: the panel asks first. No keeps the import going; Yes ends it as above.
TEST_F(ShippedPanel, CloseBoxDuringAnImportAsksThenUndoesItAndStopsTheStack)
{
    Step("close-box-during-import", [] {
        StartHeldImport("kept.localhost", "keptdb");
        const char* const title = "Close Velora Drupal Control Panel";
        CloseAsTheDesktopDoes(s_main);
        Keys(Window(title), {"alt+n"});
        WaitGone(title);
        if (Windows("Please wait").empty() || !s_panel->Running())
            throw StepFailure("No did not keep the import going");

        CloseAsTheDesktopDoes(s_main);
        const unsigned long question = Window(title);
        Shot("close-question");
        Keys(question, {"alt+y"});
        ExpectEndedAndImportUndone("kept.localhost", "keptdb");
    });
}
