// The site dialog in a real window under Xvfb, over the shared throwaway
// stack: a real site manager asks the real MariaDB whether a database
// exists. Most cases act in a shown dialog and ask it to validate as OK
// would; the modal ones press OK and Cancel while its modal loop runs.
#include "sitedlg_env.h"

#include "cfg/cfg.h"
#include "sites/site_mgr.h"
#include "ui/site_dlg.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

namespace {

class SiteDialog : public ::testing::Test {
protected:
    wxTextCtrl* Field(wxWindow& dlg, int id) { return wxDynamicCast(dlg.FindWindow(id), wxTextCtrl); }
    wxCheckBox* Custom(wxWindow& dlg)
    {
        return wxDynamicCast(dlg.FindWindow(velSiteDlg::ID_CUSTOM), wxCheckBox);
    }
    // The database name field has no id of its own: it is the text control
    // just before the server field.
    wxTextCtrl* DbName(wxWindow& dlg)
    {
        // Siblings stand in the order of their creation, so the walk goes back from the server
        // field past labels and other controls to the nearest text control. A text control added
        // between the two would be returned instead. Without a server field, or a text control
        // before it, the result is null.
        wxWindow* server = dlg.FindWindow(velSiteDlg::ID_SERVER);
        wxWindow* previous = server ? server->GetPrevSibling() : nullptr;
        while (previous && !wxDynamicCast(previous, wxTextCtrl))
            previous = previous->GetPrevSibling();
        return wxDynamicCast(previous, wxTextCtrl);
    }
    // The "Site URL:" value: the static text after its label.
    std::string SiteUrl(wxWindow& dlg)
    {
        // The label is found by its exact text, and the value must be its next sibling and a
        // static text too. Without such a label the result is an empty string, which no expected
        // URL equals.
        for (wxWindow* child : dlg.GetChildren()) {
            auto* label = wxDynamicCast(child, wxStaticText);
            if (label && label->GetLabel() == "Site URL:")
                return wxDynamicCast(child->GetNextSibling(), wxStaticText)->GetLabel().utf8_string();
        }
        return std::string();
    }
    // Turns a check into one comparable string: empty when the entries pass, otherwise the
    // message. The tests can call it repeatedly on the same dialog as they change its fields.
    std::string Validate(velSiteDlg& dlg)
    {
        wxString message;
        return dlg.ValidateEntries(&message) ? std::string() : message.utf8_string();
    }

