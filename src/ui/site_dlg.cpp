/*
 * Runs one dialog in two modes: the full form for a new site, and a form with only server,
 * subdomain and URL path for an existing one. The constructor builds the controls, fills m_entries
 * from the caller's records and shows it. While the user types, handlers read the controls into
 * m_entries, let it derive values and show the result again. The caller's records stay untouched
 * until OK, when the entries are read once more, checked and written out. Code that reaches the
 * new-site controls depends on m_newSite, since in edit mode those pointers stay null.
 */
#include "ui/site_dlg.h"

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "ui/common_gui.h"
#include "ui/skin/help_button.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

const int TEXT_WIDTH = 350;

// Reads the port from the live configuration on each call, so the previewed URL follows a port
// changed while the dialog is open.
int ApachePort()
{
    return velConfig::Inst()->GetDynamic().services.apachePort;
}

} // namespace

wxBEGIN_EVENT_TABLE(velSiteDlg, wxDialog)
    EVT_BUTTON(wxID_HELP, velSiteDlg::OnHelp)
    EVT_MENU(wxID_HELP, velSiteDlg::OnHelp)
    EVT_TEXT(velSiteDlg::ID_SITE_NAME, velSiteDlg::OnSiteNameChanged)
    EVT_TEXT(velSiteDlg::ID_SERVER, velSiteDlg::OnHostChanged)
    EVT_TEXT(velSiteDlg::ID_SUBDOMAIN, velSiteDlg::OnHostChanged)
    EVT_TEXT(velSiteDlg::ID_URL_PATH, velSiteDlg::OnHostChanged)
    EVT_CHECKBOX(velSiteDlg::ID_CUSTOM, velSiteDlg::OnCustomClicked)
    EVT_BUTTON(wxID_OK, velSiteDlg::OnBtnOk)
wxEND_EVENT_TABLE()

