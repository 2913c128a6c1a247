// The settings dialog as a real window under Xvfb, over a throwaway copy of
// the demo stack with its real Apache, MariaDB, PHP and phpMyAdmin, a real
// site manager and a real service controller. The dialog runs modally, as
// the main window runs it; a timer acts in it while its modal loop runs.
// The desktop's opener is a stand-in on PATH that records its arguments.
#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "settings/commands.h"
#include "settings/settings.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/main_dlg.h"
#include "ui/settings_dlg.h"
#include "ui/settings_pages.h"

#include "support/gui_driver.h"
#include "support/mariadb_server.h"
#include "support/svc_event_recorder.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filefn.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using gui::PumpUntil;
using gui::Settle;

using Texts = std::vector<std::string>;

// One message box as the code under test asked for it. The texts are kept as UTF-8 strings, so the
// tests can compare them with plain literals and join them to file contents.
struct Box {
    std::string message, caption;
    long style;
};
// Boxes in the order they were asked for. SetUp empties the list, so an empty list at the end of a
// test means that nothing was reported to the user during it.
std::vector<Box> g_boxes;

// Stands in for the real message box. It answers wxOK at once, so code that reports an error
// carries on without a modal loop that nobody would close.
int RecordBox(const wxString& message, const wxString& caption, long style, wxWindow*)
{
    g_boxes.push_back({message.utf8_string(), caption.utf8_string(), style});
    return wxOK;
}

// An assertion would otherwise open a modal box and stall the suite.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    // ADD_FAILURE marks the test as failed but does not leave it, so the code that raised the
    // assertion runs on and the test still reaches its clean-up.
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
}

// Moves the real pointer to the middle of the window and clicks there, so the window must be on
// screen and uncovered. A control on a notebook page needs that page selected first.
void Click(wxWindow* window)
{
    wxUIActionSimulator sim;
    // Half the width and height are added to the top left corner: a control of 80 by 30 at (100,
    // 200) is clicked at (140, 215).
    sim.MouseMove(window->GetScreenPosition() + wxPoint(window->GetSize().x / 2, window->GetSize().y / 2));
    Settle();
    sim.MouseClick();
    Settle();
}

