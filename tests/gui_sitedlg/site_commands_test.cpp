// The site commands and the Apache restart thread with real components: the
// create and edit commands show the real site dialog (acted in while its
// modal loop runs) and change the shared throwaway stack through the real
// site manager; the restart goes through a real service controller, over
// the stack's own Apache or over small test services where the controller
// must be kept busy.
#include "sitedlg_env.h"

#include "cfg/cfg.h"
#include "settings/apache_restarter.h"
#include "settings/commands.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/site_commands.h"
#include "ui/site_dlg.h"

#include "support/test_services.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct SiteEventRecord {
    int code;
    std::string message;
    int origin;
};

// The sites page as the commands see it: a window whose event handler
// receives the site manager events.
class PageStandIn {
public:
    PageStandIn()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Sites");
        m_page = new wxPanel(m_frame);
        m_page->Bind(velEVT_SITE_MANAGER, [this](velSiteManagerEvent& e) {
            m_events.push_back({e.GetCode(), e.GetMessage().utf8_string(), e.GetOrigin()});
        });
        m_frame->Show();
        Settle();
    }
    ~PageStandIn() { m_frame->Destroy(); }
    wxWindow* Page() { return m_page; }
    const std::vector<SiteEventRecord>& Events() const { return m_events; }
    // The event loop runs during the wait, because an event sent from the restart thread reaches
    // the page through that loop. The wait ends as soon as at least n events are there, so a
    // surplus goes unnoticed: a test that needs an exact count must also check Events().size().
    bool WaitForEvents(size_t n, double seconds = 30)
    {
        return PumpUntil([&] { return m_events.size() >= n; }, seconds);
    }

private:
    wxFrame* m_frame;
    wxPanel* m_page;
    std::vector<SiteEventRecord> m_events;
};

bool IsSiteDialog(wxWindow* w)
{
    return wxDynamicCast(w, velSiteDlg) != nullptr;
}

wxTextCtrl* Field(wxWindow& dlg, int id)
{
    return wxDynamicCast(dlg.FindWindow(id), wxTextCtrl);
}

class SiteCommands : public ::testing::Test {
protected:
    std::string HostsFile() { return TestStack::ReadText(m_env.Manager()->GetHostsFilePath().utf8_string()); }
    // LIKE takes an underscore in the name for any one character, so the output is also searched
    // for the literal name. The names passed here, cancelled and cmdsite, hold no wildcard.
    bool DbExists(const std::string& name)
    {
        return m_env.Stack().Sql("SHOW DATABASES LIKE '" + name + "'").find(name) != std::string::npos;
    }
    std::string SiteFolder(const std::string& host) { return m_env.Stack().CodebaseDir() + "/sites/" + host; }

    // Google Test builds a new fixture for each test, so this environment is set up anew each
    // time, while the stack behind it is shared. That is why the tests that create sites delete
    // them again.
    SiteEnv m_env;
};

TEST_F(SiteCommands, CancelledCreateCreatesNothing)
{
    PageStandIn page;
    const int sites = m_env.Manager()->GetSiteCount();
    const std::string hosts = HostsFile();
    velCreateSiteCommand cmd(m_env.Manager(), m_env.Controller(), page.Page());
    bool ran = false, result = false;
    // The callback types but presses no button, so the dialog is left to end as a cancel. The ran
    // flag shows that the callback was reached; without it, the checks for absent things would
    // also pass if no dialog had come up.
    RunInModal(
        IsSiteDialog,
        [](wxDialog& dlg) {
            // The user types a name and then thinks better of it.
            Field(dlg, velSiteDlg::ID_SITE_NAME)->SetValue("Cancelled");
        },
        [&] { result = velRunCommand(cmd); }, &ran);
    ASSERT_TRUE(ran);
    // A cancel counts as success for velRunCommand; WasAccepted is what tells it from a completed
    // create.
    EXPECT_TRUE(result);
    EXPECT_FALSE(cmd.WasAccepted());
    EXPECT_FALSE(cmd.IsRestartStarted());
    EXPECT_EQ(sites, m_env.Manager()->GetSiteCount());
    EXPECT_FALSE(m_env.Manager()->HasSite("cancelled.localhost"));
    EXPECT_FALSE(DbExists("cancelled"));
    EXPECT_FALSE(wxDirExists(SiteFolder("cancelled.localhost")));
    EXPECT_EQ(hosts, HostsFile());
    EXPECT_TRUE(Boxes().empty());
    Settle();
    EXPECT_TRUE(page.Events().empty());
}