    SiteEnv m_env;
};

// ---- new-site mode ---------------------------------------------------------------

TEST_F(SiteDialog, SiteNameFillsDatabaseSubdomainAndUrl)
{
    // In these rows the derived name is the leading run of plain letters in lower case: "My Site
    // 2" stops at the space and gives my, "Café Ünï" stops at the é and gives caf, and "#blog"
    // stops at once and gives nothing.
    struct Case {
        const char* siteName;
        const char* derived;
        const char* message; // of OK's validation; empty when it passes
    } cases[] = {
        {"Blog", "blog", ""},
        {"My Site 2", "my", ""},
        {"Café Ünï", "caf", ""},
        // Nothing derived: the host is the server alone, the reserved one.
        {"#blog", "", "localhost host name is reserved\nIt is the name of the default site."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.siteName);
        velSiteInfo si;
        velSiteWInfo swi;
        swi.username = "admin";
        swi.email = "admin@example.com";
        // The true asks for new-site mode, and swi brings the account to show. Its password is
        // left empty here, yet the mask is expected all the same.
        velSiteDlg dlg(nullptr, &si, &swi, true, m_env.Manager());
        dlg.Show();
        Settle();
        EXPECT_EQ("New site", dlg.GetTitle());
        Type(Field(dlg, velSiteDlg::ID_SITE_NAME), wxString::FromUTF8(c.siteName));
        EXPECT_EQ(c.derived, DbName(dlg)->GetValue().utf8_string());
        EXPECT_EQ(c.derived, Field(dlg, velSiteDlg::ID_SUBDOMAIN)->GetValue().utf8_string());
        EXPECT_EQ("localhost", Field(dlg, velSiteDlg::ID_SERVER)->GetValue());
        // The dot comes with the subdomain: blog gives blog.localhost, while an empty one gives
        // localhost and not .localhost.
        const std::string host = std::string(c.derived) + (*c.derived ? ".localhost" : "localhost");
        EXPECT_EQ(host, dlg.GetComposedHost().utf8_string());
        EXPECT_EQ("http://" + host + ":" + std::to_string(m_env.ApachePort()) + "/", SiteUrl(dlg));
        // The carried-over account shows, its password masked; the fields
        // the site name decides are not to be typed into.
        EXPECT_EQ("admin", Field(dlg, velSiteDlg::ID_USERNAME)->GetValue());
        EXPECT_EQ(velSiteDlg::PASSWORD_MASK, Field(dlg, velSiteDlg::ID_PASSWORD)->GetValue());
        EXPECT_FALSE(Field(dlg, velSiteDlg::ID_SUBDOMAIN)->IsEnabled());
        EXPECT_FALSE(DbName(dlg)->IsEnabled());
        EXPECT_EQ(c.message, Validate(dlg));
        dlg.Hide();
    }
}

TEST_F(SiteDialog, ValidationRulesInOrder)
{
    // A site and a database that already exist.
    velConfig::Inst()->GetDynamic().sites.SetSite({"taken.localhost", "taken", "taken.localhost", "", ""});
    // The site above is just a configuration entry, which is enough for the host check. The
    // database has to be real, because that check asks the server; IF NOT EXISTS allows for one
    // already present in the shared stack.
    m_env.Stack().Sql("CREATE DATABASE IF NOT EXISTS existing_db");

    // Each failing row starts from the first one and spoils a single entry, or two where the rule
    // needs it: the host is empty only if server and subdomain both are, and the two empty
    // passwords are equal, so a mismatch cannot be the complaint. The last row shows that a server
    // other than localhost passes.
    struct Case {
        const char* why;
        const char* siteName;
        const char* dbName;
        const char* server;
        const char* subdomain;
        const char* username;
        const char* password;
        const char* confirm;
        const char* message;
    } cases[] = {
        {"all fine", "Blog", "blog", "localhost", "blog", "admin", "pw", "pw", ""},
        {"reserved host", "Blog", "blog", "localhost", "", "admin", "pw", "pw",
         "localhost host name is reserved\nIt is the name of the default site."},
        {"space in host", "Blog", "blog", "localhost", "my blog", "admin", "pw", "pw",
         "Invalid host name - 'my blog.localhost'\nA host name is made of letters (a-z), digits, \"-\" and "
         "\"_\", with dots between its parts."},
        {"letter outside ASCII", "Blog", "blog", "localhost", "café", "admin", "pw", "pw",
         "Invalid host name - 'café.localhost'\nA host name is made of letters (a-z), digits, \"-\" and "
         "\"_\", with dots between its parts."},
        {"empty host", "Blog", "blog", "", "", "admin", "pw", "pw",
         "Invalid host name - ''\nThe host name is empty."},
        {"host taken", "Blog", "blog", "localhost", "taken", "admin", "pw", "pw",
         "Site with this host name already exists - 'taken.localhost'"},
        {"database name with a space", "Blog", "my db", "localhost", "blog", "admin", "pw", "pw",
         "Invalid database name\nA database name is made of letters (a-z), digits, \"_\", \"-\" and \".\"."},
        {"database exists", "Blog", "existing_db", "localhost", "blog", "admin", "pw", "pw",
         "Database alreay exists - 'existing_db'"},
        {"no site name", "", "blog", "localhost", "blog", "admin", "pw", "pw", "Site name is empty"},
        {"no user name", "Blog", "blog", "localhost", "blog", "", "pw", "pw", "Username is empty"},
        {"passwords differ", "Blog", "blog", "localhost", "blog", "admin", "pw", "pw2",
         "Passwords don't match"},
        {"no password", "Blog", "blog", "localhost", "blog", "admin", "", "", "You must enter a password"},
        {"another server", "Blog", "blog", "example.test", "blog", "admin", "pw", "pw", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        velSiteInfo si;
        velSiteWInfo swi;
        swi.username = "admin";
        velSiteDlg dlg(nullptr, &si, &swi, true, m_env.Manager());
        dlg.Show();
        Settle();
        // Ticked before any typing, because the database and subdomain fields are disabled without
        // custom settings.
        Tick(Custom(dlg), true);
        EXPECT_TRUE(DbName(dlg)->IsEnabled());
        // The site name goes in before the database and the subdomain, so that whatever it fills
        // in there is replaced by the row's own values.
        Type(Field(dlg, velSiteDlg::ID_SITE_NAME), wxString::FromUTF8(c.siteName));
        Type(DbName(dlg), wxString::FromUTF8(c.dbName));
        Type(Field(dlg, velSiteDlg::ID_SERVER), wxString::FromUTF8(c.server));
        Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), wxString::FromUTF8(c.subdomain));
        Type(Field(dlg, velSiteDlg::ID_USERNAME), wxString::FromUTF8(c.username));
        Type(Field(dlg, velSiteDlg::ID_PASSWORD), wxString::FromUTF8(c.password));
        Type(Field(dlg, velSiteDlg::ID_CONFIRM), wxString::FromUTF8(c.confirm));
        EXPECT_EQ(c.message, Validate(dlg));
        dlg.Hide();
    }
}

