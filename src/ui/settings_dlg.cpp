/*
 * Runs the modal settings dialog. Loaded values fill a fixed set of pages; OK reads them back,
 * lets each page check itself and hands the old and new values to a command that works in the
 * background. The dialog stays open until that command's done event arrives, while Cancel ends it
 * at once. Pages share a base class that supplies the help button, tab order and first focus.
 */
#include "ui/settings_dlg.h"

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "ui/common_gui.h"
#include "ui/settings_pages.h"
#include "ui/sites_panel.h"
#include "ui/skin/help_button.h"

#include <wx/bookctrl.h>
#include <wx/msgdlg.h>

// ---- page base ----------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CCSettingsPanel, wxPanel)
    EVT_BUTTON(CCSettingsPanel::ID_HELP, CCSettingsPanel::OnHelp)
wxEND_EVENT_TABLE()

CCSettingsPanel::CCSettingsPanel(wxWindow* parent, const wxString& helpUrl, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size, long style, const wxString& name)
    : wxPanel(parent, id, pos, size, style, name), m_helpUrl(helpUrl)
{
    m_helpButton = new velSettingsHelpButton(this, ID_HELP, CCUtil::GetImage("help.png"), 5, wxALIGN_RIGHT);
}

// The base constructor makes the help button before a derived page adds its controls, so it would
// come first in the tab order. This therefore has to run once the page is fully built.
void CCSettingsPanel::MoveHelpButtonLast()
{
    // The list is never empty here, as the help button is itself a child.
    wxWindow* last = GetChildren().GetLast()->GetData();
    if (last != m_helpButton)
        m_helpButton->MoveAfterInTabOrder(last);
}

// Walks the children in creation order, skipping the help button and whatever is hidden, disabled
// or closed to the keyboard. Null means the page has nothing to focus, and the dialog then leaves
// the focus alone.
wxWindow* CCSettingsPanel::GetFirstControl() const
{
    for (wxWindow* child : GetChildren()) {
        if (child != m_helpButton && child->IsShown() && child->IsEnabled() &&
            child->AcceptsFocusFromKeyboard())
            return child;
    }
    return nullptr;
}

// The base accepts everything. A page that refuses returns false and fills in the message, and may
// name the control to focus; OnOK passes that pointer in as null.
bool CCSettingsPanel::Validate(wxString& /*message*/, wxWindow** /*focusCtrl*/)
{
    return true;
}

void CCSettingsPanel::OnPageActivated() {}

void CCSettingsPanel::OnHelp(wxCommandEvent&)
{
    CCUtil::OpenURL(m_helpUrl);
}

// ---- dialog ---------------------------------------------------------------------------

