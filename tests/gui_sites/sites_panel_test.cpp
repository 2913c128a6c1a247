// The Sites page of the settings dialog as a real window under Xvfb, over a
// throwaway copy of the demo stack with its real Apache, MariaDB and PHP, a
// real site manager and a real service controller: the list, the button
// rules, the delete question, double clicks, and the chain of events a new
// site sets off (Apache restart, installer, administrator password, latest
// created site), including the ways it ends early.
#include "cfg/cfg.h"
#include "cfg/cfg_watch.h"
#include "settings/commands.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/settings_dlg.h"
#include "ui/site_dlg.h"
#include "ui/sites_panel.h"

#include "support/child_process.h"
#include "support/gui_driver.h"
#include "support/gui_screen.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using gui::BoxRecorder;

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What the "Please wait" dialogs said, each as it was shown.
class ProgressShown : public gui::ShowRecorder<velCreateSiteProgressDlg> {
public:
    ProgressShown() : ShowRecorder([](velCreateSiteProgressDlg& dialog) { return dialog.GetMessage(); }) {}
};

// Ends every modal site dialog that shows up with Cancel and counts them:
// for actions that must open none, or exactly one.
class SiteDlgCloser : public wxTimer {
public:
    SiteDlgCloser() { Start(30); }
    void Notify() override
    {
        if (velSiteDlg* dialog = gui::ModalDialog<velSiteDlg>()) {
            ++shown;
            newSite = dialog->IsNewSite();
            dialog->EndModal(wxID_CANCEL);
        }
    }
    int shown = 0;
    bool newSite = false;
};

class SitesPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MariaDbServer::BindClientLibrary();
        // The desktop's opener records what it was asked to open.
        static TempDir bin;
        s_opened = bin / "opened.txt";
        bin.WriteFile("xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + s_opened.utf8_string() + "\"\n");
        wxChmod(bin / "xdg-open", 0755);
        wxString path;
        wxGetEnv("PATH", &path);
        wxSetEnv("PATH", bin.Path() + ":" + path);
    }

    void SetUp() override
    {
        m_previousAssert = wxSetAssertHandler(FailOnAssert);
        try {
            m_stack = &TestStack::Shared();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        velConfig::LoadFrom(m_stack->Dir());
        m_mgr.reset(velSiteManager::CreateFromConfig(velConfig::Inst()->GetStatic()));
        m_ctl = std::make_unique<velSvcController>(CreateSvcControllerInternal());
        velSetCommandTargets(m_mgr.get(), m_ctl.get());
        if (wxFileExists(s_opened))
            wxRemoveFile(s_opened);
    }

    void TearDown() override
    {
        CloseDialog();
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        velConfig::ResetForTesting();
        wxSetAssertHandler(m_previousAssert);
    }

    // The settings dialog on its Sites page, shown without a modal loop so
    // that the test body can act in it.
    velSitesPanel* OpenPage()
    {
        m_dialog = new CCSettingsDialog(nullptr, 4);
        m_dialog->Show();
        gui::Settle();
        auto* page = dynamic_cast<velSitesPanel*>(m_dialog->GetPage(4));
        EXPECT_TRUE(page);
        EXPECT_EQ(4, m_dialog->GetBookCtrl()->GetSelection());
        return page;
    }

    void CloseDialog()
    {
        if (m_dialog) {
            m_dialog->Destroy();
            gui::PumpUntil([this] { return !m_dialog; }, 10);
        }
    }

    // A site made straight through the site manager (no restart, no installer).
    void AddSite(const wxString& host, const wxString& db, const wxString& urlPath = wxString())
    {
        if (m_mgr->HasSite(host))
            return;
        velSiteInfo si;
        si.host = host;
        si.dbName = db;
        si.drupalSiteDir = host;
        m_mgr->CreateSite(si);
        if (!urlPath.empty())
            m_mgr->EditSiteUrlPath(host, urlPath);
    }

    int RowOf(velSitesPanel* page, const wxString& host) const
    {
        for (int i = 0; i < m_mgr->GetSiteCount(); ++i)
            if (page->GetSiteHost(i) == host)
                return i;
        return -1;
    }

    // A real click (or double click) on the row of `host`.
    void ClickRow(velSitesPanel* page, const wxString& host, bool twice = false)
    {
        const int row = RowOf(page, host);
        ASSERT_GE(row, 0) << host;
        velSitesListView* list = page->GetListView();
        list->EnsureVisible(row);
        gui::Settle();
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(row, rect));
        gui::ClickAt(list, wxPoint(rect.x + 40, rect.y + rect.height / 2), twice);
    }

    static wxButton* Button(velSitesPanel* page, int id)
    {
        return wxDynamicCast(page->FindWindow(id), wxButton);
    }

    // Enabled state of "Go To...", "Edit..." and "Delete", as "GED" letters
    // (a dash for a disabled one).
    static std::string Enabled(velSitesPanel* page)
    {
        std::string state;
        state += Button(page, velSitesPanel::ID_GOTO)->IsEnabled() ? 'G' : '-';
        state += Button(page, velSitesPanel::ID_EDIT)->IsEnabled() ? 'E' : '-';
        state += Button(page, velSitesPanel::ID_DELETE)->IsEnabled() ? 'D' : '-';
        return state;
    }

    std::string Sql(const std::string& sql) const
    {
        std::string out = m_stack->Sql(sql);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    bool DbExists(const std::string& db) const
    {
        return Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db + "'") == "1";
    }
    // The administrator's stored password hash of a site's database.
    std::string AdminHash(const std::string& db) const
    {
        return Sql("SELECT pass FROM `" + db + "`.users WHERE uid=1");
    }
    std::string LatestCreatedDb() const
    {
        velSiteInfo si;
        m_mgr->GetSiteByHost(m_mgr->GetLatestCreatedSite(), &si);
        return DbExists(si.dbName.utf8_string()) ? si.dbName.utf8_string() : "drupal";
    }

    std::string Hosts() const { return TestStack::ReadText(m_mgr->GetHostsFilePath().utf8_string()); }
    std::string VHosts() const { return TestStack::ReadText(m_mgr->GetApacheVHostsCfgPath().utf8_string()); }
    wxString SiteDir(const wxString& host) const { return m_mgr->GetSitesDir() + "/" + host; }

    // Clicks "New..."; the new-site dialog gets `siteName` (and what `more`
    // enters) and OK, or Cancel when `siteName` is empty.
    void CreateThroughPage(velSitesPanel* page, const wxString& siteName,
                           const std::function<void(velSiteDlg*)>& more = {})
    {
        gui::Script script;
        script.Add(
            "site dialog", [] { return gui::ModalDialog<velSiteDlg>() != nullptr; },
            [siteName, more] {
                velSiteDlg* dialog = gui::ModalDialog<velSiteDlg>();
                if (siteName.empty()) {
                    gui::Press(dialog->FindWindow(wxID_CANCEL));
                    return;
                }
                wxDynamicCast(dialog->FindWindow(velSiteDlg::ID_SITE_NAME), wxTextCtrl)->SetValue(siteName);
                if (more)
                    more(dialog);
                gui::Press(dialog->FindWindow(wxID_OK));
            });
        script.Start();
        gui::Click(Button(page, velSitesPanel::ID_NEW));
        EXPECT_TRUE(gui::PumpUntil([&script] { return script.Done() || script.Failed(); }));
    }

    static wxString s_opened;
    TestStack* m_stack = nullptr;
    std::unique_ptr<velSiteManager> m_mgr;
    std::unique_ptr<velSvcController> m_ctl;
    wxWeakRef<CCSettingsDialog> m_dialog;
    BoxRecorder m_boxes;
    wxAssertHandler_t m_previousAssert = nullptr;
};

wxString SitesPage::s_opened;

} // namespace

// ---- the list and its buttons ------------------------------------------------------------