// A click as the control itself reports it.
void Press(wxWindow* button)
{
    // ProcessEvent runs the handlers before it returns and needs no pointer, so this also works
    // where a real click would depend on the window's place on the screen. The event object is set
    // because a handler further up may ask which control sent the event.
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// A choice in a list as the control reports it: a combo box's event or a
// choice's (the main window's sites list).
void Choose(wxControlWithItems* list, const wxString& item)
{
    // SetSelection changes the list without sending an event, which is why the event is built by
    // hand below. An item that is not in the list gives wxNOT_FOUND, and the event then carries
    // that instead of an index.
    list->SetSelection(list->FindString(item));
    wxCommandEvent event(wxDynamicCast(list, wxComboBox) ? wxEVT_COMBOBOX : wxEVT_CHOICE, list->GetId());
    event.SetEventObject(list);
    event.SetInt(list->GetSelection());
    list->GetEventHandler()->ProcessEvent(event);
}

// Process id held in a pid file, or 0 when the text is empty. std::stoi stops at the first
// character that is not a digit, so a newline after the number does no harm; text that does not
// start with a number makes it throw.
int PidIn(const std::string& file)
{
    const std::string text = TestStack::ReadText(file);
    return text.empty() ? 0 : std::stoi(text);
}

// Answers the first capture group of the first match, so the pattern needs a group in parentheses.
// Without a match the answer is empty, which looks the same as a group that matched nothing.
std::string Match(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// Counts occurrences that may overlap, because the search goes on one character after the last
// hit. This matters for parts that begin and end with a newline: in "\nport=5\nport=5\n" the part
// "\nport=5\n" is found at 0 and at 7, sharing the middle newline, and the answer is 2.
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Logs in to phpMyAdmin as the stack's administrator over the stack's
// Apache; answers the page after the login, empty when the login failed.
std::string PhpMyAdminHome(const TestStack& stack, const TempDir& dir)
{
    // The cookie jar is deleted first so that every call logs in anew; a session left by an
    // earlier call could otherwise show a logged-in page although the server no longer takes the
    // login.
    const std::string jar = (dir / "pma-cookies.txt").utf8_string();
    if (wxFileExists(jar))
        wxRemoveFile(jar);
    // The form has to be fetched before the login: its hidden token and session values belong to
    // the session whose cookie is now in the jar, and all of them are sent back together.
    const HttpReply form = stack.Http("/phpmyadmin/index.php", "localhost", "", jar);
    const std::string token = Match(form.body, "name=\"token\" value=\"([0-9a-f]+)\"");
    const std::string session = Match(form.body, "name=\"set_session\" value=\"([0-9a-f]+)\"");
    // The slash of the route is written as %2F because it travels as a form field. The
    // administrator of the demo stack logs in with an empty password.
    const HttpReply login = stack.Http(
        "/phpmyadmin/index.php?route=/", "localhost",
        "route=%2F&server=1&pma_username=root&pma_password=&token=" + token + "&set_session=" + session, jar);
    if (login.status != 302) // a refused login shows the form again
        return std::string();
    // The redirect is followed by hand, with the same jar, since the session cookie is what makes
    // this request a logged-in one.
    return stack.Http("/phpmyadmin/index.php?route=/", "localhost", "", jar).body;
}

// Fixture that builds the panel's objects around the shared demo stack. LoadPanel reads the
// configuration, makes the site manager and the controller and hands both to the settings
// commands; RunSettings then opens the dialog through such a command. Message boxes end up in
// g_boxes, service events in m_recorder and opened addresses in the file s_opened. The stack is
// shared, so a test that moves its ports has to tell it so with MovedTo.
class SettingsDialog : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The folder is a static object because the
    // changed PATH stays in force for the rest of the process and the script must still exist when
    // the last test opens something.
    static void SetUpTestSuite()
    {
        // The desktop's opener records the number of its arguments and the first.
        static TempDir bin;
        s_opened = bin / "opened.txt";
        // The shell fills in $# and $1 when the script is called. A path with a blank, passed
        // whole, gives "1|/x/a b"; the same path split at the blank would give "2|/x/a", so the
        // count shows a quoting mistake.
        bin.WriteFile("xdg-open",
                      "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" + s_opened.utf8_string() + "\"\n");
        // The mode is octal; without the execute bits the search along PATH would pass over the
        // script and find a real opener.
        wxChmod(bin / "xdg-open", 0755);
        wxString path;
        wxGetEnv("PATH", &path);
        wxSetEnv("PATH", bin.Path() + ":" + path);
    }

    void SetUp() override
    {
        // The previous handlers are kept because both settings are global to the process; TearDown
        // puts them back.
        m_previousBox = velSetBgMessageBoxFunc(RecordBox);
        m_previousAssert = wxSetAssertHandler(FailOnAssert);
        g_boxes.clear();
        if (wxFileExists(s_opened))
            wxRemoveFile(s_opened);
        // An exception from the stack's start becomes a fatal failure. FAIL returns from SetUp
        // before LoadPanel could use the null m_stack, and GoogleTest then skips the test's body
        // but still runs TearDown.
        try {
            m_stack = &TestStack::Shared();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        LoadPanel(m_stack->Dir());
    }

    // Takes things down in the reverse of their use. The command targets are raw pointers into
    // m_ctl and m_mgr, so they are cleared before either object is deleted, and the configuration
    // goes after the objects that were built from it.
    void TearDown() override
    {
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        velConfig::ResetForTesting();
        velSetBgMessageBoxFunc(m_previousBox);
        wxSetAssertHandler(m_previousAssert);
    }

    // The panel's long-lived objects over the stack description in `folder`,
    // as start-up builds them.
    void LoadPanel(const wxString& folder)
    {
        // The targets are dropped first because the site manager they point to is replaced two
        // lines further down. A test may call LoadPanel again, so there may already be an old one.
        velSetCommandTargets(nullptr, nullptr);
        velConfig::LoadFrom(folder);
        // Needs the configuration loaded just before: the manager is built from its static part.
        m_mgr.reset(velSiteManager::CreateFromConfig(velConfig::Inst()->GetStatic()));
        // The controller is made once for each test and outlives later calls, which replace the
        // configuration and the site manager around it. Its event sink therefore needs setting
        // once here.
        if (!m_ctl) {
            m_ctl = std::make_unique<velSvcController>(CreateSvcControllerInternal());
            m_ctl->SetEventSink(&m_recorder);
        }
        velSetCommandTargets(m_mgr.get(), m_ctl.get());
    }

    // Runs the settings command as the main window does, with `script`
    // acting in the dialog. Answers the command's result; `shown` tells
    // whether the dialog came up at all.
    bool RunSettings(int page, const std::function<void(CCSettingsDialog&)>& script, bool* shown = nullptr)
    {
        // Filled in by the second function while RunInModal is running, and read after that has
        // returned. Both are captured by reference, which is sound because neither outlives this
        // call.
        bool result = false;
        gui::RunInModal<CCSettingsDialog>(
            script,
            [&] {
                CCShowSettingsCmd command(nullptr, page);
                result = velRunCommand(command);
            },
            shown);
        return result;
    }

    // Null when the page at this number has another type, so a test that asserts on the result
    // also checks the order of the pages.
    template <class Page> static Page* PageOf(CCSettingsDialog& dialog, int number)
    {
        return dynamic_cast<Page*>(dialog.GetPage(number));
    }
    // Looks on page 1, the Ports page, by the field's id. The result is null when no text control
    // there has that id; the callers use it without asking.
    static wxTextCtrl* Field(CCSettingsDialog& dialog, int id)
    {
        return wxDynamicCast(dialog.GetPage(1)->FindWindow(id), wxTextCtrl);
    }
    // Takes the page and not the dialog, so the same helper serves pages placed straight into a
    // plain frame.
    static wxHyperlinkCtrl* Link(wxWindow* page, int id)
    {
        return wxDynamicCast(page->FindWindow(id), wxHyperlinkCtrl);
    }

    // Sets the two port fields and presses OK; answers once the dialog has
    // ended (the apply work is over).
    static void ApplyPorts(CCSettingsDialog& dialog, int apachePort, int mysqlPort)
    {
        // ChangeValue sets the text without sending a text event, unlike SetValue.
        Field(dialog, CCPortsPanel::ID_APACHE_PORT)->ChangeValue(wxString::Format("%d", apachePort));
        Field(dialog, CCPortsPanel::ID_MYSQL_PORT)->ChangeValue(wxString::Format("%d", mysqlPort));
        Press(dialog.FindWindow(wxID_OK));
        ASSERT_TRUE(PumpUntil([&dialog] { return !dialog.IsModal(); }));
    }

    // What the opener was given, one "<argument count>|<first argument>" each.
    static Texts Opened(size_t expected)
    {
        // Reads the opener's record from the start on each call. A file that does not exist yet
        // means that nothing was opened, not a failure.
        auto read = [] {
            Texts lines;
            if (!wxFileExists(s_opened))
                return lines;
            const std::string text = TempDir::ReadFile(s_opened);
            size_t start = 0;
            // A line counts once its newline is there, so a record caught half written is left for
            // the next look: "1|a\n1|b" gives one line, "1|a".
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            return lines;
        };
        // The opener runs detached: wait for its lines.
        PumpUntil([&] { return read().size() >= expected; }, 30);
        // Read once more, whether or not the wait succeeded: after a timeout the caller sees the
        // lines that did arrive, and lines beyond the expected number show up too. With 0 expected
        // the condition holds at once, so that call does not wait for anything.
        return read();
    }

    // Repeats until the port differs from both of the stack's own. Apache's present port would be
    // no change at all, and MySQL's would be refused as shared.
    int FreePort() const
    {
        for (;;) {
            const int port = MariaDbServer::FreePort();
            if (port != m_stack->ApachePort() && port != m_stack->MysqlPort())
                return port;
        }
    }

    // A pid that is the same before and after shows that the server was not restarted; a different
    // one shows that it was.
    int ApachePid() const { return PidIn(m_stack->Path("apache/run/httpd.pid")); }
    int MariaDbPid() const { return PidIn(m_stack->Path("mysql/run/service.pid")); }
    // Read from the codebase folder, where the default site's settings file holds the base URL and
    // the database port that a port change has to rewrite.
    std::string DefaultSettings() const
    {
        return TestStack::ReadText(m_stack->CodebaseDir() + "/sites/default/settings.php");
    }

    // Static because SetUpTestSuite fills it before any object of the fixture exists.
    static wxString s_opened;
    // Not owned: the stack is shared by the tests and outlives the fixture.
    TestStack* m_stack = nullptr;
    TempDir m_dir;
    // Declared before m_ctl, which holds a pointer to it as its event sink. Members are destroyed
    // in reverse order, so the recorder would outlive the controller even without TearDown.
    SvcEventRecorder m_recorder;
    std::unique_ptr<velSvcController> m_ctl;
    std::unique_ptr<velSiteManager> m_mgr;
    velBgMessageBoxFunc m_previousBox = nullptr;
    wxAssertHandler_t m_previousAssert = nullptr;
};

wxString SettingsDialog::s_opened;

} // namespace

// ---- opening ---------------------------------------------------------------------------

TEST_F(SettingsDialog, OpensWithTheStacksSettingsOnTheRequestedPage)
{
    // Taken from the stack and not written as constants, because tests that ran earlier may have
    // moved its ports.
    const int apache = m_stack->ApachePort();
    const int mysql = m_stack->MysqlPort();
    bool shown = false;
    EXPECT_TRUE(RunSettings(
        -1,
        [&](CCSettingsDialog& dialog) {
            EXPECT_EQ("Settings", dialog.GetTitle());
            wxBookCtrlBase* book = dialog.GetBookCtrl();
            // Guards the loop below, which asks for five titles by index. A failed ASSERT inside
            // the script leaves the script, not the whole test.
            ASSERT_EQ(5u, book->GetPageCount());
            const char* titles[] = {"Startup", "Ports", "Config", "Logs", "Sites"};
            for (size_t i = 0; i < 5; ++i)
                EXPECT_EQ(titles[i], book->GetPageText(i));
            EXPECT_EQ(0, book->GetSelection());

            // The demo stack's start-up options and the ports its files hold.
            auto* startup = PageOf<CCStartupPanel>(dialog, 0);
            ASSERT_TRUE(startup);
            EXPECT_TRUE(startup->GetStartStackOnPanelStart());
            EXPECT_TRUE(startup->GetStopStackOnPanelQuit());
            EXPECT_FALSE(startup->GetOpenSiteOnStartup());
            EXPECT_EQ(wxString::Format("%d", apache),
                      Field(dialog, CCPortsPanel::ID_APACHE_PORT)->GetValue());
            EXPECT_EQ(wxString::Format("%d", mysql), Field(dialog, CCPortsPanel::ID_MYSQL_PORT)->GetValue());

            wxWindow* config = dialog.GetPage(2);
            EXPECT_EQ(m_stack->Path("apache/conf/httpd.conf"),
                      Link(config, velConfigPanel::ID_EDIT_APACHE)->GetURL());
            EXPECT_EQ(m_stack->Path("mysql/my.cnf"), Link(config, velConfigPanel::ID_EDIT_MYSQL)->GetURL());
            EXPECT_EQ(m_stack->Path("php/php.ini"), Link(config, velConfigPanel::ID_EDIT_PHP)->GetURL());
            EXPECT_EQ(wxString::Format("http://localhost:%d/velora-drupal/phpinfo.php", apache),
                      Link(config, velConfigPanel::ID_PHPINFO)->GetURL());
            // The bold title is shown whole.
            dialog.GetBookCtrl()->SetSelection(2);
            Settle();
            wxWindow* title = wxWindow::FindWindowByLabel("Stack configuration files:", config);
            ASSERT_TRUE(title);
            // GetTextExtent measures with the control's own font. A bold text is wider than the
            // same text in the normal weight, so a control sized for the normal font would cut off
            // its end.
            EXPECT_GE(title->GetSize().x, title->GetTextExtent(title->GetLabel()).x);
            dialog.GetBookCtrl()->SetSelection(0);
            // The log report address waits for the page to be shown.
            wxWindow* logs = dialog.GetPage(3);
            EXPECT_EQ("http://", Link(logs, CCLogsPanel::ID_DBLOG)->GetURL());
            EXPECT_EQ(m_stack->Path("apache/logs/access.log"),
                      Link(logs, CCLogsPanel::ID_VIEW_ACCESS_LOG)->GetURL());
            EXPECT_EQ(m_stack->Path("apache/logs/error.log"),
                      Link(logs, CCLogsPanel::ID_VIEW_ERROR_LOG)->GetURL());
            EXPECT_EQ(m_stack->Path("mysql/logs/error.log"),
                      Link(logs, CCLogsPanel::ID_VIEW_MYSQL_LOG)->GetURL());
        },
        &shown));
    EXPECT_TRUE(shown);

    // Another page on request; one that does not exist keeps the first.
    const struct {
        // The edges are covered: 4 is the last page, 5 is one past it, and -1 asks for none in
        // particular.
        int page, selected;
    } cases[] = {{1, 1}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // Neither a page number nor wxNOT_FOUND (-1), so a script that never ran cannot pass for
        // any of the cases.
        int selected = -2;
        RunSettings(c.page,
                    [&](CCSettingsDialog& dialog) { selected = dialog.GetBookCtrl()->GetSelection(); });
        EXPECT_EQ(c.selected, selected);
    }
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(SettingsDialog, AConfigFileWithoutAPortLineKeepsTheDialogClosed)
{
    // A stack description whose MySQL configuration has lost its port lines.
    std::string staticIni = TestStack::ReadText(m_stack->Path("static.ini"));
    // The section is there but holds no port line, so the file can be read and yet gives no port.
    const wxString myCnf = m_dir.WriteFile("my.cnf", "[mysqld]\nbind-address=127.0.0.1\n");
    // The newlines on both sides tie the pattern to a whole line. If the line were not found, the
    // description would keep the stack's good my.cnf, the dialog would open and the checks below
    // would fail.
    staticIni = std::regex_replace(staticIni, std::regex("\nconfigPath=mysql/my.cnf\n"),
                                   "\nconfigPath=" + myCnf.utf8_string() + "\n");
    m_dir.WriteFile("static.ini", staticIni);
    m_dir.WriteFile("dynamic.ini", TestStack::ReadText(m_stack->Path("dynamic.ini")));
    // Replaces the configuration and site manager that SetUp loaded; the stack itself is left
    // alone.
    LoadPanel(m_dir.Path());

    // Starts as true so that the check below passes only if RunInModal itself reported that no
    // dialog came up.
    bool shown = true;
    EXPECT_FALSE(RunSettings(
        -1, [](CCSettingsDialog&) {}, &shown));
    EXPECT_FALSE(shown);
    ASSERT_EQ(1u, g_boxes.size());
    // The path in the message is that of the file written above, which shows that the dialog
    // failed on this file and not on one of the stack's.
    EXPECT_EQ("Cannot parse config file - " + myCnf.utf8_string(), g_boxes[0].message);
    EXPECT_EQ("Error", g_boxes[0].caption);
    EXPECT_TRUE(g_boxes[0].style & wxICON_ERROR);
}

TEST_F(SettingsDialog, OpensWithTheFocusOnThePagesFirstControlAndEnterPressesOk)
{
    // Not on the help button, which every page creates first: Enter there
    // would open the help page.
    const struct {
        // The control is given as a function because it does not exist until the dialog of that
        // pass has been created.
        int page;
        std::function<wxWindow*(CCSettingsDialog&)> first;
    } cases[] = {
        {-1, [](CCSettingsDialog& d) { return wxWindow::FindWindowByLabel(
                                           "Start stack when starting Velora Drupal Control Panel", d.GetPage(0)); }},
        {1, [](CCSettingsDialog& d) { return Field(d, CCPortsPanel::ID_APACHE_PORT); }},
        {4, [](CCSettingsDialog& d) { return d.GetPage(4)->FindWindow(6004); }},
    };
    // Each pass opens a new dialog, since it is the focus at opening that counts, not the focus
    // after turning a page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        RunSettings(c.page, [&](CCSettingsDialog& dialog) {
            wxWindow* first = c.first(dialog);
            ASSERT_TRUE(first);
            EXPECT_EQ(first, wxWindow::FindFocus());
            EXPECT_TRUE(first->HasFocus());
        });
    }

    // A real Enter on the Startup page presses OK: the dialog applies
    // (nothing changed) and ends, and no help page is opened.
    int result = 0;
    RunSettings(-1, [&](CCSettingsDialog& dialog) {
        // The key goes to whichever window has the focus, and it arrives as an event, so the
        // dialog's end has to be waited for. If it never ends, result stays 0 and the check after
        // the run fails as well.
        wxUIActionSimulator().Char(WXK_RETURN);
        ASSERT_TRUE(PumpUntil([&dialog] { return !dialog.IsModal(); }, 30)) << "Enter did not press OK";
        result = dialog.GetReturnCode();
    });
    EXPECT_EQ(wxID_OK, result);
    EXPECT_TRUE(Opened(0).empty());
    EXPECT_TRUE(g_boxes.empty());
}

