// What a user does with the panel's window, end to end, on a throwaway copy
// of the demo stack with its real Apache, MariaDB and PHP running: from the
// main window to Settings -> Sites, a new site "Blog" installed and
// answering, a codebase with a gzip dump imported and answering with the
// dump's content, a site moved to another URL path, and a site deleted
// after a No and a Yes.
//
// The window is driven with real clicks and typing (wxUIActionSimulator)
// while its modal dialogs run. Three things are not toolkit windows and are
// answered through the program's own seams instead: the folder and file
// choosers of the import dialog (GTK's own dialogs) and the program's
// message boxes. Each step leaves a screenshot in the build folder
// (tests/acceptance-shots).
//
// The tests build on each other and run in the order written.
#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "settings/commands.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/import_site_dlg.h"
#include "ui/main_dlg.h"
#include "ui/settings_dlg.h"
#include "ui/site_dlg.h"
#include "ui/sites_panel.h"

#include "support/gui_driver.h"
#include "support/gui_screen.h"
#include "support/gzip.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/notebook.h>
#include <wx/weakref.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using gui::Script;

namespace {

const int SITES_PAGE = 4;

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What the choosers of the import dialog answer.
wxString g_codebase;
wxString g_dump;
wxString ChooseFolder(wxWindow*, const wxString&, const wxString&)
{
    return g_codebase;
}
wxString ChooseFile(wxWindow*, const wxString&, const wxString&, const wxString&)
{
    return g_dump;
}

// Records the messages of the progress dialogs shown: a fast Apache restart
// shows and closes its dialog between two steps of a script.
class ProgressWatch : public gui::ShowRecorder<velCreateSiteProgressDlg> {
public:
    ProgressWatch() : ShowRecorder([](velCreateSiteProgressDlg& dialog) { return dialog.GetMessage(); }) {}
};

class Acceptance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MariaDbServer::BindClientLibrary();
        s_stack = &TestStack::Shared();
        // The imported codebase lives here; Apache's workers must reach it.
        s_work = new TempDir;
        fs::permissions(s_work->Path().utf8_string(), fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        // A browser that records the address instead of opening a window.
        s_work->WriteFile("bin/xdg-open",
                          "#!/bin/sh\necho \"$1\" >> \"" + (*s_work / "opened.txt").utf8_string() + "\"\n");
        wxChmod(*s_work / "bin/xdg-open", 0755);
        wxString path;
        wxGetEnv("PATH", &path);
        wxSetEnv("PATH", *s_work / "bin:" + path);

        s_shots = VEL_BUILD_DIR "/tests/acceptance-shots";
        wxFileName::Mkdir(s_shots, 0755, wxPATH_MKDIR_FULL);

        // The panel as start-up builds it, over the stack.
        velConfig::LoadFrom(s_stack->Dir());
        s_mgr = velSiteManager::CreateFromConfig(velConfig::Inst()->GetStatic());
        s_ctl = new velSvcController(CreateSvcControllerInternal());
        velSetCommandTargets(s_mgr, s_ctl);
        s_frame = new CCFrame(s_ctl, s_mgr);
        s_frame->Show();
        gui::PumpUntil([] { return s_ctl->IsIdle(); });
        gui::Settle();
    }

    static void TearDownTestSuite()
    {
        // Destroyed, not closed: closing would stop the shared stack.
        if (s_frame)
            s_frame->Destroy();
        gui::PumpUntil([] { return !s_frame; }, 10);
        velSetCommandTargets(nullptr, nullptr);
        delete s_ctl;
        delete s_mgr;
        velConfig::ResetForTesting();
        delete s_work;
    }

    void SetUp() override
    {
        m_previousAssert = wxSetAssertHandler(FailOnAssert);
        ASSERT_TRUE(s_frame) << "the main window did not come up";
        m_previousFolder = velSelCodebaseDirCommand::SetChooseFolderFunc(ChooseFolder);
        m_previousFile = velImportSiteDlg::SetChooseFileFunc(ChooseFile);
    }

    void TearDown() override
    {
        velImportSiteDlg::SetChooseFileFunc(m_previousFile);
        velSelCodebaseDirCommand::SetChooseFolderFunc(m_previousFolder);
        wxSetAssertHandler(m_previousAssert);
    }