TEST_F(SiteDialog, CustomSwitchSavesAndRestoresTheSixFields)
{
    velSiteInfo si;
    velSiteWInfo swi;
    swi.username = "admin";
    swi.email = "admin@example.com";
    velSiteDlg dlg(nullptr, &si, &swi, true, m_env.Manager());
    dlg.Show();
    Settle();
    Type(Field(dlg, velSiteDlg::ID_SITE_NAME), "Shop");

    Tick(Custom(dlg), true);
    // The unticked column is what the dialog showed at the start: the default server, no path, the
    // name and email from swi, and the mask in both password fields.
    struct Field6 {
        int id;
        const char* typed;
        const char* unticked; // what the field shows without custom settings
    } fields[] = {
        {velSiteDlg::ID_SERVER, "example.test", "localhost"},
        {velSiteDlg::ID_URL_PATH, "store", ""},
        {velSiteDlg::ID_USERNAME, "owner", "admin"},
        {velSiteDlg::ID_PASSWORD, "s3cret", "**********"},
        {velSiteDlg::ID_CONFIRM, "s3cret", "**********"},
        {velSiteDlg::ID_EMAIL, "owner@example.test", "admin@example.com"},
    };
    for (const Field6& f : fields)
        Type(Field(dlg, f.id), f.typed);
    // The subdomain is not among the six, so mine is lost when the box is unticked. After it is
    // ticked again the field still follows the site name, which is why the last URL starts with
    // shop and not with mine, while example.test and store come back from the saved fields.
    Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), "mine");

    Tick(Custom(dlg), false);
    for (const Field6& f : fields)
        EXPECT_EQ(f.unticked, Field(dlg, f.id)->GetValue()) << f.typed;
    // The site name decides database and subdomain again.
    EXPECT_EQ("shop", Field(dlg, velSiteDlg::ID_SUBDOMAIN)->GetValue());
    EXPECT_EQ("shop", DbName(dlg)->GetValue());
    EXPECT_FALSE(Field(dlg, velSiteDlg::ID_PASSWORD)->IsEnabled());

    // Ticking again must bring back what was typed, including the password, which the mask had
    // replaced in the meantime.
    Tick(Custom(dlg), true);
    for (const Field6& f : fields)
        EXPECT_EQ(f.typed, Field(dlg, f.id)->GetValue()) << f.typed;
    EXPECT_TRUE(Field(dlg, velSiteDlg::ID_PASSWORD)->IsEnabled());
    EXPECT_EQ("http://shop.example.test:" + std::to_string(m_env.ApachePort()) + "/store", SiteUrl(dlg));
    dlg.Hide();
}

