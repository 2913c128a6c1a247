// The Sites page of the settings dialog: every site of the stack in a list,
// and the buttons that create, import, open, edit and delete them.
//
//   velSitesListView          the virtual list: "URL" and "Database" per site,
//                             in the site manager's list order;
//   velCreateSiteProgressDlg  "Please wait" while an Apache restart or the CMS
//                             installer of a new site is pending; the user
//                             cannot close it;
//   velSitesPanel             the page. It runs the site commands and, for a
//                             change that restarts Apache (create, edit,
//                             delete), starts the sequence that follows it
//                             (velSiteChangeSequence: restart -> installer ->
//                             administrator password -> latest created site)
//                             behind the progress dialog, feeds it the
//                             outcomes that arrive as velSiteManagerEvent and
//                             shows its end: a failure in an "Error" box.
//
// GUI thread only. The site manager and the service controller are the
// command targets (settings/commands.h) and outlive the page. While the
// progress dialog is shown the settings dialog is disabled and refuses to
// close, so that the restart thread and the installer always find the page
// they report to.
#pragma once

#include "sites/site_mgr.h"
#include "sites/site_sequence.h"
#include "ui/settings_dlg.h"

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/weakref.h>

class wxButton;
class wxStaticText;
class velSiteManagerEvent;

class velSitesListView : public wxListView {
public:
    static constexpr int ID = 6004;

    // Report style, virtual, single selection, horizontal rules, 400 x 170.
    // The Apache port is read from the configuration here.
    velSitesListView(wxWindow* parent, wxWindowID id = ID);

    // The columns' usual widths; a text that needs more widens its column.
    static constexpr int URL_WIDTH = 280;
    static constexpr int DATABASE_WIDTH = 99;
    // What a cell takes beside its text: the list's inner margins (8 pixels)
    // and some air.
    static constexpr int CELL_MARGIN = 16;

    void SetSiteManager(velSiteManager* mgr) { m_siteMgr = mgr; }
    // Sets the row count to the site count, fits the columns to their texts
    // and redraws every row.
    void RefreshList();

    // Column 0 "http://<host>:<port>/<urlPath>", column 1 the database; "?"
    // for a row the site list no longer has.
    wxString OnGetItemText(long item, long column) const override;

private:
    void FitColumns();

    velSiteManager* m_siteMgr = nullptr;
    int m_apachePort;
};

class velCreateSiteProgressDlg : public wxDialog {
public:
    velCreateSiteProgressDlg(wxWindow* parent, const wxString& message);

    void SetMessage(const wxString& message);
    wxString GetMessage() const;

private:
    void OnClose(wxCloseEvent& event);

    wxStaticText* m_text;

    wxDECLARE_EVENT_TABLE();
};

class velSitesPanel : public CCSettingsPanel {
public:
    enum {
        ID_NEW = wxID_HIGHEST, // 5999
        ID_IMPORT,             // 6000
        ID_GOTO,               // 6001
        ID_EDIT,               // 6002
        ID_DELETE,             // 6003
        ID_LIST,               // 6004
        ID_RESTORE             // 6005
    };

    // What the delete question adds below its first line, and the restore
    // choice's title.
    static const wxChar* const DELETE_UNDO_NOTE;
    static const wxChar* const RESTORE_TITLE;
    // One line of the restore choice for a trash entry: host, date and time
    // of the delete, database.
    static wxString DescribeDeletedSite(const velTrashEntry& entry);

    // Takes the site manager of the command targets (raises CCException
    // when none is set).
    velSitesPanel(wxWindow* parent, wxWindowID id);
    ~velSitesPanel() override;

    velSitesListView* GetListView() const { return m_listView; }
    // Null when no progress dialog is shown.
    velCreateSiteProgressDlg* GetProgressDlg() const { return m_progressDlg.get(); }
    // The account details of the last successful create command.
    const velSiteWInfo& GetStoredSiteWInfo() const { return m_siteWInfo; }

    // The three buttons that need a selection follow the selected row:
    // none disables them; any row enables "Go To...", and "Edit..." and
    // "Delete" unless it is the default site.
    void UpdateButtons();
    void RefreshList();

    // Edits the site in row `idx` through its command; shows the progress
    // dialog when the command restarts Apache. The edited site stays selected.
    void EditSite(long idx);
    // Selects the row of `host` (none when it is not listed).
    void SelectSite(const wxString& host);

    // The outcome of a restart or an installer run (see the top of this file).
    void OnSiteManagerEvent(velSiteManagerEvent& event);

    void ShowProgressDlg(const wxString& message);
    void CloseProgressDlg();

    // The host of the site in row `idx`, empty when there is no such row.
    wxString GetSiteHost(long idx) const;

private:
    // The settings dialog that holds the page: its book is the parent.
    wxWindow* GetSettingsDialog() const;

    void OnNew(wxCommandEvent& event);
    void OnImport(wxCommandEvent& event);
    void OnGoTo(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnRestore(wxCommandEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    void OnItemFocused(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void OnSettingsDialogClose(wxCloseEvent& event);

    velSitesListView* m_listView;
    velSiteManager* m_siteMgr;
    velSiteWInfo m_siteWInfo;
    velSiteChangeSequence m_sequence;
    wxButton* m_gotoBtn;
    wxButton* m_editBtn;
    wxButton* m_deleteBtn;
    // Cleared by itself should the dialog go some other way (a forced close).
    wxWeakRef<velCreateSiteProgressDlg> m_progressDlg;
    wxWindow* m_settingsDlg = nullptr; // where the close refusal is bound

    wxDECLARE_EVENT_TABLE();
};