TEST_F(SitesPage, TheListShowsEverySiteWithItsAddressAndDatabase)
{
    AddSite("list.localhost", "list_db", "news/today");
    velSitesPanel* page = OpenPage();
    velSitesListView* list = page->GetListView();
    EXPECT_EQ(velSitesListView::ID, list->GetId());
    EXPECT_TRUE(list->HasFlag(wxLC_VIRTUAL));
    EXPECT_TRUE(list->HasFlag(wxLC_SINGLE_SEL));
    ASSERT_EQ(2, list->GetColumnCount());
    const char* const titles[] = {"URL", "Database"};
    for (int c = 0; c < 2; ++c) {
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
        ASSERT_TRUE(list->GetColumn(c, column));
        EXPECT_EQ(titles[c], column.GetText());
    }
    // Every text shows whole, "velora_default" of the default site too (the
    // list keeps 8 pixels of a cell for its margins), and the two columns
    // still fill the list's usual width of 280 + 99 pixels.
    for (int row = 0; row < list->GetItemCount(); ++row)
        for (int c = 0; c < 2; ++c)
            EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(list->GetItemText(row, c)).x + 8)
                << list->GetItemText(row, c);
    EXPECT_GE(list->GetColumnWidth(1), 99);
    EXPECT_EQ(280 + 99, list->GetColumnWidth(0) + list->GetColumnWidth(1));

    // One row per site, in list order.
    const int port = m_stack->ApachePort();
    ASSERT_EQ(m_mgr->GetSiteCount(), list->GetItemCount());
    for (int row = 0; row < m_mgr->GetSiteCount(); ++row) {
        velSiteInfo si;
        m_mgr->GetSite(row, &si);
        SCOPED_TRACE(si.host);
        EXPECT_EQ(wxString::Format("http://%s:%d/%s", si.host, port, si.urlPath), list->GetItemText(row, 0));
        EXPECT_EQ(si.dbName, list->GetItemText(row, 1));
    }
    EXPECT_EQ(wxString::Format("http://list.localhost:%d/news/today", port),
              list->GetItemText(RowOf(page, "list.localhost"), 0));
    EXPECT_EQ(wxString::Format("http://localhost:%d/", port), list->GetItemText(RowOf(page, "localhost"), 0));

    // A row past the end (the list is about to be refreshed) reads "?".
    EXPECT_EQ("?", list->OnGetItemText(m_mgr->GetSiteCount(), 0));

    // The five buttons in their order, 100 pixels wide.
    const char* labels[] = {"New...", "Import...", "Go To...", "Edit...", "Delete"};
    for (int id = velSitesPanel::ID_NEW; id <= velSitesPanel::ID_DELETE; ++id) {
        wxButton* button = Button(page, id);
        ASSERT_TRUE(button) << id;
        EXPECT_EQ(labels[id - velSitesPanel::ID_NEW], button->GetLabel());
        EXPECT_EQ(100, button->GetSize().x);
    }
    EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
}

TEST_F(SitesPage, TheButtonsFollowTheSelectedRow)
{
    AddSite("rules.localhost", "rules");
    velSitesPanel* page = OpenPage();
    EXPECT_EQ("---", Enabled(page)) << "nothing selected at first";
    EXPECT_TRUE(Button(page, velSitesPanel::ID_NEW)->IsEnabled());
    EXPECT_TRUE(Button(page, velSitesPanel::ID_IMPORT)->IsEnabled());

    const struct {
        const char* host; // clicked row; null: the selection is cleared
        const char* enabled;
    } cases[] = {
        {"localhost", "G--"},       // the default site can only be opened
        {"rules.localhost", "GED"}, // any other site can be edited and deleted too
        {"localhost", "G--"},       // and back
        {nullptr, "---"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "none");
        if (c.host) {
            ClickRow(page, c.host);
            EXPECT_EQ(RowOf(page, c.host), page->GetListView()->GetFirstSelected());
        } else {
            page->GetListView()->Select(page->GetListView()->GetFirstSelected(), false);
            gui::Settle();
        }
        EXPECT_EQ(c.enabled, Enabled(page));
    }
}