TEST_F(SiteCommands, CreateCarriesTheAccountOverRestartsApacheAndDeleteRemovesTheSite)
{
    PageStandIn page;
    velSiteWInfo latest;
    m_env.Manager()->GetLatestCreatedSiteWInfo(&latest);
    // An empty password here would make the carry-over check further down prove nothing.
    ASSERT_FALSE(latest.password.empty());

    velCreateSiteCommand cmd(m_env.Manager(), m_env.Controller(), page.Page());
    bool ran = false, result = false;
    RunInModal(
        IsSiteDialog,
        [](wxDialog& dlg) {
            // The stored hash never reaches the dialog.
            EXPECT_EQ(velSiteDlg::PASSWORD_MASK, Field(dlg, velSiteDlg::ID_PASSWORD)->GetValue());
            // From Cmdsite the dialog derives the database cmdsite and the host cmdsite.localhost,
            // which the checks and the delete below rely on. No other field is typed into, so the
            // account stays the carried-over one.
            Field(dlg, velSiteDlg::ID_SITE_NAME)->SetValue("Cmdsite");
            Press(dlg.FindWindow(wxID_OK));
        },
        [&] { result = velRunCommand(cmd); }, &ran);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(result) << (Boxes().empty() ? "" : Boxes()[0].message);
    EXPECT_TRUE(cmd.WasAccepted());
    EXPECT_TRUE(m_env.Manager()->HasSite("cmdsite.localhost"));
    EXPECT_TRUE(DbExists("cmdsite"));
    EXPECT_TRUE(wxDirExists(SiteFolder("cmdsite.localhost")));

    const velSiteWInfo& swi = cmd.GetSiteWInfo();
    EXPECT_EQ("cmdsite.localhost", swi.host);
    EXPECT_EQ("Cmdsite", swi.siteName);
    EXPECT_FALSE(swi.custom);
    EXPECT_EQ(latest.username, swi.username);
    EXPECT_EQ(latest.email, swi.email);
    EXPECT_EQ(latest.password, swi.password); // the carried-over hash, not the mask

    // Apache runs in the shared stack: the restart follows and reports.
    ASSERT_TRUE(cmd.IsRestartStarted());
    // The command returns before the restart is over. Waiting for its event also keeps the delete
    // below from overlapping with a restart still in progress.
    ASSERT_TRUE(page.WaitForEvents(1));
    EXPECT_EQ(velSITE_EVT_APACHE_RESTARTED, page.Events()[0].code) << page.Events()[0].message;
    EXPECT_EQ(velSITE_OP_CREATE, page.Events()[0].origin);

    velDeleteSiteCommand del("cmdsite.localhost", m_env.Manager());
    EXPECT_TRUE(velRunCommand(del));
    EXPECT_FALSE(m_env.Manager()->HasSite("cmdsite.localhost"));
    EXPECT_FALSE(DbExists("cmdsite"));
    EXPECT_FALSE(wxDirExists(SiteFolder("cmdsite.localhost")));
    EXPECT_EQ(std::string::npos, HostsFile().find("cmdsite.localhost"));
}

TEST_F(SiteCommands, CreateOfAnExistingHostShowsTheErrorAndStartsNoRestart)
{
    PageStandIn page;
    // The existing site uses the database dup_db, while the dialog derives dup from the name Dup,
    // so the clash is in the host alone and the message must be about it.
    velSiteInfo existing{"dup.localhost", "dup_db", "dup.localhost", "", ""};
    m_env.Manager()->CreateSite(existing);
    velCreateSiteCommand cmd(m_env.Manager(), m_env.Controller(), page.Page());
    bool result = true;
    RunInModal(
        IsSiteDialog,
        [](wxDialog& dlg) {
            Field(dlg, velSiteDlg::ID_SITE_NAME)->SetValue("Dup");
            Press(dlg.FindWindow(wxID_OK)); // the dialog itself refuses the host
        },
        [&] { result = velRunCommand(cmd); });
    EXPECT_TRUE(result); // cancelled after the refusal
    // No ran flag is passed here; the one box, the answer to OK, shows that the dialog did come
    // up.
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("Site with this host name already exists - 'dup.localhost'", Boxes()[0].message);
    EXPECT_FALSE(cmd.IsRestartStarted());
    m_env.Manager()->DeleteSite("dup.localhost");
}