velSiteDlg::velSiteDlg(wxWindow* parent, velSiteInfo* si, velSiteWInfo* swi, bool newSite,
                       velSiteManager* siteManager)
    : wxDialog(parent, wxID_ANY, newSite ? "New site" : "Edit site", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_si(si), m_swi(swi), m_newSite(newSite),
      m_siteManager(siteManager ? siteManager : velGetCommandSiteManager())
{
    // Must not be null in either mode: edit mode reads the site from it, and OK writes to it in
    // both.
    wxASSERT_MSG(m_si != 0, "m_si != 0");
    if (m_newSite)
        wxASSERT_MSG(m_swi != 0, "m_swi != 0");
    // Has to come before CreateControls, because m_newSite decides which controls exist and which
    // of the records is dereferenced below.
    if (m_newSite && !m_swi)
        m_newSite = false; // nothing to fill: behave as the edit dialog

    CreateControls();
    // Works on a copy, so cancelling the dialog leaves the caller's records as they were.
    m_entries = m_newSite ? velSiteEntries::ForNewSite(*m_swi) : velSiteEntries::ForEdit(*m_si);
    if (m_newSite)
        m_carried = *m_swi;
    // The controls must exist by now, and the check box must have its value before UpdateEnabling
    // reads it.
    ShowEntries();
    if (m_newSite)
        UpdateEnabling();

    // A new site has no directory of its own yet, so the default one is shown; an existing site
    // shows its actual root.
    const wxString codebase =
        m_newSite ? m_siteManager->GetDefaultCodebaseDir() : m_siteManager->GetCodebaseRoot(*m_si);
    m_sitePathLabel->SetLabel(CCUtil::WrapText(codebase, m_sitePathLabel));
    UpdateSiteUrl();

    CCUtil::SetHelpAccelerator(this);

    // Comes after the labels have their text and the sizer is complete, since the minimum size is
    // computed from them.
    GetSizer()->SetSizeHints(this);
    Centre();
    if (m_newSite)
        m_siteNameCtrl->SetFocus();
}

void velSiteDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Three columns: label, control and a spacer. Cells fill from left to right, so a row that
    // adds more or fewer than three shifts the rows after it.
    auto* grid = new wxFlexGridSizer(3, 0, 0);
    grid->AddGrowableCol(1, 1);

    const int labelFlags = wxALL | wxALIGN_CENTER_VERTICAL;
    const int ctrlFlags = wxALL | wxEXPAND;
    auto addRow = [&](const wxString& label, wxWindow* control, int spacerWidth = 1) {
        if (label.empty()) {
            // Stands in for the missing label, so that the control still lands in the second
            // column.
            grid->Add(1, 1, 0, wxALL, 5);
        } else {
            auto* text = new wxStaticText(this, wxID_ANY, label);
            // Controls are made before their labels: keep the reading order.
            control->MoveAfterInTabOrder(text);
            grid->Add(text, 0, labelFlags, 5);
        }
        grid->Add(control, 1, ctrlFlags, 5);
        // A column is as wide as its widest cell: the server row asks for 25 pixels and the others
        // for 1, so the whole third column becomes 25 wide.
        grid->Add(spacerWidth, 1);
    };
    auto text = [&](int id, long style = 0) {
        return new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(TEXT_WIDTH, -1), style);
    };

    // A first row of 15 pixels keeps the fields clear of the help button.
    grid->Add(1, 15);
    grid->Add(1, 15);
    grid->Add(1, 15);

    // In edit mode these controls are never made and their pointers stay null; ReadEntries,
    // ShowEntries and UpdateEnabling test m_newSite before using them.
    if (m_newSite) {
        m_siteNameCtrl = text(ID_SITE_NAME);
        addRow("Site name:", m_siteNameCtrl);

        m_customCheck = new wxCheckBox(this, ID_CUSTOM, "I want custom site details and account settings");
        addRow(wxEmptyString, m_customCheck);
        addRow(wxEmptyString, new wxStaticLine(this, wxID_ANY));

        m_dbNameCtrl = text(wxID_ANY);
        addRow("Database name:", m_dbNameCtrl);
    }

    m_serverCtrl = text(ID_SERVER);
    addRow("Server:", m_serverCtrl, 25);
    m_subdomainCtrl = text(ID_SUBDOMAIN);
    addRow("Subdomain:", m_subdomainCtrl);
    m_urlPathCtrl = text(ID_URL_PATH);
    addRow("URL Path:", m_urlPathCtrl);

    // Room for two lines of text. With wxST_NO_AUTORESIZE the label keeps this size when its text
    // changes, so typing a long host does not move the rows below.
    const wxSize labelSize(TEXT_WIDTH, 2 * GetCharHeight());
    m_siteUrlLabel =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, labelSize, wxST_NO_AUTORESIZE);
    addRow("Site URL:", m_siteUrlLabel);
    m_sitePathLabel =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, labelSize, wxST_NO_AUTORESIZE);
    addRow("Site Path:", m_sitePathLabel);

    if (m_newSite) {
        m_usernameCtrl = text(ID_USERNAME);
        addRow("Username:", m_usernameCtrl);
        m_passwordCtrl = text(ID_PASSWORD, wxTE_PASSWORD);
        addRow("Password:", m_passwordCtrl);
        m_confirmCtrl = text(ID_CONFIRM, wxTE_PASSWORD);
        addRow("Confirm password:", m_confirmCtrl);
        m_emailCtrl = text(ID_EMAIL);
        addRow("Email:", m_emailCtrl);
    }

    top->Add(grid, 1, wxALL | wxEXPAND, 5);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxALIGN_RIGHT, 5);
    SetSizer(top);

    // Not stored: as a child window it is deleted with the dialog. It shares wxID_HELP with the
    // menu entry in the event table, the form in which wxWidgets reports an accelerator key, so
    // both end in OnHelp.
    new velSettingsHelpButton(this, wxID_HELP, CCUtil::GetImage("help.png"), 5, wxALIGN_RIGHT);
}

// ---- moving values ---------------------------------------------------------------

wxString velSiteDlg::GetComposedHost() const
{
    return velSiteEntries::ComposeHost(m_subdomainCtrl->GetValue(), m_serverCtrl->GetValue());
}

void velSiteDlg::ReadEntries()
{
    m_entries.server = m_serverCtrl->GetValue();
    m_entries.subdomain = m_subdomainCtrl->GetValue();
    m_entries.urlPath = m_urlPathCtrl->GetValue();
    // In edit mode the remaining members of m_entries keep what ForEdit gave them.
    if (!m_newSite)
        return;
    m_entries.siteName = m_siteNameCtrl->GetValue();
    m_entries.custom = m_customCheck->GetValue();
    m_entries.dbName = m_dbNameCtrl->GetValue();
    m_entries.username = m_usernameCtrl->GetValue();
    m_entries.password = m_passwordCtrl->GetValue();
    m_entries.confirm = m_confirmCtrl->GetValue();
    m_entries.email = m_emailCtrl->GetValue();
}

