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
#include <wx/valgen.h>
#include <wx/valtext.h>

namespace {

const int TEXT_WIDTH = 350;
// MariaDB refuses longer database names.
const size_t MAX_DB_NAME_LENGTH = 64;

bool IsAsciiWordChar(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int ApachePort()
{
    return velConfig::Inst()->GetDynamic().services.apachePort;
}

} // namespace

const wxChar* const velSiteDlg::PASSWORD_MASK = wxS("**********");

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
    wxASSERT_MSG(m_si != 0, "m_si != 0");
    if (m_newSite)
        wxASSERT_MSG(m_swi != 0, "m_swi != 0");
    if (m_newSite && !m_swi)
        m_newSite = false; // nothing to fill: behave as the edit dialog

    CreateControls();

    if (!m_newSite) {
        wxString server, subdomain;
        ParseHostName(m_si->host, &server, &subdomain);
        m_serverCtrl->ChangeValue(server);
        m_subdomainCtrl->ChangeValue(subdomain);
        m_urlPathCtrl->ChangeValue(m_si->urlPath);
    } else {
        m_swi->password = PASSWORD_MASK;
        m_passwordCtrl->ChangeValue(PASSWORD_MASK);
        m_confirmCtrl->ChangeValue(PASSWORD_MASK);
        m_serverCtrl->ChangeValue(velDEFAULT_SITE_HOST);
        m_savedServer = velDEFAULT_SITE_HOST;
        m_savedUsername = m_swi->username;
        m_savedEmail = m_swi->email;
        m_usernameCtrl->ChangeValue(m_swi->username);
        m_emailCtrl->ChangeValue(m_swi->email);
        m_siteNameCtrl->ChangeValue(m_swi->siteName);
        m_customCheck->SetValue(m_swi->custom);
        UpdateEnabling();
    }

    const wxString codebase =
        m_newSite ? m_siteManager->GetDefaultCodebaseDir() : m_siteManager->GetCodebaseRoot(*m_si);
    m_sitePathLabel->SetLabel(CCUtil::WrapText(codebase, m_sitePathLabel));
    UpdateSiteUrl();

    CCUtil::SetHelpAccelerator(this);

    GetSizer()->SetSizeHints(this);
    Centre();
    if (m_newSite)
        m_siteNameCtrl->SetFocus();
}

void velSiteDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3, 0, 0);
    grid->AddGrowableCol(1, 1);

    const int labelFlags = wxALL | wxALIGN_CENTER_VERTICAL;
    const int ctrlFlags = wxALL | wxEXPAND;
    auto addRow = [&](const wxString& label, wxWindow* control, int spacerWidth = 1) {
        if (label.empty()) {
            grid->Add(1, 1, 0, wxALL, 5);
        } else {
            auto* text = new wxStaticText(this, wxID_ANY, label);
            // Controls are made before their labels: keep the reading order.
            control->MoveAfterInTabOrder(text);
            grid->Add(text, 0, labelFlags, 5);
        }
        grid->Add(control, 1, ctrlFlags, 5);
        grid->Add(spacerWidth, 1);
    };
    auto text = [&](int id, long style = 0) {
        return new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(TEXT_WIDTH, -1), style);
    };

    // A first row of 15 pixels keeps the fields clear of the help button.
    grid->Add(1, 15);
    grid->Add(1, 15);
    grid->Add(1, 15);

    if (m_newSite) {
        m_siteNameCtrl = text(ID_SITE_NAME);
        m_siteNameCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->siteName));
        addRow("Site name:", m_siteNameCtrl);

        m_customCheck = new wxCheckBox(this, ID_CUSTOM, "I want custom site details and account settings");
        m_customCheck->SetValidator(wxGenericValidator(&m_swi->custom));
        addRow(wxEmptyString, m_customCheck);
        addRow(wxEmptyString, new wxStaticLine(this, wxID_ANY));

        m_dbNameCtrl = text(wxID_ANY);
        m_dbNameCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_si->dbName));
        addRow("Database name:", m_dbNameCtrl);
    }

    m_serverCtrl = text(ID_SERVER);
    addRow("Server:", m_serverCtrl, 25);
    m_subdomainCtrl = text(ID_SUBDOMAIN);
    addRow("Subdomain:", m_subdomainCtrl);
    m_urlPathCtrl = text(ID_URL_PATH);
    m_urlPathCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_si->urlPath));
    addRow("URL Path:", m_urlPathCtrl);

    const wxSize labelSize(TEXT_WIDTH, 2 * GetCharHeight());
    m_siteUrlLabel =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, labelSize, wxST_NO_AUTORESIZE);
    addRow("Site URL:", m_siteUrlLabel);
    m_sitePathLabel =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, labelSize, wxST_NO_AUTORESIZE);
    addRow("Site Path:", m_sitePathLabel);

    if (m_newSite) {
        m_usernameCtrl = text(ID_USERNAME);
        m_usernameCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->username));
        addRow("Username:", m_usernameCtrl);
        m_passwordCtrl = text(ID_PASSWORD, wxTE_PASSWORD);
        m_passwordCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->password));
        addRow("Password:", m_passwordCtrl);
        m_confirmCtrl = text(ID_CONFIRM, wxTE_PASSWORD);
        addRow("Confirm password:", m_confirmCtrl);
        m_emailCtrl = text(ID_EMAIL);
        m_emailCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->email));
        addRow("Email:", m_emailCtrl);
    }

    top->Add(grid, 1, wxALL | wxEXPAND, 5);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxALIGN_RIGHT, 5);
    SetSizer(top);

    new velSettingsHelpButton(this, wxID_HELP, CCUtil::GetImage("help.png"), 5, wxALIGN_RIGHT);
}