// The cases run on one site, and each starts from what the one before left. The host goes edit,
// edit, edited, edit (under .localhost); the URL path goes from empty to news, stays there for two
// rows and ends empty. Reordering the rows would break the expected values.
TEST_F(SiteCommands, EditChangesOnlyWhatChanged)
{
    PageStandIn page;
    m_env.Manager()->CreateSite({"edit.localhost", "edit_db", "edit.localhost", "", ""});

    struct Case {
        const char* why;
        const char* subdomain; // typed into the dialog; null keeps it
        const char* urlPath;   // likewise
        const char* hostAfter;
        const char* pathAfter;
        bool hostsFileChanges;
        bool restart;
    } cases[] = {
        {"only the URL path", nullptr, "news", "edit.localhost", "news", false, true},
        {"nothing", nullptr, nullptr, "edit.localhost", "news", false, false},
        {"only the host", "edited", nullptr, "edited.localhost", "news", true, true},
        {"both", "edit", "", "edit.localhost", "", true, true},
    };
    wxString host = "edit.localhost";
    size_t events = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string hostsBefore = HostsFile();
        velEditSiteCommand cmd(host, m_env.Manager(), m_env.Controller(), page.Page());
        bool ran = false, result = false;
        RunInModal(
            IsSiteDialog,
            [&](wxDialog& dlg) {
                if (c.subdomain)
                    Field(dlg, velSiteDlg::ID_SUBDOMAIN)->SetValue(c.subdomain);
                // Null leaves the field alone, while an empty string is typed and clears the path,
                // as in the last row.
                if (c.urlPath)
                    Field(dlg, velSiteDlg::ID_URL_PATH)->SetValue(c.urlPath);
                Press(dlg.FindWindow(wxID_OK));
            },
            [&] { result = velRunCommand(cmd); }, &ran);
        ASSERT_TRUE(ran);
        ASSERT_TRUE(result) << (Boxes().empty() ? "" : Boxes().back().message);
        ASSERT_TRUE(m_env.Manager()->HasSite(c.hostAfter));
        velSiteInfo si;
        m_env.Manager()->GetSiteByHost(c.hostAfter, &si);
        EXPECT_EQ(c.pathAfter, si.urlPath);
        EXPECT_TRUE(wxDirExists(SiteFolder(c.hostAfter)));
        EXPECT_EQ(c.hostsFileChanges, hostsBefore != HostsFile());
        EXPECT_EQ(c.restart, cmd.IsRestartStarted());
        if (c.restart) {
            // Besides bringing the outcome, the wait lets the controller finish before the next
            // row asks for a restart; a request to a busy controller fails, as the first
            // ApacheRestarter test shows.
            ASSERT_TRUE(page.WaitForEvents(++events));
            EXPECT_EQ(velSITE_EVT_APACHE_RESTARTED, page.Events().back().code)
                << page.Events().back().message;
            EXPECT_EQ(velSITE_OP_EDIT, page.Events().back().origin);
        }
        host = c.hostAfter;
    }
    // WaitForEvents accepts a surplus, so the exact total is checked once pending events are
    // handled: 3, from four rows of which one changes nothing.
    Settle();
    EXPECT_EQ(events, page.Events().size());
    m_env.Manager()->DeleteSite(host);
}

// The command succeeds although nothing is edited; ran staying false is the proof that no dialog
// opened.
TEST_F(SiteCommands, TheDefaultSiteIsNeverEdited)
{
    PageStandIn page;
    velEditSiteCommand cmd(velDEFAULT_SITE_HOST, m_env.Manager(), m_env.Controller(), page.Page());
    bool ran = false;
    RunInModal(
        IsSiteDialog, [](wxDialog&) {}, [&] { EXPECT_TRUE(velRunCommand(cmd)); }, &ran);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(cmd.IsRestartStarted());
}

// ---- the restart thread over test services ----------------------------------------------

class ApacheRestarter : public ::testing::Test {
protected:
    // The services are built from m_dir, so m_dir must stay declared before m_services: members
    // are initialised in the order of their declaration.
    ApacheRestarter() : m_services(m_dir / "services")
    {
        m_previousAssert = wxSetAssertHandler(FailOnWxAssert);
    }
    ~ApacheRestarter() override
    {
        // Reset by hand, ahead of the member's own destruction, so that an assert raised while the
        // controller goes down still meets FailOnWxAssert. The test services still exist at this
        // point.
        m_ctl.reset();
        wxSetAssertHandler(m_previousAssert);
    }