// ---- pages -----------------------------------------------------------------------------

TEST_F(SettingsDialog, EachPagesHelpButtonOpensItsAddress)
{
    // The addresses are taken from the loaded configuration; the list below puts them in the order
    // of the pages, which for Logs and Configs is not the order of the names.
    const velCfgBlockHelp& help = velConfig::Inst()->GetStatic().help;
    // The Config and Logs pages take each other's key of the help block ...
    const wxString expected[] = {help.settingsStartup, help.settingsPorts, help.settingsLogs,
                                 help.settingsConfigs, help.settingsSites};
    // ... and the demo stack's keys are set so that each page gets its own help.
    const char* const pages[] = {"help/settings-startup.html", "help/settings-ports.html",
                                 "help/settings-configs.html", "help/settings-logs.html",
                                 "help/settings-sites.html"};
    RunSettings(-1, [&](CCSettingsDialog& dialog) {
        for (int page = 0; page < 5; ++page) {
            SCOPED_TRACE(page);
            // The page must be in front before its button is clicked, because Click uses the real
            // pointer.
            dialog.GetBookCtrl()->SetSelection(page);
            Settle();
            wxWindow* button = dialog.GetPage(page)->FindWindow(CCSettingsPanel::ID_HELP);
            ASSERT_TRUE(button);
            // In the top right corner, 5 pixels in.
            const wxSize client = dialog.GetPage(page)->GetClientSize();
            // Both subtractions are in pixels: on a page 400 wide the button's left edge is at
            // 375, which leaves 20 for the button and 5 for the margin.
            EXPECT_EQ(wxPoint(client.x - 20 - 5, 5), button->GetPosition());
            Click(button);
            // The record grows through the loop: page 0 leaves one line, page 4 the fifth. The
            // newest line belongs to the button just clicked, and the exact size check catches a
            // click that opened two pages.
            const Texts opened = Opened(page + 1);
            ASSERT_EQ(size_t(page + 1), opened.size());
            EXPECT_EQ("1|" + expected[page].utf8_string(), opened.back());
            EXPECT_EQ("1|file://" + m_stack->Path(pages[page]), opened.back());
        }
    });
}