// One dialog takes a refused OK and then an accepted one. The records are declared outside the
// opener, so they can be read after the dialog has been destroyed.
TEST_F(SiteDialog, OkFillsTheRecordsAndAFailureKeepsTheDialogOpen)
{
    velSiteInfo si;
    velSiteWInfo swi;
    swi.username = "admin";
    swi.email = "admin@example.com";
    bool ran = false;
    int result = 0;
    RunInModal([](wxWindow* w) { return wxDynamicCast(w, velSiteDlg) != nullptr; },
               [&](wxDialog& dlg) {
                   // First a host with a space: the box shows, the dialog stays.
                   Tick(Custom(dlg), true);
                   Type(Field(dlg, velSiteDlg::ID_SITE_NAME), "Blog");
                   Type(DbName(dlg), "blog_db");
                   Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), "my blog");
                   Type(Field(dlg, velSiteDlg::ID_PASSWORD), "pw");
                   Type(Field(dlg, velSiteDlg::ID_CONFIRM), "pw");
                   Press(dlg.FindWindow(wxID_OK));
                   Settle();
                   // Still being modal is the proof that OK was refused. A fatal assertion in this
                   // callback leaves only the callback, not the whole test.
                   ASSERT_TRUE(dlg.IsModal());
                   ASSERT_EQ(1u, Boxes().size());
                   EXPECT_EQ("Invalid host name - 'my blog.localhost'\nA host name is made of letters (a-z), "
                             "digits, \"-\" and \"_\", with dots between its parts.",
                             Boxes()[0].message);
                   EXPECT_EQ("Error", Boxes()[0].caption);
                   EXPECT_TRUE(Boxes()[0].style & wxICON_ERROR);
                   EXPECT_EQ("my blog", Field(dlg, velSiteDlg::ID_SUBDOMAIN)->GetValue());
                   // Only the refused entry is replaced; the name, database and passwords typed
                   // before must survive the first attempt for the second OK to pass.
                   Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), "myblog");
                   Type(Field(dlg, velSiteDlg::ID_URL_PATH), "news");
                   Press(dlg.FindWindow(wxID_OK));
                   Settle();
               },
               [&] {
                   velSiteDlg dlg(nullptr, &si, &swi, true, m_env.Manager());
                   result = dlg.ShowModal();
               },
               &ran);
    ASSERT_TRUE(ran);
    EXPECT_EQ(wxID_OK, result);
    // Still the one box from the first attempt: the accepted OK showed none.
    EXPECT_EQ(1u, Boxes().size());
    EXPECT_EQ("myblog.localhost", si.host);
    EXPECT_EQ("myblog.localhost", si.drupalSiteDir);
    EXPECT_EQ("blog_db", si.dbName);
    EXPECT_EQ("news", si.urlPath);
    EXPECT_EQ("myblog.localhost", swi.host);
    EXPECT_EQ("Blog", swi.siteName);
    EXPECT_TRUE(swi.custom);
    // The record gets the password as typed, not the mask. The user name was not touched, so it
    // stays the one that came in with swi.
    EXPECT_EQ("pw", swi.password);
    EXPECT_EQ("admin", swi.username);
}

TEST_F(SiteDialog, MariaDbDownKeepsTheDialogOpenWithEverythingTyped)
{
    // The panel now looks for MariaDB on a port where nothing listens.
    velConfig::Inst()->GetDynamic().services.mysqlPort = 1; // privileged and unused here
    velSiteInfo si;
    velSiteWInfo swi;
    swi.username = "admin";
    bool ran = false;
    RunInModal([](wxWindow* w) { return wxDynamicCast(w, velSiteDlg) != nullptr; },
               [&](wxDialog& dlg) {
                   // Blog gives a valid host, blog.localhost, so validation gets as far as the
                   // database check, which is the one that needs the server.
                   Type(Field(dlg, velSiteDlg::ID_SITE_NAME), "Blog");
                   Press(dlg.FindWindow(wxID_OK));
                   Settle();
                   EXPECT_TRUE(dlg.IsModal());
                   EXPECT_EQ("Blog", Field(dlg, velSiteDlg::ID_SITE_NAME)->GetValue());
                   EXPECT_EQ("blog", DbName(dlg)->GetValue());
               },
               [&] {
                   velSiteDlg dlg(nullptr, &si, &swi, true, m_env.Manager());
                   // The refused OK must not end the dialog, so it ends as a cancel once the
                   // callback is done.
                   EXPECT_EQ(wxID_CANCEL, dlg.ShowModal());
               },
               &ran);
    ASSERT_TRUE(ran);
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("MariaDB is not running: start the stack to check the database name.", Boxes()[0].message);
    // The record is still empty, so a refused OK has written no host into it.
    EXPECT_TRUE(si.host.empty());
}

// ---- edit mode -------------------------------------------------------------------