    // The controller over "apache" (defined by the test) and a MySQL stand-in.
    void MakeController()
    {
        m_services.AddListener("mysql");
        wxArrayString names;
        names.Add("apache");
        names.Add("mysql");
        m_ctl = std::make_unique<velSvcController>(
            new velSvcControllerInternal(m_services.Dir(), names, nullptr));
    }
    void Restart(wxEvtHandler* handler, int origin)
    {
        auto* thread = new velApacheRestarter(m_ctl.get(), handler, 8082, origin);
        // Read before Run: a detached wxThread deletes itself when it finishes, so the pointer is
        // not used after the start.
        EXPECT_EQ(8082, thread->GetApachePort());
        ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Run());
    }

    TempDir m_dir;
    TestServices m_services;
    std::unique_ptr<velSvcController> m_ctl;
    wxAssertHandler_t m_previousAssert;
};

TEST_F(ApacheRestarter, BusyControllerFailsThenAnIdleOneRestarts)
{
    TestServices::Options held;
    held.startGated = true; // a start that keeps the controller busy until the test says
    m_services.AddListener("apache", held);
    MakeController();
    PageStandIn page;
    // The controller is busy starting Apache when the restart asks.
    ASSERT_TRUE(m_ctl->Start(SVC_ID_APACHE));
    Restart(page.Page()->GetEventHandler(), velSITE_OP_EDIT);
    ASSERT_TRUE(page.WaitForEvents(1));
    EXPECT_EQ(velSITE_EVT_FAILED, page.Events()[0].code);
    EXPECT_EQ("Apache failed to restart", page.Events()[0].message);
    EXPECT_EQ(velSITE_OP_EDIT, page.Events()[0].origin);

    // Opening the gate lets the held start finish. The wait for idle must come before the second
    // request, which would otherwise meet the same busy controller.
    m_services.OpenGate("apache", "start");
    ASSERT_TRUE(PumpUntil([&] { return m_ctl->IsIdle(); }));
    ASSERT_EQ(SVC_STATUS_RUNNING, m_ctl->GetStatus(SVC_ID_APACHE));
    // Taken once Apache runs, so that a different pid later proves a real restart and not just a
    // report of success.
    const int pidBefore = m_services.MainPid("apache");
    Restart(page.Page()->GetEventHandler(), velSITE_OP_CREATE);
    ASSERT_TRUE(page.WaitForEvents(2));
    EXPECT_EQ(velSITE_EVT_APACHE_RESTARTED, page.Events()[1].code) << page.Events()[1].message;
    EXPECT_EQ("", page.Events()[1].message);
    EXPECT_EQ(velSITE_OP_CREATE, page.Events()[1].origin);
    EXPECT_NE(pidBefore, m_services.MainPid("apache")); // a new server process
}

TEST_F(ApacheRestarter, AFailedRestartReportsTheControllersMessage)
{
    // A server that cannot start: the restart fails in the service layer,
    // and the layer's message reaches the page.
    m_services.AddFailing("apache");
    MakeController();
    PageStandIn page;
    // The controller is idle here, so the failure comes from the service itself. No wording is
    // pinned: the message must be non-empty and differ from the fixed text of the busy case.
    Restart(page.Page()->GetEventHandler(), velSITE_OP_EDIT);
    ASSERT_TRUE(page.WaitForEvents(1));
    EXPECT_EQ(velSITE_EVT_FAILED, page.Events()[0].code);
    EXPECT_FALSE(page.Events()[0].message.empty());
    EXPECT_NE("Apache failed to restart", page.Events()[0].message);
}

TEST_F(ApacheRestarter, APageGoneBeforeTheOutcomeMissesIt)
{
    TestServices::Options held;
    held.startGated = true; // the page goes while the restart is under way
    m_services.AddListener("apache", held);
    MakeController();
    auto* handler = new wxEvtHandler;
    int seen = 0;
    handler->Bind(velEVT_SITE_MANAGER, [&seen](velSiteManagerEvent&) { ++seen; });
    Restart(handler, velSITE_OP_EDIT);
    // Deleted while the gate still holds the start, so a successful outcome can come only after
    // the handler has gone.
    delete handler;
    // The wait that follows needs both conditions: the controller may be idle before the thread
    // has made its request, and a pid may exist before the controller is done.
    m_services.OpenGate("apache", "start");
    // The restart still happens; its outcome goes nowhere.
    ASSERT_TRUE(PumpUntil([&] { return m_services.MainPid("apache") != 0 && m_ctl->IsIdle(); }));
    Settle();
    EXPECT_EQ(0, seen);
}

} // namespace