TEST_F(SettingsDialog, TheLogsPageFollowsTheCurrentSiteAndTheListsChoice)
{
    // A second site, with a URL path, is the current one.
    velCfgBlockDynamicSites& sites = velConfig::Inst()->GetDynamic().sites;
    // The reference above reaches into the loaded configuration, so the site added here is seen by
    // the dialog without being saved to a file first.
    velSiteInfo dev;
    dev.host = "dev.test";
    dev.dbName = "dev";
    dev.drupalSiteDir = "dev.test";
    dev.urlPath = "dev/site";
    sites.SetSite(dev);
    sites.current = "DEV.test"; // matched without regard to case
    const int port = m_stack->ApachePort();

    RunSettings(-1, [&](CCSettingsDialog& dialog) {
        wxWindow* logs = dialog.GetPage(3);
        auto* combo = wxDynamicCast(logs->FindWindow(CCLogsPanel::ID_SITES), wxComboBox);
        wxHyperlinkCtrl* link = Link(logs, CCLogsPanel::ID_DBLOG);
        // Showing another page changes nothing here.
        dialog.GetBookCtrl()->SetSelection(1);
        Settle();
        // The list and the address are filled when the Logs page itself is activated, so both must
        // still be in their first state here.
        EXPECT_EQ(0u, combo->GetCount());
        EXPECT_EQ("http://", link->GetURL());

        dialog.GetBookCtrl()->SetSelection(3);
        Settle();
        ASSERT_EQ(2u, combo->GetCount());
        EXPECT_EQ("localhost", combo->GetString(0));
        EXPECT_EQ("dev.test", combo->GetString(1));
        EXPECT_EQ("dev.test", combo->GetValue());
        // Host, port, the site's URL path and the report's path are joined with single slashes.
        // For localhost, which has no URL path, that part drops out without leaving a double
        // slash.
        const wxString devUrl = wxString::Format("http://dev.test:%d/dev/site/admin/reports/dblog", port);
        EXPECT_EQ(devUrl, link->GetURL());
        // A hyperlink control keeps its label apart from its URL, so both are checked: one alone
        // could go on showing the previous site.
        EXPECT_EQ(devUrl, link->GetLabel());

        Choose(combo, "localhost");
        const wxString localUrl = wxString::Format("http://localhost:%d/admin/reports/dblog", port);
        EXPECT_EQ(localUrl, link->GetURL());
        EXPECT_EQ(localUrl, link->GetLabel());
        // The whole address is visible.
        EXPECT_GE(link->GetSize().x, link->GetBestSize().x);
        // Choosing here does not change the current site.
        EXPECT_EQ("DEV.test", velConfig::Inst()->GetDynamic().sites.current);
    });
}