TEST_F(SitesPage, ADoubleClickEditsASiteButNeverTheDefaultSite)
{
    AddSite("rules.localhost", "rules");
    velSitesPanel* page = OpenPage();
    ProgressShown progress;
    const struct {
        const char* host;
        int dialogs; // edit dialogs the double click opens
    } cases[] = {{"localhost", 0}, {"rules.localhost", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        SiteDlgCloser closer;
        ClickRow(page, c.host, true);
        gui::Settle();
        EXPECT_EQ(c.dialogs, closer.shown);
        EXPECT_FALSE(closer.newSite);
    }
    // A cancelled edit changes nothing and starts no restart.
    EXPECT_FALSE(page->GetProgressDlg());
    EXPECT_TRUE(progress.Shown().empty());
    EXPECT_TRUE(m_mgr->HasSite("rules.localhost"));
    EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
}

TEST_F(SitesPage, GoToOpensTheSelectedSite)
{
    AddSite("rules.localhost", "rules");
    velSitesPanel* page = OpenPage();
    ClickRow(page, "rules.localhost");
    gui::Click(Button(page, velSitesPanel::ID_GOTO));
    // Its database is still empty: the browser lands on the installer.
    const std::string expected =
        "http://rules.localhost:" + std::to_string(m_stack->ApachePort()) + "/install.php\n";
    EXPECT_TRUE(gui::PumpUntil([&] { return TempDir::ReadFile(s_opened) == expected; }))
        << TempDir::ReadFile(s_opened);
}

TEST_F(SitesPage, DeleteAsksFirstAndNoChangesNothing)
{
    AddSite("gone.localhost", "gone_db", "old");
    AddSite("after.localhost", "after_db"); // the row that moves up into the deleted one's place
    velSitesPanel* page = OpenPage();
    const int port = m_stack->ApachePort();
    // Apache serves the site; once deleted, it must stop doing so.
    m_stack->RestartApache();
    const HttpReply before = m_stack->Http("/old/", "gone.localhost");
    ASSERT_TRUE(Has(before.body, "Site not installed")) << before.headers << before.body.substr(0, 400);
    const struct {
        int answer;
        bool remains;
    } cases[] = {{wxNO, true}, {wxYES, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer == wxYES ? "Yes" : "No");
        m_boxes.Clear();
        m_boxes.Answer(c.answer);
        const int rows = page->GetListView()->GetItemCount();
        ClickRow(page, "gone.localhost");
        gui::Click(Button(page, velSitesPanel::ID_DELETE));

        ASSERT_EQ(1u, m_boxes.Boxes().size()) << m_boxes.Texts();
        const gui::Box& box = m_boxes.Boxes()[0];
        EXPECT_EQ("Delete Velora Drupal Site", box.caption);
        EXPECT_EQ(wxString::Format("Are you sure you want to delete the site http://gone.localhost:%d/old "
                                   "including the associated gone_db MySQL database and files?\n\n"
                                   "The delete can be undone: \"Restore...\" brings the site back with its "
                                   "database and files.",
                                   port),
                  box.message);
        EXPECT_EQ(wxYES_NO | wxNO_DEFAULT | wxICON_WARNING,
                  box.style & (wxYES_NO | wxNO_DEFAULT | wxICON_WARNING));

        EXPECT_EQ(c.remains, m_mgr->HasSite("gone.localhost"));
        EXPECT_EQ(c.remains, wxDirExists(SiteDir("gone.localhost")));
        EXPECT_EQ(c.remains, DbExists("gone_db"));
        EXPECT_EQ(c.remains, Has(Hosts(), "gone.localhost"));
        EXPECT_EQ(c.remains, Has(VHosts(), "gone.localhost"));
        EXPECT_EQ(c.remains ? rows : rows - 1, page->GetListView()->GetItemCount());
        EXPECT_EQ(c.remains ? "GED" : "---", Enabled(page));
    }
    // The delete restarted Apache behind the progress dialog.
    ASSERT_TRUE(gui::PumpUntil([page] { return !page->GetProgressDlg(); }, 30));
    EXPECT_TRUE(m_boxes.Boxes().size() == 1u) << m_boxes.Texts();
    EXPECT_FALSE(Has(m_stack->Http("/old/", "gone.localhost").body, "Site not installed"));
}

// Without Apache the installer cannot reach a new site: New... refuses
// before the dialog and makes nothing.
TEST_F(SitesPage, NewWithApacheStoppedRefusesAndMakesNothing)
{
    velSitesPanel* page = OpenPage();
    const int rows = page->GetListView()->GetItemCount();
    ASSERT_EQ(0, m_stack->Svc({"stop", "velora-apache"}).exitCode);
    gui::Click(Button(page, velSitesPanel::ID_NEW));
    const bool boxShown = gui::PumpUntil([this] { return !m_boxes.Boxes().empty(); }, 30);
    ASSERT_EQ(0, m_stack->Svc({"start", "velora-apache"}).exitCode);
    ASSERT_TRUE(boxShown);
    ASSERT_EQ(1u, m_boxes.Boxes().size()) << m_boxes.Texts();
    EXPECT_EQ("Error", m_boxes.Boxes()[0].caption);
    EXPECT_TRUE(m_boxes.Boxes()[0].message.StartsWith("Apache is not running: start the stack to create a site.\n"))
        << m_boxes.Texts();
    EXPECT_EQ(nullptr, gui::ModalDialog<velSiteDlg>());
    EXPECT_EQ(rows, page->GetListView()->GetItemCount());
    EXPECT_FALSE(page->GetProgressDlg());
}

// ---- the chain a site change sets off ---------------------------------------------------

TEST_F(SitesPage, ASiteManagerEventEndsTheWaitAndShowsAFailure)
{
    velSitesPanel* page = OpenPage();
    const struct {
        const char* name;
        int code, origin;
        const char* message;
        const char* box; // empty: none
    } cases[] = {
        {"edit restarted", velSITE_EVT_APACHE_RESTARTED, velSITE_OP_EDIT, "", ""},
        {"restart refused", velSITE_EVT_FAILED, velSITE_OP_EDIT, "Apache failed to restart",
         "Apache failed to restart"},
        {"installer failed", velSITE_EVT_FAILED, velSITE_OP_CREATE, "Error: no settings file",
         "Error: no settings file"},
        // No site was created on this page: the installer has no site to run
        // for, and the site manager's error ends the wait.
        {"nothing to install", velSITE_EVT_APACHE_RESTARTED, velSITE_OP_CREATE, "",
         "Site with host '' not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.Clear();
        page->ShowProgressDlg("Apache is being restarted");
        gui::Settle();
        ASSERT_TRUE(page->GetProgressDlg());
        EXPECT_EQ("Apache is being restarted", page->GetProgressDlg()->GetMessage());
        EXPECT_FALSE(m_dialog->IsEnabled()) << "the settings dialog waits";
        // Neither the progress dialog nor the settings dialog can be closed.
        EXPECT_FALSE(page->GetProgressDlg()->Close());
        EXPECT_FALSE(m_dialog->Close());
        gui::Settle();
        ASSERT_TRUE(page->GetProgressDlg());
        ASSERT_TRUE(m_dialog);

        wxQueueEvent(page, new velSiteManagerEvent(c.code, c.message, c.origin));
        EXPECT_TRUE(gui::PumpUntil([page] { return !page->GetProgressDlg(); }));
        EXPECT_TRUE(m_dialog->IsEnabled());
        if (*c.box) {
            ASSERT_EQ(1u, m_boxes.Boxes().size()) << m_boxes.Texts();
            EXPECT_EQ("Error", m_boxes.Boxes()[0].caption);
            EXPECT_TRUE(m_boxes.Boxes()[0].style & wxICON_ERROR);
            EXPECT_TRUE(Has(m_boxes.Boxes()[0].message.utf8_string(), c.box)) << m_boxes.Texts();
        } else {
            EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
        }
    }
    // A second message replaces the first in the same dialog.
    page->ShowProgressDlg("one");
    velCreateSiteProgressDlg* shown = page->GetProgressDlg();
    page->ShowProgressDlg("two");
    EXPECT_EQ(shown, page->GetProgressDlg());
    EXPECT_EQ("two", shown->GetMessage());
    page->CloseProgressDlg();
    EXPECT_TRUE(m_dialog->IsEnabled());
}

TEST_F(SitesPage, ANewSiteIsInstalledWithTheLatestCreatedSitesAdministratorUnlessCustom)
{
    velSitesPanel* page = OpenPage();
    const struct {
        const char* siteName;
        const char* db;
        bool custom; // with "custom" the typed account below is used
    } cases[] = {{"Chain", "chain", false}, {"Own", "own", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.siteName);
        m_boxes.Clear();
        const std::string carried = AdminHash(LatestCreatedDb());
        ASSERT_FALSE(carried.empty());
        const wxString host = wxString(c.db) + ".localhost";

        std::function<void(velSiteDlg*)> custom;
        if (c.custom) {
            custom = [](velSiteDlg* dialog) {
                auto* check = wxDynamicCast(dialog->FindWindow(velSiteDlg::ID_CUSTOM), wxCheckBox);
                check->SetValue(true);
                wxCommandEvent clicked(wxEVT_CHECKBOX, velSiteDlg::ID_CUSTOM);
                clicked.SetEventObject(check);
                clicked.SetInt(1);
                check->GetEventHandler()->ProcessEvent(clicked);
                const struct {
                    int id;
                    const char* text;
                } fields[] = {{velSiteDlg::ID_USERNAME, "owner"},
                              {velSiteDlg::ID_PASSWORD, "Typed-secret-1"},
                              {velSiteDlg::ID_CONFIRM, "Typed-secret-1"},
                              {velSiteDlg::ID_EMAIL, "owner@example.com"}};
                for (const auto& f : fields)
                    wxDynamicCast(dialog->FindWindow(f.id), wxTextCtrl)->SetValue(f.text);
            };
        }
        // The restart's outcome waits at the gate: however fast Apache
        // restarts, the page is still waiting when the test looks.
        gui::EventGate outcome(velEVT_SITE_MANAGER);
        CreateThroughPage(page, c.siteName, custom);
        ASSERT_TRUE(m_mgr->HasSite(host)) << m_boxes.Texts();
        ASSERT_TRUE(page->GetProgressDlg()) << "Apache runs: the page waits for the restart";
        EXPECT_EQ("Your new site is being initialized...\nThis may take a couple of minutes",
                  page->GetProgressDlg()->GetMessage());
        EXPECT_EQ(host, page->GetStoredSiteWInfo().host);
        EXPECT_EQ(c.custom, page->GetStoredSiteWInfo().custom);
        EXPECT_EQ(m_mgr->GetSiteCount(), page->GetListView()->GetItemCount()) << "the new row is listed";

        outcome.Release(page);
        ASSERT_TRUE(gui::PumpUntil([page] { return !page->GetProgressDlg(); }));
        EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
        EXPECT_EQ(host, m_mgr->GetLatestCreatedSite());
        EXPECT_EQ(host, velConfig::Inst()->GetDynamic().sites.latestCreated);
        const HttpReply home = m_stack->Http("/", host.utf8_string());
        EXPECT_EQ(200, home.status);
        EXPECT_TRUE(Has(home.body, c.siteName)) << home.body.substr(0, 500);
        if (c.custom) {
            // The typed password, not the carried one: the administrator logs in with it.
            EXPECT_NE(carried, AdminHash(c.db));
            const HttpReply login =
                m_stack->Http("/user/login", host.utf8_string(), "name=owner&pass=Typed-secret-1");
            EXPECT_EQ(303, login.status) << login.headers << login.body.substr(0, 300);
        } else {
            EXPECT_EQ(carried, AdminHash(c.db));
        }
    }
}

TEST_F(SitesPage, AFailingInstallerLeavesThePasswordAndTheLatestSite)
{
    velSitesPanel* page = OpenPage();
    const wxString latest = m_mgr->GetLatestCreatedSite();
    const std::string carried = AdminHash(LatestCreatedDb());

    gui::EventGate outcome(velEVT_SITE_MANAGER);
    CreateThroughPage(page, "Broken");
    ASSERT_TRUE(m_mgr->HasSite("broken.localhost")) << m_boxes.Texts();
    ASSERT_TRUE(page->GetProgressDlg());
    // Someone installs the site by hand while Apache restarts (its outcome
    // waits at the gate): the page's installer run then finds the database
    // full and fails.
    const ChildResult setup =
        m_stack->Setup("By hand", "other", "other-secret", "other@example.com",
                       "http://broken.localhost:" + std::to_string(m_stack->ApachePort()) + "/");
    ASSERT_EQ(0, setup.exitCode) << setup.err;
    const std::string byHand = AdminHash("broken");
    outcome.Release(page);
    ASSERT_TRUE(gui::PumpUntil([page] { return !page->GetProgressDlg(); }));
    ASSERT_EQ(1u, m_boxes.Boxes().size()) << m_boxes.Texts();
    EXPECT_EQ("Error", m_boxes.Boxes()[0].caption);
    EXPECT_TRUE(Has(m_boxes.Boxes()[0].message.utf8_string(), "already installed")) << m_boxes.Texts();
    EXPECT_EQ(byHand, AdminHash("broken"));
    EXPECT_NE(carried, AdminHash("broken"));
    EXPECT_EQ(latest, m_mgr->GetLatestCreatedSite());
    EXPECT_TRUE(m_dialog->IsEnabled());
}

TEST_F(SitesPage, NoWaitWhenNothingIsRestarted)
{
    velSitesPanel* page = OpenPage();
    ProgressShown progress;
    const struct {
        const char* name;
        const char* siteName; // empty: the dialog is cancelled
        const char* host;
        bool stopApache; // Apache is stopped: created, but nothing to restart
        bool leftover;   // a folder of the host is in the way: the creation fails
        bool created;
    } cases[] = {
        {"cancelled", "", "", false, false, false},
        {"folder in the way", "Leftover", "leftover.localhost", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.Clear();
        const int rows = page->GetListView()->GetItemCount();
        if (c.leftover) {
            ASSERT_TRUE(wxFileName::Mkdir(SiteDir(c.host)));
        }
        if (c.stopApache) {
            ASSERT_EQ(0, m_stack->Svc({"stop", "velora-apache"}).exitCode);
        }

        CreateThroughPage(page, c.siteName);
        gui::Settle();

        if (c.leftover)
            wxFileName::Rmdir(SiteDir(c.host));
        if (c.stopApache) {
            ASSERT_EQ(0, m_stack->Svc({"start", "velora-apache"}).exitCode);
        }
        EXPECT_FALSE(page->GetProgressDlg());
        EXPECT_TRUE(progress.Shown().empty()) << progress.Shown().front();
        EXPECT_TRUE(m_dialog->IsEnabled());
        EXPECT_EQ(c.created ? rows + 1 : rows, page->GetListView()->GetItemCount());
        if (*c.host) {
            EXPECT_EQ(c.created, m_mgr->HasSite(c.host));
        }
        if (c.leftover) {
            ASSERT_EQ(1u, m_boxes.Boxes().size()) << m_boxes.Texts();
            EXPECT_EQ("Error", m_boxes.Boxes()[0].caption);
            EXPECT_TRUE(Has(m_boxes.Boxes()[0].message.utf8_string(), "Folder already exists"));
        } else {
            EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
        }
    }
}

TEST_F(SitesPage, AnEditedSiteStaysSelected)
{
    AddSite("first.localhost", "first_db");
    AddSite("second.localhost", "second_db");
    velSitesPanel* page = OpenPage();
    const struct {
        const char* host; // the selected, edited site
        int field;
        const char* value;
        const char* selected; // afterwards
    } cases[] = {
        // An edited site moves to the end of the list; its old row now
        // holds another site.
        {"first.localhost", velSiteDlg::ID_URL_PATH, "blog", "first.localhost"},
        {"second.localhost", velSiteDlg::ID_SUBDOMAIN, "moved", "moved.localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        m_boxes.Clear();
        ClickRow(page, c.host);
        gui::EventGate outcome(velEVT_SITE_MANAGER);
        gui::Script script;
        script.Add(
            "edit dialog", [] { return gui::ModalDialog<velSiteDlg>() != nullptr; },
            [&c] {
                velSiteDlg* dialog = gui::ModalDialog<velSiteDlg>();
                wxDynamicCast(dialog->FindWindow(c.field), wxTextCtrl)->SetValue(c.value);
                gui::Press(dialog->FindWindow(wxID_OK));
            });
        script.Start();
        gui::Click(Button(page, velSitesPanel::ID_EDIT));
        ASSERT_TRUE(gui::PumpUntil([&script] { return script.Done() || script.Failed(); }));
        ASSERT_TRUE(page->GetProgressDlg());
        EXPECT_EQ("Apache is being restarted", page->GetProgressDlg()->GetMessage());
        outcome.Release(page);
        ASSERT_TRUE(gui::PumpUntil([page] { return !page->GetProgressDlg(); }));
        EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
        EXPECT_EQ(c.selected, page->GetSiteHost(page->GetListView()->GetFirstSelected()));
        EXPECT_EQ("GED", Enabled(page));
    }
}

// A site deleted on the page waits in the trash; "Restore..." lists it with
// its date and brings it back, served again after Apache's restart.
TEST_F(SitesPage, ADeletedSiteIsRestoredFromTheTrash)
{
    AddSite("undone.localhost", "undone_db", "blog");
    velSitesPanel* page = OpenPage();
    m_boxes.Answer(wxYES);
    ClickRow(page, "undone.localhost");
    gui::Click(Button(page, velSitesPanel::ID_DELETE));
    ASSERT_FALSE(m_mgr->HasSite("undone.localhost")) << m_boxes.Texts();
    ASSERT_FALSE(DbExists("undone_db"));

    std::vector<wxString> choices;
    gui::Script script;
    script.Add(
        "restore choice", [] { return gui::ModalDialog<wxSingleChoiceDialog>() != nullptr; },
        [&choices] {
            wxSingleChoiceDialog* dialog = gui::ModalDialog<wxSingleChoiceDialog>();
            EXPECT_EQ(velSitesPanel::RESTORE_TITLE, dialog->GetTitle());
            wxListBox* list = nullptr;
            for (wxWindow* child : dialog->GetChildren())
                list = list ? list : wxDynamicCast(child, wxListBox);
            for (unsigned i = 0; list && i < list->GetCount(); ++i)
                choices.push_back(list->GetString(i));
            dialog->SetSelection(0); // the latest delete comes first
            // The README's picture of the choice.
            gui::Screenshot(VEL_BUILD_DIR "/tests/restore-choice.png", dialog->GetScreenRect());
            gui::Press(dialog->FindWindow(wxID_OK));
        },
        30);
    script.Start();
    gui::Click(Button(page, velSitesPanel::ID_RESTORE));
    ASSERT_TRUE(gui::PumpUntil([&script] { return script.Done() || script.Failed(); }, 30)) << script.Current();
    ASSERT_FALSE(choices.empty());
    EXPECT_TRUE(choices[0].StartsWith("undone.localhost    deleted " + wxDateTime::Now().Format("%Y-%m-%d ")))
        << choices[0];
    EXPECT_TRUE(choices[0].EndsWith("    database undone_db")) << choices[0];

    EXPECT_TRUE(m_mgr->HasSite("undone.localhost")) << m_boxes.Texts();
    EXPECT_TRUE(DbExists("undone_db"));
    // The restart that follows ends the wait; Apache then serves the site.
    EXPECT_TRUE(gui::PumpUntil([page] { return !page->GetProgressDlg(); }, 30));
    EXPECT_EQ("undone.localhost", page->GetSiteHost(page->GetListView()->GetFirstSelected()));
    EXPECT_EQ("GED", Enabled(page));
    const HttpReply reply = m_stack->Http("/blog/", "undone.localhost");
    EXPECT_TRUE(Has(reply.body, "<title>Site not installed</title>")) << reply.status << reply.body;
    EXPECT_TRUE(Has(reply.body, "/blog/install.php")) << reply.body;
}

// ---- the page and velora-site side by side ------------------------------------------------

// velora-site deletes, restores and makes sites while the page is open: the
// list follows at once, and the panel's own save afterwards (as at exit)
// keeps both its unsaved setting and the shell's sites.
TEST_F(SitesPage, SitesChangedFromTheShellShowUpAndSurviveThePanelsSave)
{
    AddSite("shell.localhost", "shell_db");
    velSitesPanel* page = OpenPage();
    // The panel's watcher starts inside its running event loop.
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    velCfgWatcher watcher;
    watcher.Start();
    velConfig::Inst()->GetDynamic().startup.openSiteOnStartup = true; // changed, not saved yet

    const auto tool = [this](const std::string& command, const std::string& argument = "shell.localhost") {
        const ChildResult r = RunChild({m_stack->Path("velora-site"), "--dir", m_stack->Dir().utf8_string(),
                                        command, argument},
                                       60);
        EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    };
    const auto shown = [this, page] {
        return RowOf(page, "shell.localhost") >= 0 &&
               page->GetListView()->GetItemCount() == m_mgr->GetSiteCount();
    };
    tool("delete");
    EXPECT_TRUE(gui::PumpUntil([&] { return !m_mgr->HasSite("shell.localhost") &&
                                            page->GetListView()->GetItemCount() == m_mgr->GetSiteCount(); },
                               10));
    tool("restore");
    EXPECT_TRUE(gui::PumpUntil(shown, 10));
    EXPECT_EQ("shell_db", page->GetListView()->GetItemText(RowOf(page, "shell.localhost"), 1));
    tool("new", "Beside Site");
    EXPECT_TRUE(gui::PumpUntil([&] { return RowOf(page, "beside.localhost") >= 0; }, 10));

    ASSERT_TRUE(velConfig::Inst()->Save());
    const std::string ini = TestStack::ReadText(m_stack->Path("dynamic.ini"));
    EXPECT_TRUE(Has(ini, "host=shell.localhost")) << ini;
    EXPECT_TRUE(Has(ini, "host=beside.localhost")) << ini;
    EXPECT_TRUE(Has(ini, "latestCreated=beside.localhost")) << ini;
    EXPECT_TRUE(Has(ini, "openSiteOnStartup=1")) << ini;
    velConfig::Inst()->GetDynamic().startup.openSiteOnStartup = false;
    velConfig::Inst()->Save();
}
