// The import dialog in a real window under Xvfb, over the shared throwaway
// stack (a real site manager asking the real MariaDB). The folder and file
// choosers are replaced by stand-ins that answer what a user would pick;
// everything behind them (scanning the codebase, remembering folders,
// validating) is the real code. Codebases are small folder fixtures.
#include "sitedlg_env.h"

#include "cfg/cfg.h"
#include "sites/site_mgr.h"
#include "ui/import_site_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What the stand-in choosers answer and what they were asked.
wxString g_folderAnswer, g_fileAnswer;
// Grows by one entry per chooser call, so an index is the order of the calls. The fixture
// constructor empties these three lists but leaves the two answers above alone, so a test sets an
// answer before it presses the matching browse button.
std::vector<std::string> g_folderStarts, g_fileStarts, g_fileFilters;

// An empty answer plays the part of a cancelled chooser. The start folder is recorded before
// answering, so a cancelled call leaves an entry too.
wxString AnswerFolder(wxWindow*, const wxString& message, const wxString& start)
{
    EXPECT_EQ("Select imported site codebase", message);
    g_folderStarts.push_back(start.utf8_string());
    return g_folderAnswer;
}

wxString AnswerFile(wxWindow*, const wxString& message, const wxString& startDir, const wxString& filter)
{
    EXPECT_EQ("Please select database dump file", message);
    g_fileStarts.push_back(startDir.utf8_string());
    g_fileFilters.push_back(filter.utf8_string());
    return g_fileAnswer;
}

class ImportDialog : public ::testing::Test {
protected:
    // The configuration is a single shared object, so the remembered folders are emptied here;
    // otherwise a folder picked in one test would be the starting point in the next. The previous
    // chooser functions are kept for the destructor to put back.
    ImportDialog()
    {
        m_prevFolder = velSelCodebaseDirCommand::SetChooseFolderFunc(AnswerFolder);
        m_prevFile = velImportSiteDlg::SetChooseFileFunc(AnswerFile);
        g_folderStarts.clear();
        g_fileStarts.clear();
        g_fileFilters.clear();
        velCfgBlockDlgDirs& dirs = velConfig::Inst()->GetDynamic().dlgDirs;
        dirs.selImportedSiteCodebase.clear();
        dirs.selImportedSiteDbDump.clear();
    }
    // Runs before the members are destroyed, so the choosers are restored while the environment
    // and the temporary folder still exist.
    ~ImportDialog() override
    {
        velSelCodebaseDirCommand::SetChooseFolderFunc(m_prevFolder);
        velImportSiteDlg::SetChooseFileFunc(m_prevFile);
    }

    // A codebase folder with these folders under sites/ (none: no sites/).
    wxString Codebase(const std::vector<std::string>& siteDirs, bool withSites = true)
    {
        // The counter goes up only here and the lines below reuse the new value, so the first call
        // in a test makes codebase1, the second codebase2. The check on starting folders in
        // ChoosingTheCodebase relies on this numbering.
        const wxString root = m_dir / wxString::Format("codebase%d", ++m_codebases);
        m_dir.WriteFile(wxString::Format("codebase%d/index.php", m_codebases), "<?php\n");
        // Passing false is meant for an empty siteDirs list, since each listed folder gets its
        // settings.php written below sites/.
        if (withSites)
            wxMkdir(root + "/sites");
        for (const std::string& d : siteDirs)
            m_dir.WriteFile(wxString::Format("codebase%d/sites/%s/settings.php", m_codebases, d), "<?php\n");
        return root;
    }