// ---- host names --------------------------------------------------------------

void velSiteDlg::ParseHostName(const wxString& host, wxString* server, wxString* subdomain)
{
    wxASSERT_MSG(server != 0, "server != 0");
    wxASSERT_MSG(subdomain != 0, "subdomain != 0");
    if (!server || !subdomain)
        return;
    const int dot = host.Find('.', true);
    if (dot == wxNOT_FOUND) {
        *server = host;
        return;
    }
    *subdomain = host.Left(dot);
    if (static_cast<size_t>(dot) + 1 < host.length())
        *server = host.Mid(dot + 1);
}

wxString velSiteDlg::ComposeHost(const wxString& subdomain, const wxString& server)
{
    wxString host = subdomain;
    if (!subdomain.empty() && !server.empty())
        host += ".";
    return host + server;
}

wxString velSiteDlg::DeriveNameFromSiteName(const wxString& siteName)
{
    wxString name;
    for (wxUniChar c : siteName) {
        if (!IsAsciiWordChar(c))
            break;
        name += c;
    }
    return name.Lower();
}

bool velSiteDlg::IsValidName(const wxString& name)
{
    if (name.empty())
        return false;
    for (wxUniChar c : name) {
        if (!IsAsciiWordChar(c) && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool velSiteDlg::CheckNewDatabaseName(velSiteManager* siteManager, const wxString& dbName, wxString* message)
{
    if (!IsValidName(dbName)) {
        *message = "Invalid database name";
        return false;
    }
    if (dbName.length() > MAX_DB_NAME_LENGTH) {
        *message = wxString::Format("Invalid database name\nA database name has at most %d characters.",
                                    static_cast<int>(MAX_DB_NAME_LENGTH));
        return false;
    }
    // Whether the database exists needs the server; without it the user can
    // start the stack and press OK again with everything still typed.
    if (!siteManager->IsMySqlPortBusy()) {
        *message = "MariaDB is not running: start the stack to check the database name.";
        return false;
    }
    try {
        if (siteManager->DatabaseExists(dbName)) {
            *message = wxString::Format("Database alreay exists - '%s'", dbName);
            return false;
        }
    } catch (const CCExceptionBase& e) {
        *message = e.GetMessage();
        return false;
    }
    return true;
}

wxString velSiteDlg::GetComposedHost() const
{
    return ComposeHost(m_subdomainCtrl->GetValue(), m_serverCtrl->GetValue());
}

// ---- reacting to the fields ------------------------------------------------------

void velSiteDlg::SyncFieldsWithSiteName()
{
    if (!m_newSite)
        return;
    const wxString name = DeriveNameFromSiteName(m_siteNameCtrl->GetValue());
    m_dbNameCtrl->ChangeValue(name);
    m_subdomainCtrl->ChangeValue(name);
    UpdateSiteUrl();
}

void velSiteDlg::SwitchCustomSettings(bool custom)
{
    if (!m_newSite)
        return;
    if (custom) {
        m_serverCtrl->ChangeValue(m_savedServer);
        m_urlPathCtrl->ChangeValue(m_savedUrlPath);
        m_usernameCtrl->ChangeValue(m_savedUsername);
        m_passwordCtrl->ChangeValue(m_savedPassword);
        m_confirmCtrl->ChangeValue(m_savedConfirm);
        m_emailCtrl->ChangeValue(m_savedEmail);
    } else {
        m_savedServer = m_serverCtrl->GetValue();
        m_savedUrlPath = m_urlPathCtrl->GetValue();
        m_savedUsername = m_usernameCtrl->GetValue();
        m_savedPassword = m_passwordCtrl->GetValue();
        m_savedConfirm = m_confirmCtrl->GetValue();
        m_savedEmail = m_emailCtrl->GetValue();
        m_serverCtrl->ChangeValue(velDEFAULT_SITE_HOST);
        m_urlPathCtrl->ChangeValue(wxEmptyString);
        m_usernameCtrl->ChangeValue(m_swi->username);
        m_emailCtrl->ChangeValue(m_swi->email);
        m_passwordCtrl->ChangeValue(PASSWORD_MASK);
        m_confirmCtrl->ChangeValue(PASSWORD_MASK);
        SyncFieldsWithSiteName();
    }
    UpdateSiteUrl();
}

void velSiteDlg::UpdateEnabling()
{
    if (!m_newSite)
        return;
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
    const wxString url =
        wxString::Format("http://%s:%d/%s", GetComposedHost(), ApachePort(), m_urlPathCtrl->GetValue());
    m_siteUrlLabel->SetLabel(CCUtil::WrapText(url, m_siteUrlLabel));
}

void velSiteDlg::OnHelp(wxCommandEvent&)
{
    CCUtil::OpenURL(velConfig::Inst()->GetStatic().help.editSite);
}

void velSiteDlg::OnSiteNameChanged(wxCommandEvent&)
{
    if (m_newSite && !m_customCheck->GetValue())
        SyncFieldsWithSiteName();
}

void velSiteDlg::OnHostChanged(wxCommandEvent&)
{
    UpdateSiteUrl();
}

void velSiteDlg::OnCustomClicked(wxCommandEvent&)
{
    SwitchCustomSettings(m_customCheck->GetValue());
    UpdateEnabling();
}

// ---- OK ----------------------------------------------------------------------------

bool velSiteDlg::ValidateEntries(wxString* message)
{
    const wxString host = GetComposedHost();
    if (host == velDEFAULT_SITE_HOST) {
        *message = host + " host name is reserved";
        return false;
    }
    if (!IsValidName(host)) {
        *message = wxString::Format("Invalid host name - '%s'", host);
        return false;
    }
    if (!m_newSite)
        return true;

    if (m_siteManager->HasSite(host)) {
        *message = wxString::Format("Site with this host name already exists - '%s'", host);
        return false;
    }
    if (!CheckNewDatabaseName(m_siteManager, m_dbNameCtrl->GetValue(), message))
        return false;
    if (m_siteNameCtrl->GetValue().empty()) {
        *message = "Site name is empty";
        return false;
    }
    if (m_usernameCtrl->GetValue().empty()) {
        *message = "Username is empty";
        return false;
    }
    if (m_customCheck->GetValue()) {
        if (m_passwordCtrl->GetValue() != m_confirmCtrl->GetValue()) {
            *message = "Passwords don't match";
            return false;
        }
        if (m_passwordCtrl->GetValue().empty()) {
            *message = "You must enter a password";
            return false;
        }
    }
    return true;
}

void velSiteDlg::OnBtnOk(wxCommandEvent& event)
{
    wxASSERT_MSG(m_si != 0, "m_si != 0");
    wxString message;
    if (!ValidateEntries(&message)) {
        velBgMessageBox(message, "Error", wxOK | wxICON_ERROR, nullptr);
        return;
    }
    TransferDataFromWindow();
    // Disabled fields are copied too: without custom settings they hold the
    // derived and carried-over values.
    m_si->urlPath = m_urlPathCtrl->GetValue();
    if (m_newSite) {
        m_si->dbName = m_dbNameCtrl->GetValue();
        m_swi->siteName = m_siteNameCtrl->GetValue();
        m_swi->custom = m_customCheck->GetValue();
        m_swi->username = m_usernameCtrl->GetValue();
        m_swi->password = m_passwordCtrl->GetValue();
        m_swi->email = m_emailCtrl->GetValue();
    }
    const wxString host = GetComposedHost();
    m_si->drupalSiteDir = host;
    m_si->host = host;
    if (m_swi && m_newSite)
        m_swi->host = host;
    event.Skip();
}