    // ---- the steps every test starts and ends with ----

    // Clicks "Settings..." in the main window, then the "Sites" tab.
    void OpenSitesPage()
    {
        m_script.Add(
            "main window idle",
            [] { return s_ctl->IsIdle() && s_frame->FindWindow(CCFrame::ID_SETTINGS)->IsEnabled(); },
            [] { gui::Click(s_frame->FindWindow(CCFrame::ID_SETTINGS)); });
        m_script.Add(
            "settings dialog", [] { return gui::ModalDialog<CCSettingsDialog>() != nullptr; },
            [this] {
                m_dialog = gui::ModalDialog<CCSettingsDialog>();
                m_dialog->Bind(velEVT_BGWORK_DONE, [this](velBGWorkDoneEvent& event) {
                    m_workDone.push_back(event.GetSuccess());
                    event.Skip();
                });
                ClickTab(m_dialog->GetBookCtrl(), SITES_PAGE);
            });
        m_script.Add(
            "sites page",
            [this] { return m_dialog && m_dialog->GetBookCtrl()->GetSelection() == SITES_PAGE; },
            [this] { m_page = dynamic_cast<velSitesPanel*>(m_dialog->GetPage(SITES_PAGE)); });
    }

    // Clicks "Cancel": the site changes are made already.
    void CloseSettings()
    {
        m_script.Add(
            "settings dialog free",
            [this] { return m_dialog && m_dialog->IsEnabled() && !m_page->GetProgressDlg(); },
            [this] { gui::Click(m_dialog->FindWindow(wxID_CANCEL)); });
    }

    // Runs the steps added so far; answers once they are all done and the
    // settings dialog has closed.
    void Run()
    {
        m_script.Start();
        // Each step is bounded on its own; this bounds an action that hangs.
        const bool finished = gui::PumpUntil(
            [this] {
                return (m_script.Done() && !gui::ModalDialog<CCSettingsDialog>()) || m_script.Failed();
            },
            STEP_SECONDS * (m_script.Size() + 1));
        if (!finished) {
            ADD_FAILURE() << "stuck at step '" << m_script.Current() << "'";
            Script::CancelModalDialogs();
            gui::Settle();
        }
        EXPECT_FALSE(m_script.Failed()) << m_script.Failure();
    }

    // The tab of `page` as a user finds it: by clicking where the book
    // says that tab is.
    static void ClickTab(wxBookCtrlBase* book, int page)
    {
        for (int y = 4; y < 60; y += 4)
            for (int x = 4; x < book->GetClientSize().x; x += 6)
                if (book->HitTest(wxPoint(x, y)) == page) {
                    gui::ClickAt(book, wxPoint(x + 8, y + 4));
                    return;
                }
        ADD_FAILURE() << "no tab " << page << " found";
    }

    void ClickRow(const wxString& host)
    {
        velSitesListView* list = m_page->GetListView();
        for (int row = 0; row < list->GetItemCount(); ++row)
            if (m_page->GetSiteHost(row) == host) {
                list->EnsureVisible(row);
                gui::Settle();
                wxRect rect;
                list->GetItemRect(row, rect);
                gui::ClickAt(list, wxPoint(rect.x + 40, rect.y + rect.height / 2));
                return;
            }
        ADD_FAILURE() << "no row for " << host;
    }

    void Shot(const std::string& name, wxWindow* window = nullptr)
    {
        const wxRect area = window ? window->GetScreenRect() : wxRect();
        EXPECT_TRUE(gui::Screenshot(s_shots + "/" + name + ".png", area)) << name;
    }

    wxButton* PageButton(int id) const { return wxDynamicCast(m_page->FindWindow(id), wxButton); }
    template <class T> static T* Field(wxWindow* dialog, int id)
    {
        return wxDynamicCast(dialog->FindWindow(id), T);
    }

    // ---- what the stack holds ----