    // The cast gives null when no window has this id or when it is of another class.
    wxTextCtrl* Field(wxWindow& dlg, int id) { return wxDynamicCast(dlg.FindWindow(id), wxTextCtrl); }
    // The subsite, dump and database name controls are found by their visible label, so rewording
    // a label in the dialog means changing the text here as well.
    wxChoice* Subsite(wxWindow& dlg) { return FindAfterLabel<wxChoice>(dlg, "Subsite:"); }
    wxTextCtrl* Dump(wxWindow& dlg) { return FindAfterLabel<wxTextCtrl>(dlg, "Dump file:"); }
    wxTextCtrl* DbName(wxWindow& dlg) { return FindAfterLabel<wxTextCtrl>(dlg, "Database name:"); }
    wxRadioButton* Radio(wxWindow& dlg, int id) { return wxDynamicCast(dlg.FindWindow(id), wxRadioButton); }
    // SetValue changes the button without sending an event, so the event a click would send is
    // built and processed by hand. ProcessEvent returns after the handlers have run, which lets
    // callers check enabled states at once.
    void Choose(wxWindow& dlg, int radioId)
    {
        wxRadioButton* radio = Radio(dlg, radioId);
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, radioId);
        event.SetEventObject(radio);
        radio->GetEventHandler()->ProcessEvent(event);
    }
    // Looks through direct children only and takes the sibling right after the label, so each
    // control must be created immediately after its label in the same parent. The text must match
    // exactly, colon included. The first matching label decides: if its neighbour is not a T, the
    // result is null and the search stops.
    template <class T> T* FindAfterLabel(wxWindow& dlg, const wxString& label)
    {
        for (wxWindow* child : dlg.GetChildren()) {
            auto* text = wxDynamicCast(child, wxStaticText);
            if (text && text->GetLabel() == label)
                return wxDynamicCast(child->GetNextSibling(), T);
        }
        return nullptr;
    }
    // Turns the two results into one string: empty means the entries were accepted, anything else
    // is the reason for refusal. Tables can then hold a single expected value per case.
    std::string Validate(velImportSiteDlg& dlg)
    {
        wxString message;
        return dlg.ValidateEntries(&message) ? std::string() : message.utf8_string();
    }

    // Declared first, so it is set up before the other members and the constructor body, and torn
    // down last.
    SiteEnv m_env;
    TempDir m_dir;
    int m_codebases = 0;
    velSelCodebaseDirCommand::ChooseFolderFunc m_prevFolder;
    velImportSiteDlg::ChooseFileFunc m_prevFile;
};