wxIMPLEMENT_CLASS(CCSettingsDialog, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(CCSettingsDialog, wxPropertySheetDialog)
    EVT_BUTTON(wxID_OK, CCSettingsDialog::OnOK)
    EVT_BUTTON(wxID_CANCEL, CCSettingsDialog::OnCancel)
    EVT_NOTEBOOK_PAGE_CHANGED(wxID_ANY, CCSettingsDialog::OnPageChanged)
    EVT_VEL_BGWORK_DONE(CCSettingsDialog::OnBgWorkDone)
wxEND_EVENT_TABLE()

CCSettingsDialog::CCSettingsDialog(wxWindow* parent, int page)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    m_cfg = &velConfig::Inst()->GetStatic();
    // Read before the window exists: a stack file that cannot be parsed
    // leaves nothing behind but the exception.
    CCSettings::Load(m_settings);

    Create(parent, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog");
    CreateButtons(wxOK | wxCANCEL);
    CreatePages();
    // Any other index, such as -1, keeps the first page, which AddSettingsPage selected. With five
    // pages, 4 opens Sites.
    if (page >= 0 && page < m_pageCount)
        GetBookCtrl()->SetSelection(page);
    // Start on the shown page's first control, where the focus is seen and
    // Enter presses OK.
    if (CCSettingsPanel* shown = GetPage(GetBookCtrl()->GetSelection())) {
        if (wxWindow* first = shown->GetFirstControl())
            first->SetFocus();
    }
}

void CCSettingsDialog::CreatePages()
{
    wxBookCtrlBase* book = GetBookCtrl();
    const velCfgBlockHelp& help = m_cfg->help;
    const CCSettingsData& s = m_settings;
    const wxString phpinfoUrl = velMakePhpinfoUrl(s.apachePort, m_cfg->common.drupalDir);

    // Page order is fixed: Startup, Ports, Config, Logs, Sites.
    AddSettingsPage(m_startupPage = new CCStartupPanel(book, wxID_ANY, s.startStackOnPanelStart,
                                                       s.stopStackOnPanelQuit, s.openSiteOnStartup),
                    "Startup", help.settingsStartup);
    AddSettingsPage(m_portsPage = new CCPortsPanel(book, wxID_ANY, s.apachePort, s.mysqlPort), "Ports",
                    help.settingsPorts);
    // The help block names these two the other way round: the Config page
    // opens the address under settingsLogs, the Logs page the one under
    // settingsConfigs.
    AddSettingsPage(m_configPage = new velConfigPanel(book, wxID_ANY, s.apacheConfigPath, s.mysqlConfigPath,
                                                      s.phpConfigPath, phpinfoUrl),
                    "Config", help.settingsLogs);
    AddSettingsPage(m_logsPage =
                        new CCLogsPanel(book, wxID_ANY, static_cast<unsigned short>(s.apachePort),
                                        s.apacheAccessLogPath, s.apacheErrLogPath, s.mysqlErrLogPath),
                    "Logs", help.settingsConfigs);
    AddSettingsPage(m_sitesPage = new velSitesPanel(book, wxID_ANY), "Sites", help.settingsSites);

    // Comes after the last page so that the size takes all of them into account.
    LayoutDialog(wxBOTH);
}

void CCSettingsDialog::AddSettingsPage(CCSettingsPanel* page, const wxString& title, const wxString& helpUrl)
{
    wxCHECK_RET(m_pageCount < MAX_PAGES, "too many settings pages");
    // A page event raised inside this call finds m_pageCount not yet raised, so GetPage returns
    // null for the new page and OnPageActivated is not called on it.
    GetBookCtrl()->AddPage(page, title, m_pageCount == 0);
    page->SetHelpURL(helpUrl);
    page->MoveHelpButtonLast();
    // The index here must equal the page's index in the book: GetPage and OnOK use one number for
    // both.
    m_pages[m_pageCount++] = page;
}

CCSettingsPanel* CCSettingsDialog::GetPage(int page) const
{
    return page >= 0 && page < m_pageCount ? m_pages[page] : nullptr;
}

// Sets just the five values edited on the Startup and Ports pages; the paths loaded into
// m_settings are not copied.
CCSettingsData CCSettingsDialog::CollectSettings() const
{
    CCSettingsData settings;
    settings.startStackOnPanelStart = m_startupPage->GetStartStackOnPanelStart();
    settings.stopStackOnPanelQuit = m_startupPage->GetStopStackOnPanelQuit();
    settings.openSiteOnStartup = m_startupPage->GetOpenSiteOnStartup();
    settings.apachePort = m_portsPage->GetApachePort();
    settings.mysqlPort = m_portsPage->GetMysqlPort();
    return settings;
}

void CCSettingsDialog::OnOK(wxCommandEvent&)
{
    const CCSettingsData settings = CollectSettings();
    for (int i = 0; i < m_pageCount; ++i) {
        wxString message;
        wxWindow* focusCtrl = nullptr;
        if (!m_pages[i]->Validate(message, &focusCtrl)) {
            // Bring the page forward first, since a control on a hidden page cannot take the
            // focus. The first refusal ends the loop, so one message is shown per OK.
            GetBookCtrl()->SetSelection(i);
            if (focusCtrl)
                focusCtrl->SetFocus();
            velBgMessageBox(message, "Error", wxOK | wxICON_ERROR, this);
            return;
        }
    }
    // Starts the work and returns; the done event ends the dialog.
    velApplySettingsCmd apply(m_settings, settings, this);
    velRunCommand(apply);
}

void CCSettingsDialog::OnCancel(wxCommandEvent&)
{
    // The edits live in the page controls alone, so they vanish with the dialog.
    EndModal(wxID_CANCEL);
}

void CCSettingsDialog::OnPageChanged(wxBookCtrlEvent& event)
{
    // The book reports its first page while it is being filled.
    if (CCSettingsPanel* page = GetPage(event.GetSelection()))
        page->OnPageActivated();
    event.Skip();
}

// Done events of other workers are ignored. The IsModal test covers work that finishes after the
// dialog has already ended, when EndModal would be invalid.
void CCSettingsDialog::OnBgWorkDone(velBGWorkDoneEvent& event)
{
    // A failure has already been shown by the worker; the dialog ends either way.
    if (event.GetWorkerId() == velApplySettingsCmd::WORKER_ID && IsModal())
        EndModal(wxID_OK);
}

// ---- command --------------------------------------------------------------------------

bool CCShowSettingsCmd::Execute()
{
    auto* dialog = new CCSettingsDialog(m_parent, m_page);
    dialog->ShowModal();
    // Destroy puts off the deletion until waiting events have been handled.
    dialog->Destroy();
    // True after OK and Cancel alike; the result does not tell whether settings were changed.
    return true;
}