TEST_F(SettingsDialog, PortFieldsTakeFiveCharactersAndRevertToTheDefaults)
{
    RunSettings(-1, [&](CCSettingsDialog& dialog) {
        dialog.GetBookCtrl()->SetSelection(1);
        Settle();
        wxTextCtrl* apache = Field(dialog, CCPortsPanel::ID_APACHE_PORT);
        wxTextCtrl* mysql = Field(dialog, CCPortsPanel::ID_MYSQL_PORT);
        for (wxTextCtrl* field : {apache, mysql}) {
            // Simulated keys go to the active window's focused control, so the dialog is raised
            // and the field focused before anything is typed.
            dialog.Raise();
            field->SetFocus();
            // With the old port selected, the first digit replaces it; otherwise the old digits
            // would use up part of the five places.
            field->SelectAll();
            Settle();
            wxUIActionSimulator sim;
            // Six digits are typed into a field that takes five: the last one is dropped, and the
            // field is not cleared or rejected.
            sim.Text("123456");
            Settle();
            EXPECT_EQ("12345", field->GetValue());
        }

        Click(dialog.GetPage(1)->FindWindow(CCPortsPanel::ID_REVERT));
        // Both fields hold "12345" at this point, so the expected values can only have come from
        // the button.
        EXPECT_EQ("8082", apache->GetValue());
        EXPECT_EQ("33066", mysql->GetValue());
    });
    // Nothing was saved: Cancel leaves the stack as it was.
    EXPECT_NE(std::string::npos, TestStack::ReadText(m_stack->Path("dynamic.ini"))
                                     .find("apachePort=" + std::to_string(m_stack->ApachePort())));
}

TEST_F(SettingsDialog, AWrongPortBringsThePortsPageToFrontAndFocusesItsField)
{
    // A helper process holds a TCP port for the length of this test, so one case can use a port
    // that is really taken, with an owner whose name and PID are known.
    TestServices services(m_dir / "services");
    SocketHolder holder(services, "tcp");
    // Without a port the last case would test port 0 and not a port in use.
    ASSERT_NE(0, holder.Port());
    const std::string held = std::to_string(holder.Port());
    const std::string apache = std::to_string(m_stack->ApachePort());
    const std::string mysql = std::to_string(m_stack->MysqlPort());

    struct Case {
        std::string apache, mysql;
        int focused; // the field's id
        std::string message;
    } const cases[] = {
        {"", mysql, CCPortsPanel::ID_APACHE_PORT, "Invalid port - "},
        {"65536", mysql, CCPortsPanel::ID_APACHE_PORT, "Invalid port - 65536"},
        {apache, "x1", CCPortsPanel::ID_MYSQL_PORT, "Invalid port - x1"},
        // The other server's port is a valid number, only taken; the field
        // that was changed to it keeps the focus.
        {apache, apache, CCPortsPanel::ID_MYSQL_PORT,
         "Port is in use - " + apache +
             "\nApache and MySQL cannot share a port: choose a different port for MySQL."},
        {mysql, mysql, CCPortsPanel::ID_APACHE_PORT,
         "Port is in use - " + mysql +
             "\nApache and MySQL cannot share a port: choose a different port for Apache."},
        {held, mysql, CCPortsPanel::ID_APACHE_PORT,
         "Port is in use - " + held +
             "\nOwning process: " + CCUtil::GetProcessName(holder.Pid()).utf8_string() +
             " (PID:" + std::to_string(holder.Pid()) + ")"},
    };
    // One dialog serves all the cases: a refused OK leaves it open. Both fields are set anew in
    // each pass, so no case depends on the values of the one before.
    RunSettings(-1, [&](CCSettingsDialog& dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            // Cleared for each case so that the count below stands for this OK alone: one box, not
            // one for each check that fails.
            g_boxes.clear();
            dialog.GetBookCtrl()->SetSelection(0); // the Ports page is hidden
            Settle();
            Field(dialog, CCPortsPanel::ID_APACHE_PORT)->ChangeValue(c.apache);
            Field(dialog, CCPortsPanel::ID_MYSQL_PORT)->ChangeValue(c.mysql);
            Press(dialog.FindWindow(wxID_OK));
            Settle();
            EXPECT_TRUE(dialog.IsModal());
            EXPECT_EQ(1, dialog.GetBookCtrl()->GetSelection());
            // May be null when no window has the focus; the -1 below then fails the comparison in
            // place of a crash.
            wxWindow* focus = wxWindow::FindFocus();
            EXPECT_EQ(c.focused, focus ? focus->GetId() : -1);
            ASSERT_EQ(1u, g_boxes.size());
            EXPECT_EQ(c.message, g_boxes[0].message);
            EXPECT_EQ("Error", g_boxes[0].caption);
            EXPECT_TRUE(g_boxes[0].style & wxICON_ERROR);
        }
    });
}