void velSiteDlg::ShowEntries()
{
    // ChangeValue: showing values is no typing, so no handler runs again.
    m_serverCtrl->ChangeValue(m_entries.server);
    m_subdomainCtrl->ChangeValue(m_entries.subdomain);
    m_urlPathCtrl->ChangeValue(m_entries.urlPath);
    if (m_newSite) {
        m_siteNameCtrl->ChangeValue(m_entries.siteName);
        // Setting a check box from code sends no click event, so OnCustomClicked does not run from
        // here.
        m_customCheck->SetValue(m_entries.custom);
        m_dbNameCtrl->ChangeValue(m_entries.dbName);
        m_usernameCtrl->ChangeValue(m_entries.username);
        m_passwordCtrl->ChangeValue(m_entries.password);
        m_confirmCtrl->ChangeValue(m_entries.confirm);
        m_emailCtrl->ChangeValue(m_entries.email);
    }
    // Needed because ChangeValue sends no text event, so OnHostChanged does not refresh the URL
    // for these changes.
    UpdateSiteUrl();
}

// ---- reacting to the fields ------------------------------------------------------

void velSiteDlg::UpdateEnabling()
{
    if (!m_newSite)
        return;
    // Without custom settings only the site name and the check box itself stay editable. The focus
    // then moves to an enabled field, as the one that had it may just have been disabled.
    const bool custom = m_customCheck->GetValue();
    for (wxWindow* w : {static_cast<wxWindow*>(m_dbNameCtrl), static_cast<wxWindow*>(m_serverCtrl),
                        static_cast<wxWindow*>(m_subdomainCtrl), static_cast<wxWindow*>(m_urlPathCtrl),
                        static_cast<wxWindow*>(m_usernameCtrl), static_cast<wxWindow*>(m_passwordCtrl),
                        static_cast<wxWindow*>(m_confirmCtrl), static_cast<wxWindow*>(m_emailCtrl)})
        w->Enable(custom);
    if (custom)
        m_dbNameCtrl->SetFocus();
    else
        m_siteNameCtrl->SetFocus();
}

void velSiteDlg::UpdateSiteUrl()
{
    const wxString url = velMakeSiteUrl(GetComposedHost(), ApachePort(), m_urlPathCtrl->GetValue(), false);
    m_siteUrlLabel->SetLabel(CCUtil::WrapText(url, m_siteUrlLabel));
}

void velSiteDlg::OnHelp(wxCommandEvent&)
{
    CCUtil::OpenURL(velConfig::Inst()->GetStatic().help.editSite);
}

void velSiteDlg::OnSiteNameChanged(wxCommandEvent&)
{
    // With custom settings on, the names belong to the user, and typing a site name must not
    // overwrite them.
    if (!m_newSite || m_customCheck->GetValue())
        return;
    // Read first, so that the derivation sees the name just typed and ShowEntries does not put
    // older values back into the other fields.
    ReadEntries();
    m_entries.SyncWithSiteName();
    ShowEntries();
}

void velSiteDlg::OnHostChanged(wxCommandEvent&)
{
    UpdateSiteUrl();
}

void velSiteDlg::OnCustomClicked(wxCommandEvent&)
{
    // The current entries are read before the switch, which also gets the account as it first came
    // in m_carried. Enabling comes last because it reads the check box that ShowEntries has just
    // set.
    ReadEntries();
    m_entries.SwitchCustom(m_customCheck->GetValue(), m_carried);
    ShowEntries();
    UpdateEnabling();
}

// ---- OK ----------------------------------------------------------------------------

bool velSiteDlg::ValidateEntries(wxString* message)
{
    // Always checks what the controls hold now, so a caller need not read them first; an empty
    // message means that the entries passed.
    ReadEntries();
    *message = m_entries.Check(*m_siteManager);
    return message->empty();
}

void velSiteDlg::OnBtnOk(wxCommandEvent& event)
{
    wxASSERT_MSG(m_si != 0, "m_si != 0");
    wxString message;
    if (!ValidateEntries(&message)) {
        velBgMessageBox(message, "Error", wxOK | wxICON_ERROR, nullptr);
        // Returning without Skip ends the event here: wxDialog's own OK handling does not run, the
        // dialog stays open and the records are unchanged.
        return;
    }
    // In edit mode a null second record is passed even if the caller supplied one, so only the
    // site record is given for writing.
    m_entries.ToRecords(*m_si, m_newSite ? m_swi : nullptr);
    // Lets wxDialog's default handler close the dialog with wxID_OK, after the records are filled.
    event.Skip();
}