    static std::string Sql(const std::string& sql)
    {
        std::string out = s_stack->Sql(sql);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static bool DbExists(const std::string& db)
    {
        return Sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db + "'") == "1";
    }
    static std::string AdminHash(const wxString& host)
    {
        velSiteInfo si;
        s_mgr->GetSiteByHost(host, &si);
        return Sql("SELECT pass FROM `" + si.dbName.utf8_string() + "`.users WHERE uid=1");
    }
    static std::string Hosts() { return TestStack::ReadText(s_mgr->GetHostsFilePath().utf8_string()); }
    static std::string VHosts() { return TestStack::ReadText(s_mgr->GetApacheVHostsCfgPath().utf8_string()); }

    static TestStack* s_stack;
    static TempDir* s_work;
    static wxString s_shots;
    static velSiteManager* s_mgr;
    static velSvcController* s_ctl;
    static wxWeakRef<CCFrame> s_frame;

    Script m_script;
    gui::BoxRecorder m_boxes;
    wxWeakRef<CCSettingsDialog> m_dialog;
    velSitesPanel* m_page = nullptr;
    std::vector<bool> m_workDone;
    wxAssertHandler_t m_previousAssert = nullptr;
    velSelCodebaseDirCommand::ChooseFolderFunc m_previousFolder = nullptr;
    velImportSiteDlg::ChooseFileFunc m_previousFile = nullptr;
};

TestStack* Acceptance::s_stack = nullptr;
TempDir* Acceptance::s_work = nullptr;
wxString Acceptance::s_shots;
velSiteManager* Acceptance::s_mgr = nullptr;
velSvcController* Acceptance::s_ctl = nullptr;
wxWeakRef<CCFrame> Acceptance::s_frame;

} // namespace

TEST_F(Acceptance, NewSiteBlogIsInstalledWithTheLatestCreatedAdministrator)
{
    const std::string carried = AdminHash(s_mgr->GetLatestCreatedSite());
    ASSERT_FALSE(carried.empty());
    bool progressShown = false;
    // The restart's outcome waits at the gate until the progress dialog has
    // been looked at: a fast restart would otherwise end it unseen.
    gui::EventGate outcome(velEVT_SITE_MANAGER);

    OpenSitesPage();
    m_script.Add("sites page shown", {}, [this] {
        Shot("1-sites-page");
        Shot("sites-page", m_dialog);
        gui::Click(PageButton(velSitesPanel::ID_NEW));
    });
    m_script.Add(
        "new-site dialog", [] { return gui::ModalDialog<velSiteDlg>() != nullptr; },
        [this] {
            velSiteDlg* dialog = gui::ModalDialog<velSiteDlg>();
            gui::TypeInto(Field<wxTextCtrl>(dialog, velSiteDlg::ID_SITE_NAME), "Blog");
            EXPECT_EQ("blog.localhost", dialog->GetComposedHost());
            Shot("2-new-site-dialog");
            Shot("new-site-dialog", dialog);
            gui::Click(dialog->FindWindow(wxID_OK));
        });
    m_script.Add(
        "progress dialog", [this] { return m_page->GetProgressDlg() != nullptr; },
        [this, &progressShown, &outcome] {
            progressShown = true;
            EXPECT_FALSE(m_dialog->IsEnabled());
            Shot("3-new-site-progress");
            outcome.Release(m_page);
        });
    m_script.Add(
        "installed", [this] { return !m_page->GetProgressDlg(); }, [this] { Shot("4-new-site-created"); });
    CloseSettings();
    Run();

    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
    ASSERT_TRUE(s_mgr->HasSite("blog.localhost"));
    const HttpReply home = s_stack->Http("/", "blog.localhost");
    EXPECT_EQ(200, home.status) << home.headers;
    EXPECT_TRUE(Has(home.body, "<title>Blog</title>")) << home.body.substr(0, 600);
    EXPECT_EQ(carried, AdminHash("blog.localhost")) << "the latest created site's administrator";
    EXPECT_EQ("blog.localhost", s_mgr->GetLatestCreatedSite());
    EXPECT_TRUE(Has(Hosts(), "blog.localhost"));
}