TEST_F(SettingsDialog, ConfigAndLogLinksOpenTheirFilesInTheEditor)
{
    // Files in a folder with blanks in its name: each reaches the opener as
    // one argument.
    const wxString folder = m_dir / "stack files";
    const wxString files[] = {folder + "/httpd main.conf", folder + "/my.cnf",    folder + "/php.ini",
                              folder + "/access log",      folder + "/error.log", folder + "/mysql err.log"};
    // Mid cuts off the folder's path and the slash after it, since WriteFile takes a name relative
    // to the folder: "/t/stack files/my.cnf" under "/t" becomes "stack files/my.cnf".
    for (const wxString& file : files)
        m_dir.WriteFile(file.Mid(m_dir.Path().length() + 1), "x\n");

    // The two pages stand in a plain frame without the dialog, so they can be given any paths and
    // any port. The frame owns them and deletes them with itself.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "pages");
    auto* config = new velConfigPanel(frame, wxID_ANY, files[0], files[1], files[2],
                                      "http://localhost:40000/velora-drupal/phpinfo.php");
    auto* logs = new CCLogsPanel(frame, wxID_ANY, 40000, files[3], files[4], files[5]);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(config);
    sizer->Add(logs);
    frame->SetSizerAndFit(sizer);
    frame->Show();
    Settle();

    Texts expected;
    const struct {
        wxWindow* page;
        int id;
        wxString target;
    } links[] = {
        {config, velConfigPanel::ID_EDIT_APACHE, files[0]},
        {config, velConfigPanel::ID_EDIT_MYSQL, files[1]},
        {config, velConfigPanel::ID_EDIT_PHP, files[2]},
        {logs, CCLogsPanel::ID_VIEW_ACCESS_LOG, files[3]},
        {logs, CCLogsPanel::ID_VIEW_ERROR_LOG, files[4]},
        {logs, CCLogsPanel::ID_VIEW_MYSQL_LOG, files[5]},
        {config, velConfigPanel::ID_PHPINFO, "http://localhost:40000/velora-drupal/phpinfo.php"},
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.target.utf8_string());
        wxHyperlinkCtrl* link = Link(l.page, l.id);
        ASSERT_TRUE(link);
        Click(link);
        // The whole list is compared after each click, so a link that opens its target twice or
        // passes it in pieces fails at once and under its own trace.
        expected.push_back("1|" + l.target.utf8_string());
        EXPECT_EQ(expected, Opened(expected.size()));
        // A followed link shows its normal colour.
        Settle();
        EXPECT_TRUE(!link->GetVisited() || link->GetVisitedColour() == link->GetNormalColour());
    }

    // The log report address of a site on a port above 32767, in full.
    logs->OnPageActivated();
    // Its click is left to the control, which opens the default browser.
    EXPECT_EQ("http://localhost:40000/admin/reports/dblog", Link(logs, CCLogsPanel::ID_DBLOG)->GetURL());
    // Destroying a top-level window is put off until the event loop is idle, so Settle follows to
    // have it gone before the next test.
    frame->Destroy();
    Settle();
}

// ---- applying --------------------------------------------------------------------------