TEST_F(SiteDialog, EditModeSplitsTheHostAndChecksTheHostAndUrlPath)
{
    // The host is split at its last dot: blog.example.localhost gives blog.example and localhost.
    // A host without a dot goes whole into the server field, and the subdomain stays empty.
    struct Case {
        const char* host;
        const char* subdomain;
        const char* server;
    } cases[] = {
        {"blog.example.localhost", "blog.example", "localhost"},
        {"intranet", "", "intranet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        velSiteInfo si{c.host, "blog", c.host, "news", ""};
        // False asks for edit mode, which has no account to show, hence the null in place of a
        // velSiteWInfo.
        velSiteDlg dlg(nullptr, &si, nullptr, false, m_env.Manager());
        dlg.Show();
        Settle();
        EXPECT_EQ("Edit site", dlg.GetTitle());
        EXPECT_EQ(c.subdomain, Field(dlg, velSiteDlg::ID_SUBDOMAIN)->GetValue());
        EXPECT_EQ(c.server, Field(dlg, velSiteDlg::ID_SERVER)->GetValue());
        EXPECT_EQ("news", Field(dlg, velSiteDlg::ID_URL_PATH)->GetValue());
        // These controls do not exist in edit mode, so Field returns null for their ids and must
        // not be used with them here.
        EXPECT_EQ(nullptr, dlg.FindWindow(velSiteDlg::ID_SITE_NAME));
        EXPECT_EQ(nullptr, dlg.FindWindow(velSiteDlg::ID_PASSWORD));
        EXPECT_EQ("http://" + std::string(c.host) + ":" + std::to_string(m_env.ApachePort()) + "/news",
                  SiteUrl(dlg));
        // Its own host again passes: an edit is not checked against the list.
        EXPECT_EQ("", Validate(dlg));
        // From here both cases have the same entries, so the remaining checks do not depend on the
        // host the dialog opened with.
        Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), "");
        Type(Field(dlg, velSiteDlg::ID_SERVER), "localhost");
        EXPECT_EQ("localhost host name is reserved\nIt is the name of the default site.", Validate(dlg));
        Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), "a b");
        EXPECT_EQ(
            "Invalid host name - 'a b.localhost'\nA host name is made of letters (a-z), digits, \"-\" and "
            "\"_\", with dots between its parts.",
            Validate(dlg));
        // What the edit dialog once let through.
        Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), "");
        // With the subdomain empty, the server field alone is the host, so the two dots are
        // checked just as typed.
        Type(Field(dlg, velSiteDlg::ID_SERVER), "..");
        EXPECT_EQ(
            "Invalid host name - '..'\nA host name has no empty part: no dot at its start or end, and never "
            "two in a row.",
            Validate(dlg));
        Type(Field(dlg, velSiteDlg::ID_SERVER), "default");
        EXPECT_EQ("default host name is reserved\nsites/default is a folder the CMS keeps for itself.",
                  Validate(dlg));
        // The host is made valid again, as blog.localhost, so that the space in the URL path is
        // the only thing left to refuse.
        Type(Field(dlg, velSiteDlg::ID_SERVER), "localhost");
        Type(Field(dlg, velSiteDlg::ID_SUBDOMAIN), "blog");
        Type(Field(dlg, velSiteDlg::ID_URL_PATH), "my shop");
        EXPECT_EQ(
            "Invalid URL path - 'my shop'\nA URL path is made of letters (a-z), digits, \".\", \"_\", \"~\" "
            "and \"-\", with \"/\" between its parts, for example shop or blog/2024.",
            Validate(dlg));
        dlg.Hide();
    }
}

// ---- help --------------------------------------------------------------------------

TEST_F(SiteDialog, HelpButtonAndF1OpenTheSiteHelp)
{
    const std::string url = velConfig::Inst()->GetStatic().help.editSite.utf8_string();
    // With an empty address the comparisons below could not tell the right page from none.
    ASSERT_FALSE(url.empty());
    velSiteInfo si;
    velSiteWInfo swi;
    velSiteDlg dlg(nullptr, &si, &swi, true, m_env.Manager());
    dlg.Show();
    dlg.Raise();
    Settle();
    Press(dlg.FindWindow(wxID_HELP));
    EXPECT_EQ(std::vector<std::string>{url}, m_env.Opened(1));

    // A key press goes to the window that has the keyboard focus, so the focus is put into the
    // dialog before F1 is sent.
    Field(dlg, velSiteDlg::ID_SITE_NAME)->SetFocus();
    Settle();
    wxUIActionSimulator sim;
    sim.Char(WXK_F1);
    Settle();
    // The list keeps the address from the button, so F1 must add a second, equal entry. The extra
    // parentheses keep the preprocessor from splitting the macro argument at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<std::string>{url, url}), m_env.Opened(2));
    dlg.Hide();
}

} // namespace
