// The modal "Settings" dialog: a property sheet with the pages Startup, Ports,
// Config, Logs and Sites, OK and Cancel. It reads a snapshot of the settings
// when it opens (CCSettings::Load), validates every page on OK and then
// applies the changes in the background (velApplySettingsCmd), ending itself
// when that work reports back.
//
// CCSettingsPanel is the base of every page: a panel with the help button in
// its top right corner and two hooks the dialog calls.
//
// GUI thread only. The pages belong to the dialog's book control.
#pragma once

#include "settings/commands.h"
#include "settings/settings.h"

#include <wx/panel.h>
#include <wx/propdlg.h>

class wxBookCtrlEvent;
class velBGWorkDoneEvent;
class CCStartupPanel;
class CCPortsPanel;
class velConfigPanel;
class CCLogsPanel;
class velSitesPanel;
struct velCfgBlockStatic;

class CCSettingsPanel : public wxPanel {
public:
    // The id of every page's help button.
    static constexpr int ID_HELP = 5020;

    CCSettingsPanel(wxWindow* parent, const wxString& helpUrl, wxWindowID id = wxID_ANY,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxTAB_TRAVERSAL | wxBORDER_NONE, const wxString& name = "panel");

    // Checks the page. On failure answers false, puts the text to show into
    // `message` and may set `*focusCtrl` (null when called) to the control
    // to focus. Default: true.
    virtual bool Validate(wxString& message, wxWindow** focusCtrl);
    using wxPanel::Validate;
    // The page has become the dialog's selected page. Default: nothing.
    virtual void OnPageActivated();

    void SetHelpURL(const wxString& url) { m_helpUrl = url; }
    const wxString& GetHelpURL() const { return m_helpUrl; }

    // The help button comes first among the page's children; the keyboard
    // reaches it last, after the page's own controls (Enter on it would open
    // the help page instead of pressing the dialog's default button).
    void MoveHelpButtonLast();
    // The control a user starts on: the first the keyboard reaches, the
    // help button aside. Null when the page has none.
    wxWindow* GetFirstControl() const;

private:
    void OnHelp(wxCommandEvent& event);

    wxString m_helpUrl;
    wxWindow* m_helpButton;

    wxDECLARE_EVENT_TABLE();
};

class CCSettingsDialog : public wxPropertySheetDialog {
public:
    // `page`: the page to select, -1 (or a page that does not exist) for
    // the first. Throws what CCSettings::Load throws; the dialog is then
    // not shown.
    CCSettingsDialog(wxWindow* parent, int page);

    // The page with this number, null when there is none.
    CCSettingsPanel* GetPage(int page) const;
    int GetPageCount() const { return m_pageCount; }
    const CCSettingsData& GetSnapshot() const { return m_settings; }

    // The record OK applies: the Startup page's flags and the Ports page's
    // ports; the paths stay empty.
    CCSettingsData CollectSettings() const;

private:
    static constexpr int MAX_PAGES = 5;

    void CreatePages();
    void AddSettingsPage(CCSettingsPanel* page, const wxString& title, const wxString& helpUrl);

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void OnBgWorkDone(velBGWorkDoneEvent& event);

    CCStartupPanel* m_startupPage = nullptr;
    CCPortsPanel* m_portsPage = nullptr;
    velConfigPanel* m_configPage = nullptr;
    CCLogsPanel* m_logsPage = nullptr;
    velSitesPanel* m_sitesPage = nullptr;
    CCSettingsPanel* m_pages[MAX_PAGES] = {};
    int m_pageCount = 0;
    CCSettingsData m_settings;
    const velCfgBlockStatic* m_cfg = nullptr;

    wxDECLARE_CLASS(CCSettingsDialog);
    wxDECLARE_EVENT_TABLE();
};

// Shows the settings dialog modally on `page` (-1: the first page) and
// destroys it when it closes. Answers true whatever the dialog's result; a
// failure to open it reaches the command runner.
class CCShowSettingsCmd : public velICommand {
public:
    CCShowSettingsCmd(wxWindow* parent, int page) : m_parent(parent), m_page(page) {}
    bool Execute() override;

private:
    wxWindow* m_parent;
    int m_page;
};
