// The Config and Logs pages: the stack's text files and the CMS log report.
#include "ui/settings_pages.h"

#include "core/common.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "ui/main_dlg.h"

#include <wx/combobox.h>
#include <wx/gbsizer.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

const int CELL_FLAGS = wxALIGN_CENTER_VERTICAL | wxALL;

wxStaticText* MakeText(wxWindow* page, const wxString& text)
{
    return new wxStaticText(page, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
}

wxTextCtrl* MakePathField(wxWindow* page, const wxString& path, int width)
{
    return new wxTextCtrl(page, wxID_ANY, path, wxDefaultPosition, wxSize(width, -1), wxTE_READONLY,
                          wxDefaultValidator, "text");
}

// A followed link keeps its colour: these links are tools, not places visited.
wxHyperlinkCtrl* MakeLink(wxWindow* page, int id, const wxString& label, const wxString& url)
{
    auto* link = new wxHyperlinkCtrl(page, id, label, url, wxDefaultPosition, wxDefaultSize,
                                     wxBORDER_NONE | wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT, "hyperlink");
    link->SetVisitedColour(link->GetNormalColour());
    // GTK's own link control ignores the visited colour and turns a clicked
    // link purple; it is made unvisited again once the click is handled.
    link->Bind(wxEVT_HYPERLINK, [link](wxHyperlinkEvent& event) {
        link->CallAfter([link] { link->SetVisited(false); });
        event.Skip(); // the page's handler, or the control's own default, opens the link
    });
    return link;
}

} // namespace

// ---- Config ----------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(velConfigPanel, CCSettingsPanel)
    EVT_HYPERLINK(velConfigPanel::ID_EDIT_APACHE, velConfigPanel::OnEdit)
    EVT_HYPERLINK(velConfigPanel::ID_EDIT_MYSQL, velConfigPanel::OnEdit)
    EVT_HYPERLINK(velConfigPanel::ID_EDIT_PHP, velConfigPanel::OnEdit)
    EVT_HYPERLINK(velConfigPanel::ID_PHPINFO, velConfigPanel::OnPhpinfo)
wxEND_EVENT_TABLE()

velConfigPanel::velConfigPanel(wxWindow* parent, wxWindowID id, const wxString& apacheConfigPath,
                               const wxString& mysqlConfigPath, const wxString& phpConfigPath,
                               const wxString& phpinfoUrl)
    : CCSettingsPanel(parent, wxEmptyString, id)
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(400, 10);

    const wxFont normal = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxStaticText* title = MakeText(this, "Stack configuration files:");
    title->SetFont(wxFont(normal.GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD,
                          false, normal.GetFaceName(), normal.GetEncoding()));
    // GTK measures the label in its former font until it has been drawn.
    title->SetMinSize(title->GetTextExtent(title->GetLabel()));
    box->Add(title, 0, wxALL, 5);

    auto* grid = new wxFlexGridSizer(3, 0, 0);
    const struct {
        const char* label;
        int id;
        const wxString& path;
    } files[] = {
        {"Apache:", ID_EDIT_APACHE, apacheConfigPath},
        {"MySQL:", ID_EDIT_MYSQL, mysqlConfigPath},
        {"PHP:", ID_EDIT_PHP, phpConfigPath},
    };
    for (const auto& file : files) {
        grid->Add(MakeText(this, file.label), 0, CELL_FLAGS, 5);
        grid->Add(MakePathField(this, file.path, 420), 0, CELL_FLAGS, 5);
        grid->Add(MakeLink(this, file.id, "Edit", file.path), 0, CELL_FLAGS, 5);
    }
    grid->Add(1, 1, 0, CELL_FLAGS, 5);
    grid->Add(MakeLink(this, ID_PHPINFO, "phpinfo", phpinfoUrl), 0, CELL_FLAGS, 5);
    grid->Add(1, 1, 0, CELL_FLAGS, 5);
    box->Add(grid);

    box->Add(MakeText(this, "Changing these files will require restarting the Velora Drupal Stack."), 0,
             wxALL, 5);
    SetSizer(box);
}

void velConfigPanel::OnEdit(wxHyperlinkEvent& event)
{
    CCUtil::OpenInEditor(event.GetURL());
}

void velConfigPanel::OnPhpinfo(wxHyperlinkEvent& event)
{
    CCUtil::OpenURL(event.GetURL());
}