TEST_F(Acceptance, ImportedCodebaseAnswersWithTheDumpsContent)
{
    // A small project of its own: the demo CMS with its own settings and an
    // uploaded file, and a gzip dump of its live database.
    const wxString project = *s_work / "projects/newsroom";
    ASSERT_TRUE(wxFileName::Mkdir(project, 0755, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(CCUtil::CopyFolder(VEL_SOURCE_DIR "/stack/drupal", project));
    ASSERT_TRUE(
        wxCopyFile(VEL_FIXTURES_DIR "/acceptance/settings.php", project + "/sites/default/settings.php"));
    ASSERT_TRUE(wxFileName::Mkdir(project + "/sites/default/files/notes", 0755, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(VEL_FIXTURES_DIR "/acceptance/welcome.txt",
                           project + "/sites/default/files/notes/welcome.txt"));
    g_codebase = project;
    g_dump = s_work->WriteFile("dumps/newsroom.sql.gz",
                               Gzip(TempDir::ReadFile(VEL_FIXTURES_DIR "/import/blog.sql")));

    OpenSitesPage();
    m_script.Add("sites page shown", {}, [this] { gui::Click(PageButton(velSitesPanel::ID_IMPORT)); });
    m_script.Add(
        "import dialog", [] { return gui::ModalDialog<velImportSiteDlg>() != nullptr; },
        [this, project] {
            velImportSiteDlg* dialog = gui::ModalDialog<velImportSiteDlg>();
            gui::Click(dialog->FindWindow(velImportSiteDlg::ID_CODEBASE_BROWSE));
            EXPECT_EQ(project, Field<wxTextCtrl>(dialog, velImportSiteDlg::ID_SITE_PATH)->GetValue());
            gui::Click(dialog->FindWindow(velImportSiteDlg::ID_DUMP_BROWSE));
            // The dump text and the database name follow the dump's "Browse..."
            // and the two radio buttons; the database name is the field after
            // the dump's.
            wxTextCtrl* dbName = nullptr;
            wxWindowList& children = dialog->GetChildren();
            bool afterDump = false;
            for (wxWindow* child : children) {
                if (child->GetId() == velImportSiteDlg::ID_DUMP_BROWSE)
                    afterDump = true;
                else if (afterDump && wxDynamicCast(child, wxTextCtrl)) {
                    dbName = wxDynamicCast(child, wxTextCtrl);
                    break;
                }
            }
            ASSERT_TRUE(dbName);
            gui::TypeInto(dbName, "newsroom");
            gui::TypeInto(Field<wxTextCtrl>(dialog, velImportSiteDlg::ID_SUBDOMAIN), "news");
            EXPECT_EQ("news.localhost", dialog->GetComposedHost());
            Shot("5-import-dialog");
            gui::Click(dialog->FindWindow(wxID_OK));
        });
    m_script.Add(
        "imported", [this] { return !m_workDone.empty(); }, [this] { Shot("6-imported"); });
    CloseSettings();
    Run();

    EXPECT_EQ(std::vector<bool>{true}, m_workDone);
    EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
    ASSERT_TRUE(s_mgr->HasSite("news.localhost"));
    const HttpReply home = s_stack->Http("/", "news.localhost");
    EXPECT_EQ(200, home.status) << home.headers;
    EXPECT_TRUE(Has(home.body, "<title>Imported Blog</title>")) << home.body.substr(0, 600);
    EXPECT_TRUE(Has(home.body, "Welcome from the dump")) << home.body.substr(0, 600);
    EXPECT_EQ("40", Sql("SELECT COUNT(*) FROM newsroom.watchdog"));
    // The uploaded files came along, and Apache serves them from the new site.
    const wxString copied = project + "/sites/news.localhost/files/notes/welcome.txt";
    EXPECT_TRUE(wxFileExists(copied));
    const HttpReply file = s_stack->Http("/sites/news.localhost/files/notes/welcome.txt", "news.localhost");
    EXPECT_EQ(TempDir::ReadFile(VEL_FIXTURES_DIR "/acceptance/welcome.txt"), file.body);
}

TEST_F(Acceptance, EditedUrlPathAnswersAfterTheRestart)
{
    ASSERT_TRUE(s_mgr->HasSite("blog.localhost")) << "made by the first test";
    bool progressShown = false;

    OpenSitesPage();
    m_script.Add("sites page shown", {}, [this] {
        ClickRow("blog.localhost");
        gui::Click(PageButton(velSitesPanel::ID_EDIT));
    });
    m_script.Add(
        "edit dialog", [] { return gui::ModalDialog<velSiteDlg>() != nullptr; },
        [this] {
            velSiteDlg* dialog = gui::ModalDialog<velSiteDlg>();
            EXPECT_FALSE(dialog->IsNewSite());
            gui::TypeInto(Field<wxTextCtrl>(dialog, velSiteDlg::ID_URL_PATH), "journal");
            Shot("7-edit-dialog");
            gui::Click(dialog->FindWindow(wxID_OK));
        });
    ProgressWatch progress;
    m_script.Add(
        "restarting", [&progress] { return !progress.Shown().empty(); },
        [&progress, &progressShown] {
            progressShown = true;
            EXPECT_EQ("Apache is being restarted", progress.Shown().front());
        });
    m_script.Add(
        "restarted", [this] { return !m_page->GetProgressDlg(); },
        [this] {
            EXPECT_EQ(wxString::Format("http://blog.localhost:%d/journal", s_stack->ApachePort()),
                      m_page->GetListView()->OnGetItemText(m_page->GetListView()->GetFirstSelected(), 0));
            Shot("8-edited");
        });
    CloseSettings();
    Run();

    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Texts();
    const HttpReply moved = s_stack->Http("/journal/", "blog.localhost");
    EXPECT_EQ(200, moved.status) << moved.headers;
    EXPECT_TRUE(Has(moved.body, "<title>Blog</title>")) << moved.body.substr(0, 600);
    EXPECT_TRUE(Has(moved.body, "/journal/")) << "links name the new path: " << moved.body.substr(0, 600);
}

TEST_F(Acceptance, DeleteAnsweredNoKeepsTheSiteAndYesRemovesEverything)
{
    ASSERT_TRUE(s_mgr->HasSite("blog.localhost")) << "made by the first test";
    velSiteInfo blog;
    s_mgr->GetSiteByHost("blog.localhost", &blog);
    const wxString folder = s_mgr->GetSiteDir(blog);
    const std::string db = blog.dbName.utf8_string();
    ASSERT_TRUE(wxDirExists(folder));

    struct State {
        bool listed, folder, database, hostsLine, vhost;
        bool operator==(const State& o) const
        {
            return listed == o.listed && folder == o.folder && database == o.database &&
                   hostsLine == o.hostsLine && vhost == o.vhost;
        }
    };
    auto state = [&] {
        return State{s_mgr->HasSite("blog.localhost"), wxDirExists(folder), DbExists(db),
                     Has(Hosts(), "blog.localhost"), Has(VHosts(), "blog.localhost")};
    };
    State afterNo{}, afterYes{};
    m_boxes.Answer(wxNO);
    m_boxes.Answer(wxYES);

    OpenSitesPage();
    m_script.Add("sites page shown", {}, [&] {
        ClickRow("blog.localhost");
        gui::Click(PageButton(velSitesPanel::ID_DELETE));
        afterNo = state();
        gui::Click(PageButton(velSitesPanel::ID_DELETE));
        afterYes = state();
        Shot("9-deleted");
    });
    CloseSettings();
    Run();

    ASSERT_EQ(2u, m_boxes.Boxes().size()) << m_boxes.Texts();
    for (const gui::Box& box : m_boxes.Boxes()) {
        EXPECT_EQ("Delete Velora Drupal Site", box.caption);
        EXPECT_TRUE(
            Has(box.message.utf8_string(), "http://blog.localhost:" + std::to_string(s_stack->ApachePort()) +
                                               "/journal including the associated blog MySQL database"))
            << box.message;
    }
    EXPECT_TRUE((afterNo == State{true, true, true, true, true})) << "No changes nothing";
    EXPECT_TRUE((afterYes == State{false, false, false, false, false})) << "Yes removes everything";
    EXPECT_FALSE(s_mgr->HasSite("blog.localhost"));
    EXPECT_TRUE(s_mgr->HasSite("news.localhost")) << "the other site stays";
}
