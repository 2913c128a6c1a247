/*
 * Lets the user describe a site to import and hands the answers to the caller as a filled record.
 * The codebase button runs a command that asks for a folder, remembers it in the configuration and
 * lists its site folders, which the dialog then shows as subsites. Edits to the server, subdomain
 * or URL path rebuild the URL preview, and the two radio buttons decide whether a dump file is
 * needed. OK runs all the checks first and writes the record only when they pass. Both choosers
 * are called through replaceable function pointers, and the dump chooser starts in a folder which
 * either browse button may have saved.
 */
#include "ui/import_site_dlg.h"

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "settings/commands.h"
#include "sites/site_entries.h"
#include "sites/site_mgr.h"
#include "sites/site_rules.h"
#include "ui/common_gui.h"
#include "ui/skin/help_button.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gbsizer.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

namespace {

// An empty result stands for Cancel, and the callers test for just that. The must-exist style
// keeps the user from naming a folder that is not there.
wxString ChooseFolderWithDialog(wxWindow* parent, const wxString& message, const wxString& start)
{
    wxDirDialog dlg(parent, message, start, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
}

wxString ChooseFileWithDialog(wxWindow* parent, const wxString& message, const wxString& startDir,
                              const wxString& filter)
{
    wxFileDialog dlg(parent, message, startDir, wxEmptyString, filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
}

// Shared by all instances in the process, so a replacement stays in force until it is set back.
// They are never null, because the setters turn null into the real chooser; the callers therefore
// call them unchecked.
velSelCodebaseDirCommand::ChooseFolderFunc g_chooseFolder = ChooseFolderWithDialog;
velImportSiteDlg::ChooseFileFunc g_chooseFile = ChooseFileWithDialog;

const int TEXT_WIDTH = 300;

} // namespace

// ---- the codebase folder chooser ---------------------------------------------------

velSelCodebaseDirCommand::ChooseFolderFunc
velSelCodebaseDirCommand::SetChooseFolderFunc(ChooseFolderFunc func)
{
    ChooseFolderFunc previous = g_chooseFolder;
    g_chooseFolder = func ? func : ChooseFolderWithDialog;
    return previous;
}

bool velSelCodebaseDirCommand::Execute()
{
    // Cleared before the chooser opens, so after a cancel GetSites is empty, while GetFolder still
    // gives the folder of an earlier run.
    m_sites.clear();
    velCfgBlockDynamic& dyn = velConfig::Inst()->GetDynamic();
    wxString start = dyn.dlgDirs.selImportedSiteCodebase;
    if (start.empty())
        start = wxStandardPaths::Get().GetDocumentsDir();
    const wxString folder = g_chooseFolder(m_dialog, "Select imported site codebase", start);
    if (folder.empty())
        return false;
    m_folder = folder;
    // Saved before the scan, so a folder that the scan rejects is still where the next chooser
    // opens. The dump folder is overwritten as well: after choosing /work/shop, the dump chooser
    // starts in /work/shop until a dump is picked elsewhere.
    dyn.dlgDirs.selImportedSiteCodebase = folder;
    dyn.dlgDirs.selImportedSiteDbDump = folder;
    velConfig::Inst()->Save();
    ScanFolder(folder);
    return true;
}

void velSelCodebaseDirCommand::ScanFolder(const wxString& folder)
{
    // Folder and list are reset before anything can throw, so a failed scan never leaves the sites
    // of an earlier folder beside the new path.
    m_folder = folder;
    m_sites.clear();
    velSiteManager::UtlScanSites(folder, &m_sites);
    // Disk order means nothing to the user; sorted, a name is found at once.
    m_sites.Sort();
    if (m_sites.empty())
        CC_THROW(
            CCException, "velSelCodebaseDirCommand::Execute",
            wxString::Format("'%s' - doesn't appear to be a Drupal root folder. No sites found", folder));
}

// ---- the dialog --------------------------------------------------------------------

velImportSiteDlg::ChooseFileFunc velImportSiteDlg::SetChooseFileFunc(ChooseFileFunc func)
{
    ChooseFileFunc previous = g_chooseFile;
    g_chooseFile = func ? func : ChooseFileWithDialog;
    return previous;
}

// Help is bound twice because the button sends a button event, while the F1 accelerator arrives as
// a menu event with the same id.
wxBEGIN_EVENT_TABLE(velImportSiteDlg, wxDialog)
    EVT_BUTTON(velImportSiteDlg::ID_CODEBASE_BROWSE, velImportSiteDlg::OnBrowseCodebase)
    EVT_BUTTON(velImportSiteDlg::ID_DUMP_BROWSE, velImportSiteDlg::OnBrowseDump)
    EVT_RADIOBUTTON(velImportSiteDlg::ID_DB_DUMP, velImportSiteDlg::OnDbMode)
    EVT_RADIOBUTTON(velImportSiteDlg::ID_DB_NEW, velImportSiteDlg::OnDbMode)
    EVT_TEXT(velImportSiteDlg::ID_SERVER, velImportSiteDlg::OnHostChanged)
    EVT_TEXT(velImportSiteDlg::ID_SUBDOMAIN, velImportSiteDlg::OnHostChanged)
    EVT_TEXT(velImportSiteDlg::ID_URL_PATH, velImportSiteDlg::OnHostChanged)
    EVT_BUTTON(wxID_HELP, velImportSiteDlg::OnHelp)
    EVT_MENU(wxID_HELP, velImportSiteDlg::OnHelp)
    EVT_BUTTON(wxID_OK, velImportSiteDlg::OnOK)
wxEND_EVENT_TABLE()

velImportSiteDlg::velImportSiteDlg(wxWindow* parent, velImportSiteInfo* sii, velSiteManager* siteManager)
    : wxDialog(parent, wxID_ANY, "Import site", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_sii(sii), m_siteManager(siteManager ? siteManager : velGetCommandSiteManager())
{
    // The controls must exist before the two updates read them. Setting their first values by code
    // sends no events, so the dump fields and the URL preview have to be brought in line here by
    // hand.
    CreateControls();
    UpdateDumpEnabling();
    UpdateSiteUrl();

    CCUtil::SetHelpAccelerator(this);

    GetSizer()->SetSizeHints(this);
    Centre();
}

void velImportSiteDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* outer = new wxFlexGridSizer(2, 0, 0);
    outer->AddGrowableCol(0, 1);
    auto* grid = new wxGridBagSizer(0, 0);
    int row = 0;

    const int labelFlags = wxALL | wxALIGN_CENTER_VERTICAL;
    auto heading = [&](const wxString& title) {
        grid->Add(new wxStaticText(this, wxID_ANY, title), wxGBPosition(row, 0), wxGBSpan(1, 1), labelFlags,
                  5);
        grid->Add(new wxStaticLine(this, wxID_ANY), wxGBPosition(row, 1), wxGBSpan(1, 2),
                  wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
        ++row;
    };
    // Places one row and moves on to the next. Columns are label, control, button: "Dump file:"
    // fills all three, while "Server:" has no button, so its control spans the last two. An empty
    // label leaves column 0 free, which lines the radio buttons up with the controls.
    auto field = [&](const wxString& label, wxWindow* control, wxWindow* button = nullptr) {
        if (!label.empty()) {
            auto* text = new wxStaticText(this, wxID_ANY, label);
            // Controls are made before their labels: keep the reading order.
            control->MoveAfterInTabOrder(text);
            if (button)
                button->MoveAfterInTabOrder(control);
            grid->Add(text, wxGBPosition(row, 0), wxGBSpan(1, 1), labelFlags, 5);
        }
        grid->Add(control, wxGBPosition(row, 1), wxGBSpan(1, button ? 1 : 2), wxALL | wxEXPAND, 5);
        if (button)
            grid->Add(button, wxGBPosition(row, 2), wxGBSpan(1, 1), wxALL, 5);
        ++row;
    };
    auto text = [&](int id, long style = 0) {
        return new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(TEXT_WIDTH, -1), style);
    };

    heading("Codebase:");
    // Read-only, so the path changes only through SetCodebase, together with the subsite list that
    // belongs to it.
    m_sitePathCtrl = text(ID_SITE_PATH, wxTE_READONLY);
    field("Site path:", m_sitePathCtrl, new wxButton(this, ID_CODEBASE_BROWSE, "Browse..."));
    m_subsiteChoice = new wxChoice(this, wxID_ANY);
    m_subsiteChoice->Disable();
    field("Subsite:", m_subsiteChoice);

    heading("Database:");
    // wxRB_GROUP opens the group and the next radio button joins it by being created after it
    // without that style. Another radio button made in between would join the group too.
    m_dumpRadio = new wxRadioButton(this, ID_DB_DUMP, "I have a MySQL database dump file for my site",
                                    wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_dumpRadio->SetValue(true);
    field(wxEmptyString, m_dumpRadio);
    m_newDbRadio = new wxRadioButton(this, ID_DB_NEW, "Create new database");
    field(wxEmptyString, m_newDbRadio);
    m_dumpCtrl = text(wxID_ANY);
    m_dumpBrowse = new wxButton(this, ID_DUMP_BROWSE, "Browse...");
    field("Dump file:", m_dumpCtrl, m_dumpBrowse);
    m_dbNameCtrl = text(wxID_ANY);
    field("Database name:", m_dbNameCtrl);

    heading("Domain:");
    m_serverCtrl = text(ID_SERVER);
    // ChangeValue sends no text event. SetValue would call OnHostChanged at this point, while the
    // subdomain and URL path pointers are still null.
    m_serverCtrl->ChangeValue(velDEFAULT_SITE_HOST);
    field("Server:", m_serverCtrl);
    m_subdomainCtrl = text(ID_SUBDOMAIN);
    field("Subdomain:", m_subdomainCtrl);
    m_urlPathCtrl = text(ID_URL_PATH);
    field("URL path:", m_urlPathCtrl);
    // The size is fixed at two text lines, and the no-autoresize style keeps it so when the label
    // changes. UpdateSiteUrl wraps to this width, so it must not follow the text.
    m_siteUrlLabel = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxSize(TEXT_WIDTH, 2 * GetCharHeight()), wxST_NO_AUTORESIZE);
    field("Site URL:", m_siteUrlLabel);

    outer->Add(grid, 1, wxEXPAND);
    outer->Add(20, 20);
    top->Add(outer, 1, wxALL | wxEXPAND, 10);

    wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
    // Only the label changes; the button keeps wxID_OK, which the event table relies on to reach
    // OnOK.
    if (wxButton* ok = buttons->GetAffirmativeButton())
        ok->SetLabel("Import");
    top->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 5);
    SetSizer(top);

    // The dialog, as parent, owns the button, so no pointer is kept. GetImage throws when the
    // picture is missing or unreadable, and the dialog is then not constructed.
    new velSettingsHelpButton(this, wxID_HELP, CCUtil::GetImage("help.png"), 5, wxALIGN_RIGHT);
}

// The preview, the checks and the record all take the host from here, so what the user sees is
// what is checked and stored.
wxString velImportSiteDlg::GetComposedHost() const
{
    return velSiteEntries::ComposeHost(m_subdomainCtrl->GetValue(), m_serverCtrl->GetValue());
}

void velImportSiteDlg::SetCodebase(const wxString& folder, const wxArrayString& sites)
{
    m_sitePathCtrl->ChangeValue(folder);
    m_subsiteChoice->Enable();
    m_subsiteChoice->Set(sites);
    // "default" is the site a codebase is usually imported for; another
    // site's folder (one imported before, say) must not be taken by chance.
    const int preferred = sites.Index("default");
    // With "blog.test" and "default" index 1 is selected; with "blog.test" and "shop.test" index
    // 0. An empty list selects nothing, and FillRecord then stores an empty site folder.
    if (!sites.empty())
        m_subsiteChoice->SetSelection(preferred != wxNOT_FOUND ? preferred : 0);
}

wxString velImportSiteDlg::GetDumpStartDir() const
{
    return velConfig::Inst()->GetDynamic().dlgDirs.selImportedSiteDbDump;
}

void velImportSiteDlg::UpdateSiteUrl()
{
    const wxString url = velMakeSiteUrl(GetComposedHost(), velConfig::Inst()->GetDynamic().services.apachePort,
                                        m_urlPathCtrl->GetValue(), false);
    m_siteUrlLabel->SetLabel(CCUtil::WrapText(url, m_siteUrlLabel));
}

void velImportSiteDlg::UpdateDumpEnabling()
{
    const bool dump = m_dumpRadio->GetValue();
    m_dumpCtrl->Enable(dump);
    m_dumpBrowse->Enable(dump);
}

void velImportSiteDlg::OnBrowseCodebase(wxCommandEvent&)
{
    velSelCodebaseDirCommand cmd(this);
    // Unless the command reports success, the path and subsites already shown stay as they are.
    if (velRunCommand(cmd))
        SetCodebase(cmd.GetFolder(), cmd.GetSites());
}

void velImportSiteDlg::OnBrowseDump(wxCommandEvent&)
{
    const wxString path = g_chooseFile(this, "Please select database dump file", GetDumpStartDir(),
                                       "SQL dump files (*.sql; *.sql.gz)|*.sql;*.sql.gz");
    if (path.empty())
        return;
    // The file's folder is remembered, not the file: /dumps/shop.sql.gz saves /dumps. A path typed
    // into the field is not remembered.
    velConfig::Inst()->GetDynamic().dlgDirs.selImportedSiteDbDump = wxFileName(path).GetPath();
    velConfig::Inst()->Save();
    m_dumpCtrl->ChangeValue(path);
}

void velImportSiteDlg::OnDbMode(wxCommandEvent&)
{
    UpdateDumpEnabling();
}

void velImportSiteDlg::OnHostChanged(wxCommandEvent&)
{
    UpdateSiteUrl();
}

void velImportSiteDlg::OnHelp(wxCommandEvent&)
{
    CCUtil::OpenURL(velConfig::Inst()->GetStatic().help.importSite);
}

// An empty message means that a rule holds, so each check writes to it directly and the first
// failure ends the run. Text rules come before the disk and the site manager are asked. On success
// the message is left empty. Both the message pointer and the site manager must be non-null.
bool velImportSiteDlg::ValidateEntries(wxString* message)
{
    if (m_sitePathCtrl->GetValue().empty()) {
        *message = "Codebase path is empty";
        return false;
    }
    const wxString host = GetComposedHost();
    *message = velSiteRules::CheckHostName(host);
    if (message->empty())
        *message = velSiteRules::CheckUrlPath(m_urlPathCtrl->GetValue());
    if (!message->empty())
        return false;
    // The path counts only in dump mode; with a new database, text left in the disabled field is
    // ignored.
    if (m_dumpRadio->GetValue() && !wxFileName::FileExists(m_dumpCtrl->GetValue())) {
        *message = wxString::Format("File not found - '%s'", m_dumpCtrl->GetValue());
        return false;
    }
    if (m_siteManager->HasSite(host)) {
        *message = wxString::Format("Site with this host name already exists - '%s'", host);
        return false;
    }
    *message = velCheckNewDatabaseName(*m_siteManager, m_dbNameCtrl->GetValue());
    return message->empty();
}

void velImportSiteDlg::FillRecord(velImportSiteInfo* sii) const
{
    sii->codebasePath = m_sitePathCtrl->GetValue();
    sii->siteDir = m_subsiteChoice->GetStringSelection();
    sii->dbMode = m_dumpRadio->GetValue() ? velIMPORT_DB_DUMP : velIMPORT_DB_NEW;
    // Copied in either mode, so a reader of the record must look at dbMode before using the path.
    sii->dbDumpPath = m_dumpCtrl->GetValue();
    sii->dbName = m_dbNameCtrl->GetValue();
    sii->host = GetComposedHost();
    sii->urlPath = m_urlPathCtrl->GetValue();
}

void velImportSiteDlg::OnOK(wxCommandEvent& event)
{
    wxASSERT_MSG(m_sii, "m_sii");
    wxString message;
    if (!ValidateEntries(&message)) {
        velBgMessageBox(message, "Error", wxOK | wxICON_ERROR, nullptr);
        // Returning without Skip ends the handling of the click here, so the dialog stays open
        // with its entries intact.
        return;
    }
    // The assertion vanishes in builds without debug checks, so the pointer is tested again before
    // use.
    if (m_sii)
        FillRecord(m_sii);
    // Skip passes the click on to wxDialog's own OK handling, which closes the dialog with
    // wxID_OK. Without it the button would fill the record but leave the dialog open.
    event.Skip();
}