TEST_F(SettingsDialog, OkWithNothingChangedClosesAndTouchesNothing)
{
    // The files that a port change or a saved option would rewrite. The site's settings file lies
    // in the codebase folder and is read separately below.
    const std::string files[] = {"apache/conf/httpd.conf", "mysql/my.cnf", "dynamic.ini",
                                 "htdocs/phpmyadmin/config.inc.php"};
    std::vector<std::string> before;
    for (const std::string& file : files)
        before.push_back(TestStack::ReadText(m_stack->Path(file)));
    const std::string settings = DefaultSettings();
    const int apachePid = ApachePid();
    const int mariaDbPid = MariaDbPid();
    // Processing comes before clearing, so that events left from the preparation are taken in and
    // thrown away, and what is recorded later belongs to the dialog.
    m_recorder.Process();
    m_recorder.Clear();

    bool closed = false;
    RunSettings(-1, [&](CCSettingsDialog& dialog) {
        Press(dialog.FindWindow(wxID_OK));
        closed = PumpUntil([&dialog] { return !dialog.IsModal(); });
    });
    EXPECT_TRUE(closed);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i], TestStack::ReadText(m_stack->Path(files[i]))) << files[i];
    EXPECT_EQ(settings, DefaultSettings());
    // Equal contents alone would not rule out a restart with the same settings; the unchanged pids
    // do.
    EXPECT_EQ(apachePid, ApachePid());
    EXPECT_EQ(mariaDbPid, MariaDbPid());
    EXPECT_EQ(Texts(), m_recorder.Process());
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(SettingsDialog, AStartUpOptionIsSavedWithoutTouchingTheStack)
{
    const std::string httpd = TestStack::ReadText(m_stack->Path("apache/conf/httpd.conf"));
    const std::string myCnf = TestStack::ReadText(m_stack->Path("mysql/my.cnf"));
    const int apachePid = ApachePid();

    // Switched on and then off again, which leaves the shared stack's option as the other tests
    // expect it.
    for (bool open : {true, false}) {
        SCOPED_TRACE(open);
        RunSettings(-1, [&](CCSettingsDialog& dialog) {
            auto* check = wxDynamicCast(
                wxWindow::FindWindowByLabel("Open my site at startup", dialog.GetPage(0)), wxCheckBox);
            ASSERT_TRUE(check);
            // The box must show the opposite before the click. In the second pass this also proves
            // that the value saved by the first was read back into a new dialog.
            EXPECT_NE(open, check->GetValue());
            Click(check);
            EXPECT_EQ(open, check->GetValue());
            Press(dialog.FindWindow(wxID_OK));
            EXPECT_TRUE(PumpUntil([&dialog] { return !dialog.IsModal(); }));
        });
        EXPECT_TRUE(Contains(TestStack::ReadText(m_stack->Path("dynamic.ini")),
                             open ? "openSiteOnStartup=1" : "openSiteOnStartup=0"));
    }
    EXPECT_EQ(httpd, TestStack::ReadText(m_stack->Path("apache/conf/httpd.conf")));
    EXPECT_EQ(myCnf, TestStack::ReadText(m_stack->Path("mysql/my.cnf")));
    EXPECT_EQ(apachePid, ApachePid());
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(SettingsDialog, ANewApachePortMovesTheSitesAndApacheAnswersThere)
{
    // Once with Apache running, once with Apache stopped before: both times
    // it answers on the new port afterwards.
    for (bool stoppedBefore : {false, true}) {
        SCOPED_TRACE(stoppedBefore ? "stopped before" : "running");
        // The first pass has rewritten the configuration files, so the second loads them again and
        // starts from what is on disk, as a newly started panel would.
        LoadPanel(m_stack->Dir());
        if (stoppedBefore) {
            // Stopped through the service command and not the panel's controller, with its output
            // in the message should it fail.
            const ChildResult r = m_stack->Svc({"stop", "velora-apache"});
            ASSERT_EQ(0, r.exitCode) << r.out << r.err;
        }
        const int port = FreePort();
        const int mysql = m_stack->MysqlPort();
        RunSettings(-1, [&](CCSettingsDialog& dialog) { ApplyPorts(dialog, port, mysql); });
        // The streamed text is evaluated only when the assertion fails, and then there is at least
        // one box, so g_boxes[0] is not touched on an empty list.
        ASSERT_TRUE(g_boxes.empty()) << g_boxes[0].message;
        // The ports have really moved by now, so the shared stack has to be told; the requests
        // below and the tests that follow rely on its port numbers.
        m_stack->MovedTo(port, mysql);

        const std::string httpd = TestStack::ReadText(m_stack->Path("apache/conf/httpd.conf"));
        const std::string p = std::to_string(port);
        // The newline after the number matters: without it "Listen 808" would also be found in
        // "Listen 8082". The newline in front keeps out indented or commented lines.
        EXPECT_TRUE(Contains(httpd, "\nListen " + p + "\n")) << httpd;
        EXPECT_TRUE(Contains(httpd, "\nServerName localhost:" + p + "\n")) << httpd;
        // One line in all shows that the old port was replaced and not kept beside the new one.
        EXPECT_EQ(1, CountOf(httpd, "\nListen "));
        // The virtual host's name without a port stays as it was.
        EXPECT_TRUE(Contains(httpd, "\n    ServerName localhost\n")) << httpd;
        const std::string dynamic = TestStack::ReadText(m_stack->Path("dynamic.ini"));
        EXPECT_TRUE(Contains(dynamic, "apachePort=" + p + "\nmysqlPort=" + std::to_string(mysql))) << dynamic;
        EXPECT_TRUE(Contains(DefaultSettings(), "$base_url = 'http://localhost:" + p + "';"));

        // The page is checked as well as the status, because another server answering on that port
        // could also return 200.
        const HttpReply home = m_stack->Http("/");
        EXPECT_EQ(200, home.status) << home.body;
        EXPECT_TRUE(Contains(home.body, "<title>Velora Drupal Stack</title>")) << home.body;
        EXPECT_TRUE(Contains(PhpMyAdminHome(*m_stack, m_dir), "logout"));
    }
}

TEST_F(SettingsDialog, ANewMysqlPortMovesMariaDbAndPhpMyAdminFollows)
{
    // Passed back unchanged, so MySQL's port is the one difference the dialog has to apply.
    const int apache = m_stack->ApachePort();
    const int port = FreePort();
    const int mariaDbPid = MariaDbPid();
    RunSettings(-1, [&](CCSettingsDialog& dialog) { ApplyPorts(dialog, apache, port); });
    ASSERT_TRUE(g_boxes.empty()) << g_boxes[0].message;
    m_stack->MovedTo(apache, port);

    const std::string p = std::to_string(port);
    const std::string myCnf = TestStack::ReadText(m_stack->Path("mysql/my.cnf"));
    // The file holds the port twice. This counts the lines with the new value and the next check
    // counts the port lines of any value; both being 2 means that no line kept the old port.
    EXPECT_EQ(2, CountOf(myCnf, "\nport=" + p + "\n")) << myCnf;
    EXPECT_EQ(2, CountOf(myCnf, "\nport=")) << myCnf;
    EXPECT_TRUE(Contains(TestStack::ReadText(m_stack->Path("htdocs/phpmyadmin/config.inc.php")),
                         "$cfg['Servers'][$i]['port'] = '" + p + "';"));
    const std::string dynamic = TestStack::ReadText(m_stack->Path("dynamic.ini"));
    EXPECT_TRUE(Contains(dynamic, "apachePort=" + std::to_string(apache) + "\nmysqlPort=" + p)) << dynamic;
    EXPECT_TRUE(Contains(DefaultSettings(), "'port' => " + p + " );"));

    // The new pid shows a restart, and the query after it asks the running server for its port,
    // which the rewritten file alone would not prove.
    EXPECT_NE(mariaDbPid, MariaDbPid());
    EXPECT_EQ(p + "\n", m_stack->Sql("SELECT @@port"));
    const std::string pma = PhpMyAdminHome(*m_stack, m_dir);
    EXPECT_TRUE(Contains(pma, "logout"));
    // On failure the page is cut to its first 3000 characters to keep the message readable.
    EXPECT_TRUE(Contains(pma, ":" + p)) << pma.substr(0, 3000);
}

TEST_F(SettingsDialog, BothPortsChangeApacheFirst)
{
    const int apache = FreePort();
    int mysql = FreePort();
    // Two requests for a free port may give the same number, as neither port is taken yet, and a
    // shared port would be refused by the dialog.
    while (mysql == apache)
        mysql = FreePort();
    m_recorder.Process();
    m_recorder.Clear();
    RunSettings(-1, [&](CCSettingsDialog& dialog) { ApplyPorts(dialog, apache, mysql); });
    ASSERT_TRUE(g_boxes.empty()) << g_boxes[0].message;
    m_stack->MovedTo(apache, mysql);

    // The number in front of the colon tells the services apart. Service 0 has to stop and be
    // running again before service 1 is stopped, so the exact list fails both on another order and
    // on an extra restart.
    EXPECT_EQ(Texts({"0:stop", "0:notR", "0:strt", "0:run", "1:stop", "1:notR", "1:strt", "1:run"}),
              m_recorder.Process());
    EXPECT_EQ(200, m_stack->Http("/").status);
    EXPECT_EQ(std::to_string(mysql) + "\n", m_stack->Sql("SELECT @@port"));
}

TEST_F(SettingsDialog, APortTakenWhenApacheRestartsIsReportedAndCanBePutRight)
{
    // Another program takes the port between the check and the restart.
    TestServices services(m_dir / "services");
    SocketHolder holder(services, "tcp");
    ASSERT_NE(0, holder.Port());
    const int oldPort = m_stack->ApachePort();
    // Apply takes the settings before and after and works on the difference. It is called directly
    // here because the dialog's own check would refuse the held port before anything was applied.
    CCSettingsData snapshot;
    CCSettings::Load(snapshot);
    CCSettingsData changed = snapshot;
    changed.apachePort = holder.Port();

    // Stays empty if Apply does not throw; the search below then finds nothing and the test fails.
    std::string message;
    try {
        CCSettings::Apply(snapshot, changed);
    } catch (const CCException& e) {
        message = e.GetMessage().utf8_string();
    }
    const std::string p = std::to_string(holder.Port());
    // Position 0 means that the message begins with this sentence, not merely that it contains it.
    EXPECT_EQ(0u, message.find("Cannot start service 'velora-apache'.")) << message;
    // The message lists the steps that were done and then the one that failed, so the user can
    // tell that the files already carry the new port.
    EXPECT_TRUE(Contains(message, "\n  - Apache port " + p +
                                      " written to the sites' settings files\nFailed:\n"
                                      "  - Apache restarted on port " +
                                      p))
        << message;
    EXPECT_TRUE(Contains(m_stack->Svc({"status", "velora-apache"}).out, "STOPPED"));

    // Back to the old port: Apache starts there again.
    CCSettingsData now;
    // Loaded again because the failed attempt has left the new port in the files. The first
    // snapshot no longer describes them, and going back from it to the old port would look like no
    // change.
    CCSettings::Load(now);
    EXPECT_EQ(holder.Port(), now.apachePort);
    CCSettingsData back = now;
    back.apachePort = oldPort;
    // Not wrapped in a try block: an exception here is a failure of the test. The request that
    // follows goes to the old port, as MovedTo was never called.
    CCSettings::Apply(now, back);
    EXPECT_EQ(200, m_stack->Http("/").status);
}

// ---- the main window ---------------------------------------------------------------------

TEST_F(SettingsDialog, SettingsAndMoreOfTheMainWindowOpenTheDialog)
{
    velSetSvcRegistryDir(m_stack->Path("services"));
    // The weak reference becomes null when the window is deleted, which the end of the test waits
    // for. The window works with the fixture's controller and site manager, so it has to be gone
    // before TearDown deletes them.
    wxWeakRef<CCFrame> frame = new CCFrame(m_ctl.get(), m_mgr.get());
    frame->Show();
    // The window is used once the controller has nothing left to do, so that work still under way
    // cannot mix with the clicks below.
    ASSERT_TRUE(PumpUntil([this] { return m_ctl->IsIdle(); }));
    Settle();

    // The way in is a function, since it is run in the place of the command that RunSettings would
    // issue: it blocks in the dialog's modal loop while the script acts.
    struct Case {
        const char* how;
        std::function<void()> open;
        int page; // selected when the dialog shows
    } const cases[] = {
        {"Settings...", [&] { Press(frame->FindWindow(CCFrame::ID_SETTINGS)); }, 0},
        // "More..." of the sites list opens the Sites page.
        {"More...",
         [&] { Choose(wxDynamicCast(frame->FindWindow(CCFrame::ID_SITES_COMBO), wxChoice), "More..."); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int selected = -2;
        wxWindow* parent = nullptr;
        bool shown = false;
        gui::RunInModal<CCSettingsDialog>(
            [&](CCSettingsDialog& dialog) {
                selected = dialog.GetBookCtrl()->GetSelection();
                // Recorded to show that the dialog is modal over the main window; the commands of
                // RunSettings pass no parent.
                parent = dialog.GetParent();
            },
            c.open, &shown);
        EXPECT_TRUE(shown);
        EXPECT_EQ(c.page, selected);
        EXPECT_EQ(frame.get(), parent);
    }
    EXPECT_TRUE(g_boxes.empty());
    // Deletion is put off to the event loop, so events are pumped until the weak reference is
    // null.
    frame->Destroy();
    PumpUntil([&frame] { return !frame; }, 10);
    // The recorder is made the controller's sink again once the window is gone, as LoadPanel had
    // set it.
    m_ctl->SetEventSink(&m_recorder);
}
