// The Startup and Ports pages.
#include "ui/settings_pages.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// ---- Startup ---------------------------------------------------------------------------

namespace {

wxCheckBox* AddCheck(wxWindow* page, wxSizer* box, const wxString& label, bool value)
{
    auto* check = new wxCheckBox(page, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "check");
    check->SetValue(value);
    box->Add(check, 0, wxALL, 5);
    return check;
}

} // namespace

CCStartupPanel::CCStartupPanel(wxWindow* parent, wxWindowID id, bool startStack, bool stopStack,
                               bool openSite)
    : CCSettingsPanel(parent, wxEmptyString, id)
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(400, 10);
    m_startStackCheck =
        AddCheck(this, box, "Start stack when starting Velora Drupal Control Panel", startStack);
    m_stopStackCheck = AddCheck(this, box, "Stop stack when quitting Velora Drupal Control Panel", stopStack);
    m_openSiteCheck = AddCheck(this, box, "Open my site at startup", openSite);
    box->Add(400, 100);
    SetSizer(box);
}

bool CCStartupPanel::GetStartStackOnPanelStart() const
{
    return m_startStackCheck->GetValue();
}

bool CCStartupPanel::GetStopStackOnPanelQuit() const
{
    return m_stopStackCheck->GetValue();
}

bool CCStartupPanel::GetOpenSiteOnStartup() const
{
    return m_openSiteCheck->GetValue();
}

// ---- Ports -----------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CCPortsPanel, CCSettingsPanel)
    EVT_BUTTON(CCPortsPanel::ID_REVERT, CCPortsPanel::OnRevertToDefaults)
wxEND_EVENT_TABLE()

namespace {

const int CELL_FLAGS = wxALL | wxALIGN_CENTER_VERTICAL;

wxTextCtrl* AddPortRow(wxWindow* page, wxSizer* grid, const wxString& label, int id, int port)
{
    grid->Add(new wxStaticText(page, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
              CELL_FLAGS, 5);
    auto* field = new wxTextCtrl(page, id, wxString::Format("%d", port), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "text");
    field->SetMaxLength(5);
    grid->Add(field, 0, CELL_FLAGS, 5);
    // The range the check accepts.
    grid->Add(
        new wxStaticText(page, wxID_ANY, "(1-65535)", wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
        CELL_FLAGS, 5);
    return field;
}

} // namespace

CCPortsPanel::CCPortsPanel(wxWindow* parent, wxWindowID id, int apachePort, int mysqlPort)
    : CCSettingsPanel(parent, wxEmptyString, id), m_apachePort(apachePort), m_mysqlPort(mysqlPort)
{
    auto* grid = new wxFlexGridSizer(2, 3, 0, 0);
    m_apachePortCtrl = AddPortRow(this, grid, "Apache port:", ID_APACHE_PORT, apachePort);
    m_mysqlPortCtrl = AddPortRow(this, grid, "MySQL port:", ID_MYSQL_PORT, mysqlPort);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(400, 10);
    box->Add(grid, 0, 0, 0);
    box->Add(new wxButton(this, ID_REVERT, "Revert to defaults", wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "button"),
             0, wxALL | wxALIGN_RIGHT, 5);
    SetSizer(box);
}

int CCPortsPanel::GetApachePort() const
{
    return velPortFromText(m_apachePortCtrl->GetValue());
}

int CCPortsPanel::GetMysqlPort() const
{
    return velPortFromText(m_mysqlPortCtrl->GetValue());
}

bool CCPortsPanel::Validate(wxString& message, wxWindow** focusCtrl)
{
    switch (velCheckPorts(m_apachePortCtrl->GetValue(), m_mysqlPortCtrl->GetValue(), m_apachePort,
                          m_mysqlPort, message)) {
    case velPortField::None:
        return true;
    case velPortField::Apache:
        if (focusCtrl)
            *focusCtrl = m_apachePortCtrl;
        return false;
    case velPortField::Mysql:
        if (focusCtrl)
            *focusCtrl = m_mysqlPortCtrl;
        return false;
    }
    return false;
}

void CCPortsPanel::OnRevertToDefaults(wxCommandEvent&)
{
    m_apachePortCtrl->SetValue(wxString::Format("%d", DEFAULT_APACHE_PORT));
    m_mysqlPortCtrl->SetValue(wxString::Format("%d", DEFAULT_MYSQL_PORT));
}