// ---- Logs ------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CCLogsPanel, CCSettingsPanel)
    EVT_HYPERLINK(CCLogsPanel::ID_VIEW_ACCESS_LOG, CCLogsPanel::OnView)
    EVT_HYPERLINK(CCLogsPanel::ID_VIEW_ERROR_LOG, CCLogsPanel::OnView)
    EVT_HYPERLINK(CCLogsPanel::ID_VIEW_MYSQL_LOG, CCLogsPanel::OnView)
    EVT_COMBOBOX(CCLogsPanel::ID_SITES, CCLogsPanel::OnSiteSelected)
wxEND_EVENT_TABLE()

CCLogsPanel::CCLogsPanel(wxWindow* parent, wxWindowID id, unsigned short apachePort,
                         const wxString& apacheAccessLogPath, const wxString& apacheErrLogPath,
                         const wxString& mysqlErrLogPath)
    : CCSettingsPanel(parent, wxEmptyString, id), m_apachePort(apachePort)
{
    auto* grid = new wxGridBagSizer(0, 0);
    grid->Add(MakeText(this, "Drupal logs:"), wxGBPosition(0, 0), wxDefaultSpan, CELL_FLAGS, 5);
    // The log report link has no handler of its own: the control opens its
    // address in the default browser.
    m_dblogLink = MakeLink(this, ID_DBLOG, "http://", "http://");
    grid->Add(m_dblogLink, wxGBPosition(0, 1), wxGBSpan(1, 2), CELL_FLAGS, 5);

    grid->Add(MakeText(this, "Sites:"), wxGBPosition(1, 0), wxDefaultSpan, CELL_FLAGS, 5);
    m_sitesCombo = new wxComboBox(this, ID_SITES, wxEmptyString, wxDefaultPosition, wxSize(380, -1),
                                  wxArrayString(), wxCB_READONLY, wxDefaultValidator, "comboBox");
    grid->Add(m_sitesCombo, wxGBPosition(1, 1), wxGBSpan(1, 2), CELL_FLAGS, 5);

    grid->Add(400, 5, wxGBPosition(2, 0), wxGBSpan(1, 3), CELL_FLAGS, 5);

    const struct {
        const char* label;
        int id;
        const wxString& path;
    } logs[] = {
        {"Apache access:", ID_VIEW_ACCESS_LOG, apacheAccessLogPath},
        {"Apache errors:", ID_VIEW_ERROR_LOG, apacheErrLogPath},
        {"MySQL errors:", ID_VIEW_MYSQL_LOG, mysqlErrLogPath},
    };
    int row = 3;
    for (const auto& log : logs) {
        grid->Add(MakeText(this, log.label), wxGBPosition(row, 0), wxDefaultSpan, CELL_FLAGS, 5);
        grid->Add(MakePathField(this, log.path, 380), wxGBPosition(row, 1), wxDefaultSpan, CELL_FLAGS, 5);
        grid->Add(MakeLink(this, log.id, "View", log.path), wxGBPosition(row, 2), wxDefaultSpan, CELL_FLAGS,
                  5);
        ++row;
    }

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(400, 10);
    box->Add(grid);
    box->Add(400, 5); // the last row off the page's edge
    SetSizer(box);
}

void CCLogsPanel::OnPageActivated()
{
    velSiteManager* mgr = velGetCommandSiteManager();
    wxCHECK_RET(mgr, "the site manager is not available");
    FillSitesCombo(mgr, m_sitesCombo);
    // Only shown here: choosing a site on this page does not change the current one.
    const int current = m_sitesCombo->FindString(mgr->GetCurrentSite(), false);
    if (current != wxNOT_FOUND)
        m_sitesCombo->SetSelection(current);
    UpdateDblogLink();
}

void CCLogsPanel::UpdateDblogLink()
{
    velSiteManager* mgr = velGetCommandSiteManager();
    const wxString host = m_sitesCombo->GetValue();
    // The list holds only hosts of the site list; without a site there is
    // no address to show.
    if (!mgr || !mgr->HasSite(host))
        return;
    velSiteInfo site;
    mgr->GetSiteByHost(host, &site);
    const wxString url = velMakeDblogUrl(host, m_apachePort, site.urlPath);
    m_dblogLink->SetLabel(url);
    m_dblogLink->SetURL(url);
    m_dblogLink->SetSize(-1, -1, -1, -1, wxSIZE_AUTO);
    m_dblogLink->Refresh();
    Layout();
}

void CCLogsPanel::OnView(wxHyperlinkEvent& event)
{
    CCUtil::OpenInEditor(event.GetURL());
}

void CCLogsPanel::OnSiteSelected(wxCommandEvent&)
{
    UpdateDblogLink();
}