TEST_F(ImportDialog, ChoosingTheCodebase)
{
    // The cases share one run of the remembered folder, so their order matters: adding, removing
    // or moving a row changes the count and the indexes checked after the loop.
    struct Case {
        const char* why;
        std::vector<std::string> siteDirs;
        bool withSites;
        bool cancel;
        const char* message; // "%s" stands for the chosen folder; empty: no box
        std::vector<std::string> listed; // in the list's order
        const char* selected;
    } cases[] = {
        {"no sites folder", {}, false, false, "Sites directory not found - '%s/sites'", {}, ""},
        {"only all and CVS",
         {"all", "CVS"},
         true,
         false,
         "'%s' - doesn't appear to be a Drupal root folder. No sites found",
         {},
         ""},
        // Another site's folder sorts before "default": it must not be taken.
        {"sites besides all, default among them",
         {"all", "zeta.example", "default", "imp9.localhost", "blog.example"},
         true,
         false,
         "",
         {"blog.example", "default", "imp9.localhost", "zeta.example"},
         "default"},
        {"no default: the first in order",
         {"zeta.example", "imp9.localhost", "blog.example"},
         true,
         false,
         "",
         {"blog.example", "imp9.localhost", "zeta.example"},
         "blog.example"},
        {"cancelled", {"default"}, true, true, "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ClearBoxes();
        // Made for the cancelled case too, so codebase5 exists on disk and only the empty answer
        // keeps it from being chosen.
        const wxString folder = Codebase(c.siteDirs, c.withSites);
        g_folderAnswer = c.cancel ? wxString() : folder;
        velImportSiteInfo sii;
        // Shown with Show rather than ShowModal, so control comes back and the test can press
        // buttons itself.
        velImportSiteDlg dlg(nullptr, &sii, m_env.Manager());
        dlg.Show();
        Settle();
        EXPECT_FALSE(Subsite(dlg)->IsEnabled());
        Press(dlg.FindWindow(velImportSiteDlg::ID_CODEBASE_BROWSE));
        Settle();
        if (*c.message) {
            ASSERT_EQ(1u, Boxes().size());
            wxString expected = wxString::FromUTF8(c.message);
            // Puts the path into the expected text: for the first case '%s/sites' becomes the path
            // of codebase1 followed by /sites.
            expected.Replace("%s", folder);
            EXPECT_EQ(expected.utf8_string(), Boxes()[0].message);
            EXPECT_EQ("Error", Boxes()[0].caption);
        } else {
            EXPECT_TRUE(Boxes().empty());
        }
        // An empty list covers both the refused folders and the cancelled choice; all of them must
        // leave the fields unchanged.
        if (c.listed.empty()) {
            // Nothing usable chosen: the dialog is as it was.
            EXPECT_EQ("", Field(dlg, velImportSiteDlg::ID_SITE_PATH)->GetValue());
            EXPECT_FALSE(Subsite(dlg)->IsEnabled());
            EXPECT_EQ(0u, Subsite(dlg)->GetCount());
        } else {
            EXPECT_EQ(folder, Field(dlg, velImportSiteDlg::ID_SITE_PATH)->GetValue());
            EXPECT_TRUE(Subsite(dlg)->IsEnabled());
            std::vector<std::string> listed;
            for (const wxString& s : Subsite(dlg)->GetStrings())
                listed.push_back(s.utf8_string());
            // Compares order as well as content. The folders are created unsorted, for example
            // zeta.example before blog.example, so this holds only if the dialog sorts them.
            EXPECT_EQ(c.listed, listed);
            EXPECT_EQ(c.selected, Subsite(dlg)->GetStringSelection().utf8_string());
        }
        // A folder the user chose is remembered for both choosers, even
        // when it turned out not to be a codebase.
        const velCfgBlockDlgDirs& dirs = velConfig::Inst()->GetDynamic().dlgDirs;
        if (!c.cancel) {
            EXPECT_EQ(folder, dirs.selImportedSiteCodebase);
            EXPECT_EQ(folder, dirs.selImportedSiteDbDump);
        }
        dlg.Hide();
    }
    // The first choice started in the documents folder, each later one
    // where the one before it ended.
    ASSERT_EQ(5u, g_folderStarts.size());
    // Entry n belongs to case n+1. The second case therefore starts in codebase1, although that
    // folder was refused for having no sites folder, and the fifth starts in codebase4.
    EXPECT_EQ((m_dir / "codebase1").utf8_string(), g_folderStarts[1]);
    EXPECT_EQ((m_dir / "codebase4").utf8_string(), g_folderStarts[4]);
}

TEST_F(ImportDialog, TheDumpChooserStartsInTheCodebaseAndRemembersItsFolder)
{
    const wxString folder = Codebase({"default"});
    g_folderAnswer = folder;
    const wxString dump = m_dir.WriteFile("dumps/site.sql.gz", "not read here");
    g_fileAnswer = dump;
    velImportSiteInfo sii;
    velImportSiteDlg dlg(nullptr, &sii, m_env.Manager());
    dlg.Show();
    Settle();
    Press(dlg.FindWindow(velImportSiteDlg::ID_CODEBASE_BROWSE));
    Press(dlg.FindWindow(velImportSiteDlg::ID_DUMP_BROWSE));
    // Pressed twice because the first press shows where the chooser starts after a codebase was
    // picked, and the second shows where it starts after a dump was picked.
    Press(dlg.FindWindow(velImportSiteDlg::ID_DUMP_BROWSE));
    ASSERT_EQ(2u, g_fileStarts.size());
    // Picking a codebase also sets the remembered dump folder, which is why the first start is the
    // codebase itself.
    EXPECT_EQ(folder.utf8_string(), g_fileStarts[0]);
    // What is remembered is the folder holding the dump, not the file: dumps/site.sql.gz leads to
    // dumps.
    EXPECT_EQ((m_dir / "dumps").utf8_string(), g_fileStarts[1]);
    EXPECT_EQ("SQL dump files (*.sql; *.sql.gz)|*.sql;*.sql.gz", g_fileFilters[0]);
    EXPECT_EQ(dump, Dump(dlg)->GetValue());

    // Only the dump mode uses the dump controls.
    EXPECT_TRUE(Dump(dlg)->IsEnabled());
    // No mode was chosen before this, so the checks above also show that a new dialog opens in
    // dump mode.
    Choose(dlg, velImportSiteDlg::ID_DB_NEW);
    EXPECT_FALSE(Dump(dlg)->IsEnabled());
    EXPECT_FALSE(dlg.FindWindow(velImportSiteDlg::ID_DUMP_BROWSE)->IsEnabled());
    Choose(dlg, velImportSiteDlg::ID_DB_DUMP);
    EXPECT_TRUE(dlg.FindWindow(velImportSiteDlg::ID_DUMP_BROWSE)->IsEnabled());
    dlg.Hide();
}

TEST_F(ImportDialog, ValidationRulesInOrder)
{
    // Makes the host of the "host taken" case known: subdomain "taken" and server "localhost"
    // combine to taken.localhost.
    velConfig::Inst()->GetDynamic().sites.SetSite({"taken.localhost", "taken", "taken.localhost", "", ""});
    // IF NOT EXISTS lets the test run again on a stack where the database is still present.
    m_env.Stack().Sql("CREATE DATABASE IF NOT EXISTS existing_db");
    const wxString folder = Codebase({"default"});
    const wxString dump = m_dir.WriteFile("site.sql", "-- empty\n");
    const wxString missing = m_dir / "missing.sql";
    // Handed straight to SetCodebase, so these cases need no chooser and no folder scan.
    wxArrayString defaultOnly;
    defaultOnly.Add("default");

    // Every refused row differs from the first, accepted row in one entry, so its message can be
    // traced to that entry. Keep this when adding rows.
    struct Case {
        const char* why;
        bool codebase;
        bool newDb;
        const char* dump; // "ok", "missing" or ""
        const char* subdomain;
        const char* server;
        const char* dbName;
        const char* message; // "%s" stands for the missing dump's path
        // The default lets rows leave the URL path out; only the "my shop" row gives one.
        const char* urlPath = "";
    } cases[] = {
        {"fine with a dump", true, false, "ok", "imp", "localhost", "imp_db", ""},
        {"no codebase", false, false, "ok", "imp", "localhost", "imp_db", "Codebase path is empty"},
        {"reserved host", true, false, "ok", "", "localhost", "imp_db",
         "localhost host name is reserved\nIt is the name of the default site."},
        {"space in host", true, false, "ok", "my site", "localhost", "imp_db",
         "Invalid host name - 'my site.localhost'\nA host name is made of letters (a-z), digits, \"-\" and "
         "\"_\", with dots between its parts."},
        {"space in URL path", true, false, "ok", "imp", "localhost", "imp_db",
         "Invalid URL path - 'my shop'\nA URL path is made of letters (a-z), digits, \".\", \"_\", \"~\" and "
         "\"-\", with \"/\" between its parts, for example shop or blog/2024.",
         "my shop"},
        {"missing dump", true, false, "missing", "imp", "localhost", "imp_db", "File not found - '%s'"},
        {"missing dump, new database", true, true, "missing", "imp", "localhost", "imp_db", ""},
        {"host taken", true, false, "ok", "taken", "localhost", "imp_db",
         "Site with this host name already exists - 'taken.localhost'"},
        {"bad database name", true, false, "ok", "imp", "localhost", "imp db",
         "Invalid database name\nA database name is made of letters (a-z), digits, \"_\", \"-\" and \".\"."},
        {"database exists", true, false, "ok", "imp", "localhost", "existing_db",
         "Database alreay exists - 'existing_db'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        velImportSiteInfo sii;
        velImportSiteDlg dlg(nullptr, &sii, m_env.Manager());
        dlg.Show();
        Settle();
        if (c.codebase)
            dlg.SetCodebase(folder, defaultOnly);
        // Chosen before the dump path is entered. In the new database case the missing path is
        // still put in the field, and acceptance shows that validation ignores it in that mode.
        if (c.newDb)
            Choose(dlg, velImportSiteDlg::ID_DB_NEW);
        Type(Dump(dlg), std::string(c.dump) == "ok" ? dump : std::string(c.dump) == "missing" ? missing : "");
        // An empty subdomain leaves the bare server name as host, which is how the reserved host
        // case arrives at localhost.
        Type(Field(dlg, velImportSiteDlg::ID_SUBDOMAIN), wxString::FromUTF8(c.subdomain));
        Type(Field(dlg, velImportSiteDlg::ID_SERVER), wxString::FromUTF8(c.server));
        Type(DbName(dlg), wxString::FromUTF8(c.dbName));
        Type(Field(dlg, velImportSiteDlg::ID_URL_PATH), wxString::FromUTF8(c.urlPath));
        wxString expected = wxString::FromUTF8(c.message);
        expected.Replace("%s", missing);
        EXPECT_EQ(expected.utf8_string(), Validate(dlg));
        dlg.Hide();
    }
}

TEST_F(ImportDialog, ImportFillsTheRecord)
{
    // Two folders, so that "default" is preselected and getting "shop" back proves the user's
    // choice was read.
    const wxString folder = Codebase({"default", "shop"});
    g_folderAnswer = folder;
    velImportSiteInfo sii;
    // A marker value: it must survive all the editing and be replaced only when OK is pressed.
    sii.dbDumpPath = "(untouched until OK)";
    bool ran = false;
    int result = 0;
    // ShowModal blocks until the dialog closes, so the steps are passed in to run while it is
    // open: the first function recognises the dialog, the second drives it, the third opens it.
    RunInModal([](wxWindow* w) { return wxDynamicCast(w, velImportSiteDlg) != nullptr; },
               [&](wxDialog& dlg) {
                   EXPECT_EQ("Import site", dlg.GetTitle());
                   EXPECT_EQ("Import", dlg.FindWindow(wxID_OK)->GetLabel());
                   EXPECT_EQ("localhost", Field(dlg, velImportSiteDlg::ID_SERVER)->GetValue());
                   Press(dlg.FindWindow(velImportSiteDlg::ID_CODEBASE_BROWSE));
                   // Selecting from code sends no choice event, so the dialog has to read the
                   // control itself to get this value.
                   Subsite(dlg)->SetStringSelection("shop");
                   Choose(dlg, velImportSiteDlg::ID_DB_NEW);
                   Type(DbName(dlg), "shop_db");
                   Type(Field(dlg, velImportSiteDlg::ID_SUBDOMAIN), "shop");
                   Type(Field(dlg, velImportSiteDlg::ID_URL_PATH), "store");
                   const wxString url = FindAfterLabel<wxStaticText>(dlg, "Site URL:")->GetLabel();
                   // The address follows the typed fields: subdomain "shop" and the prefilled
                   // server "localhost" give the host, then come the port and the path "store".
                   EXPECT_EQ(wxString::Format("http://shop.localhost:%d/store", m_env.ApachePort()), url);
                   EXPECT_EQ("(untouched until OK)", sii.dbDumpPath);
                   Press(dlg.FindWindow(wxID_OK));
                   Settle();
               },
               [&] {
                   velImportSiteDlg dlg(nullptr, &sii, m_env.Manager());
                   result = dlg.ShowModal();
               },
               &ran);
    // Checked first, because without the steps having run the comparisons below would say nothing
    // about the dialog.
    ASSERT_TRUE(ran);
    // A refused import shows its reason in a box, so that text is added to the failure output; the
    // test for emptiness avoids indexing an empty list.
    EXPECT_EQ(wxID_OK, result) << (Boxes().empty() ? "" : Boxes()[0].message);
    EXPECT_EQ(folder, sii.codebasePath);
    EXPECT_EQ("shop", sii.siteDir);
    EXPECT_EQ(velIMPORT_DB_NEW, sii.dbMode);
    EXPECT_EQ("", sii.dbDumpPath);
    EXPECT_EQ("shop_db", sii.dbName);
    EXPECT_EQ("shop.localhost", sii.host);
    EXPECT_EQ("store", sii.urlPath);
}

TEST_F(ImportDialog, HelpButtonAndF1OpenTheImportHelp)
{
    const std::string url = velConfig::Inst()->GetStatic().help.importSite.utf8_string();
    // With an empty address the comparisons below would prove little, so the test stops here.
    ASSERT_FALSE(url.empty());
    velImportSiteInfo sii;
    velImportSiteDlg dlg(nullptr, &sii, m_env.Manager());
    dlg.Show();
    // Simulated keys go to whichever window has the keyboard focus, so the dialog is brought to
    // the front before F1 is sent.
    dlg.Raise();
    Settle();
    Press(dlg.FindWindow(wxID_HELP));
    EXPECT_EQ(std::vector<std::string>{url}, m_env.Opened(1));
    // Focus is put in a text field to show that F1 works from inside a child control, not just
    // from the dialog itself. The events are settled before the key is sent so that the focus
    // change has taken effect.
    Field(dlg, velImportSiteDlg::ID_SUBDOMAIN)->SetFocus();
    Settle();
    wxUIActionSimulator sim;
    sim.Char(WXK_F1);
    Settle();
    // The list is cumulative: one address from the button and one from F1. The extra parentheses
    // are needed because the macro would otherwise split its arguments at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<std::string>{url, url}), m_env.Opened(2));
    dlg.Hide();
}

} // namespace
