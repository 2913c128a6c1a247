/*
 * Shows the site manager's sites in a virtual list and runs a command for each button that
 * creates, imports, opens, edits, deletes or restores one. The list stores no rows: it asks the
 * manager for each cell, so it has to be refreshed whenever the sites change. Commands may leave
 * an Apache restart running; the page then shows a modeless progress dialog and disables the
 * settings dialog around it. Site manager events later drive m_sequence, and once it no longer
 * waits the progress dialog is closed and the settings dialog enabled again. Row numbers are valid
 * only until the sites change, so sites are followed by host across a command.
 */
#include "ui/sites_panel.h"

#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "cfg/cfg_watch.h"
#include "core/exceptions.h"
#include "settings/commands.h"
#include "settings/site_import_cmd.h"
#include "sites/site_events.h"
#include "ui/import_site_dlg.h"
#include "ui/site_commands.h"

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

const char* const CREATE_PROGRESS_MESSAGE =
    "Your new site is being initialized...\nThis may take a couple of minutes";
const char* const EDIT_PROGRESS_MESSAGE = "Apache is being restarted";

void ShowError(const wxString& message)
{
    velBgMessageBox(message, "Error", wxOK | wxICON_ERROR, nullptr);
}

} // namespace

// ---- list ----------------------------------------------------------------------------

velSitesListView::velSitesListView(wxWindow* parent, wxWindowID id)
    : wxListView(parent, id, wxDefaultPosition, wxSize(400, 170),
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES),
      m_apachePort(velConfig::Inst()->GetDynamic().services.apachePort)
{
    // The order fixes the column numbers: FitColumns and OnGetItemText take 0 as the URL and 1 as
    // the database.
    AppendColumn("URL", wxLIST_FORMAT_LEFT, URL_WIDTH);
    AppendColumn("Database", wxLIST_FORMAT_LEFT, DATABASE_WIDTH);
}

// The item count is set first, as a virtual list knows its rows only by that number. Until a site
// manager is set, the list is simply empty.
void velSitesListView::RefreshList()
{
    const long count = m_siteMgr ? m_siteMgr->GetSiteCount() : 0;
    SetItemCount(count);
    FitColumns();
    // An empty list would give the range 0 to -1, so the rows are redrawn only when there are
    // some.
    if (count > 0)
        RefreshItems(0, count - 1);
    Refresh();
}

void velSitesListView::FitColumns()
{
    // A virtual list cannot size a column to its rows itself: each column is
    // as wide as its widest text (and title) needs, at least its usual width.
    // The URL column gives back what the database column takes, as long as
    // its own texts still fit, so that the two keep to the list's width.
    const int count = m_siteMgr ? m_siteMgr->GetSiteCount() : 0;
    // Starts from the titles, so a column is never narrower than its heading even when there are
    // no sites.
    int needed[2] = {GetTextExtent("URL").x, GetTextExtent("Database").x};
    for (int row = 0; row < count; ++row)
        for (int column = 0; column < 2; ++column)
            needed[column] = std::max(needed[column], GetTextExtent(OnGetItemText(row, column)).x);
    // Suppose the usual widths are 280 and 100 and the margin is 10. A database text of 140 pixels
    // makes that column 150, and the URL column shrinks to 380 - 150 = 230. If a URL text needs
    // 300, the URL column becomes 310 instead, and the two together grow past their usual 380.
    const int database = std::max(DATABASE_WIDTH, needed[1] + CELL_MARGIN);
    const int url = std::max(needed[0] + CELL_MARGIN, URL_WIDTH + DATABASE_WIDTH - database);
    if (GetColumnWidth(0) != url)
        SetColumnWidth(0, url);
    if (GetColumnWidth(1) != database)
        SetColumnWidth(1, database);
}

// Called by wxWidgets for the cells it draws, and by FitColumns for every row to measure it, so it
// should stay cheap.
wxString velSitesListView::OnGetItemText(long item, long column) const
{
    if (!m_siteMgr) {
        wxFAIL_MSG("false");
        return "N/A";
    }
    wxCHECK_MSG(column >= 0 && column < 2, wxString(), "column >= 0 && column < 2");
    // The sites can become fewer before RefreshList sets the new count; a row asked for in between
    // gets a placeholder instead of an invalid index.
    if (item < 0 || item >= m_siteMgr->GetSiteCount())
        return "?";
    velSiteInfo si;
    m_siteMgr->GetSite(static_cast<int>(item), &si);
    if (column == 0)
        return velMakeSiteUrl(si.host, m_apachePort, si.urlPath, false);
    return si.dbName;
}

// ---- progress dialog -----------------------------------------------------------------

wxBEGIN_EVENT_TABLE(velCreateSiteProgressDlg, wxDialog)
    EVT_CLOSE(velCreateSiteProgressDlg::OnClose)
wxEND_EVENT_TABLE()

velCreateSiteProgressDlg::velCreateSiteProgressDlg(wxWindow* parent, const wxString& message)
    : wxDialog(parent, wxID_ANY, "Please wait", wxDefaultPosition, wxDefaultSize, wxCAPTION)
{
    // The frame has a caption but no close box. OnClose refuses the close requests that can still
    // arrive, for example from the keyboard.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_text = new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxDefaultSize,
                              wxALIGN_CENTRE_HORIZONTAL);
    // Expanding, the text keeps itself centred (a sizer ignores centring
    // together with wxEXPAND).
    sizer->Add(m_text, 1, wxEXPAND | wxALL, 20);
    SetSizerAndFit(sizer);
    Centre();
}

void velCreateSiteProgressDlg::SetMessage(const wxString& message)
{
    m_text->SetLabel(message);
    // The new text may be longer or have more lines than the old one, so the window is fitted
    // again and, having changed size, centred again.
    GetSizer()->Fit(this);
    Centre();
}

wxString velCreateSiteProgressDlg::GetMessage() const
{
    return m_text->GetLabel();
}

void velCreateSiteProgressDlg::OnClose(wxCloseEvent& event)
{
    // The page closes it when the pending work reports; a forced close
    // (one that cannot be refused) still goes through.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}

// ---- page ----------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(velSitesPanel, CCSettingsPanel)
    EVT_BUTTON(velSitesPanel::ID_NEW, velSitesPanel::OnNew)
    EVT_BUTTON(velSitesPanel::ID_IMPORT, velSitesPanel::OnImport)
    EVT_BUTTON(velSitesPanel::ID_GOTO, velSitesPanel::OnGoTo)
    EVT_BUTTON(velSitesPanel::ID_EDIT, velSitesPanel::OnEdit)
    EVT_BUTTON(velSitesPanel::ID_DELETE, velSitesPanel::OnDelete)
    EVT_BUTTON(velSitesPanel::ID_RESTORE, velSitesPanel::OnRestore)
    EVT_LIST_ITEM_SELECTED(velSitesPanel::ID_LIST, velSitesPanel::OnItemSelected)
    EVT_LIST_ITEM_DESELECTED(velSitesPanel::ID_LIST, velSitesPanel::OnItemDeselected)
    EVT_LIST_ITEM_FOCUSED(velSitesPanel::ID_LIST, velSitesPanel::OnItemFocused)
    EVT_LIST_ITEM_ACTIVATED(velSitesPanel::ID_LIST, velSitesPanel::OnItemActivated)
    EVT_VEL_SITE_MANAGER(velSitesPanel::OnSiteManagerEvent)
wxEND_EVENT_TABLE()

velSitesPanel::velSitesPanel(wxWindow* parent, wxWindowID id)
    : CCSettingsPanel(parent, wxString(), id), m_siteMgr(velGetCommandSiteManager()), m_sequence(m_siteMgr)
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);

    auto* left = new wxBoxSizer(wxVERTICAL);
    m_listView = new velSitesListView(this, ID_LIST);
    // Must come before the first RefreshList, because without a manager the list counts no sites.
    m_listView->SetSiteManager(m_siteMgr);
    left->Add(m_listView, 0, wxALL, 5);
    top->Add(left, 0, wxEXPAND);

    auto* right = new wxBoxSizer(wxVERTICAL);
    right->AddSpacer(20);
    auto addButton = [this, right](int buttonId, const wxString& label) {
        auto* button = new wxButton(this, buttonId, label, wxDefaultPosition, wxSize(100, -1));
        right->Add(button, 0, wxALL, 5);
        return button;
    };
    // New, Import and Restore need no selected site, so their buttons are not kept; UpdateButtons
    // switches only the three that act on a row.
    addButton(ID_NEW, "New...");
    addButton(ID_IMPORT, "Import...");
    m_gotoBtn = addButton(ID_GOTO, "Go To...");
    m_editBtn = addButton(ID_EDIT, "Edit...");
    m_deleteBtn = addButton(ID_DELETE, "Delete");
    addButton(ID_RESTORE, "Restore...");
    top->Add(right, 0, wxEXPAND);

    // Sites made, changed or deleted by velora-site show up at once.
    velCfgWatcher::AddListener(this);
    // The handler runs for configuration changes made outside this page. The buttons are updated
    // too, since the selected row may be gone or hold another site.
    Bind(velEVT_CFG_CHANGED, [this](wxCommandEvent&) {
        RefreshList();
        UpdateButtons();
    });

    SetSizer(top);
    // The first fill comes after the list and the buttons exist, as both calls use them.
    RefreshList();
    UpdateButtons();

    // The book is the parent, the settings dialog the grandparent.
    m_settingsDlg = GetSettingsDialog();
    // Handlers added with Bind run before the dialog's static event table, so the page can veto a
    // close before the dialog acts on it.
    if (m_settingsDlg)
        m_settingsDlg->Bind(wxEVT_CLOSE_WINDOW, &velSitesPanel::OnSettingsDialogClose, this);
}

velSitesPanel::~velSitesPanel()
{
    // Ends the notifications before the window is gone.
    velCfgWatcher::RemoveListener(this);
    // Unbind finds the handler only if event type, method and object match those given to Bind.
    // The stored pointer is used so that it addresses the same window as in the constructor.
    if (m_settingsDlg)
        m_settingsDlg->Unbind(wxEVT_CLOSE_WINDOW, &velSitesPanel::OnSettingsDialogClose, this);
    // A progress dialog still shown goes with its parent, this page.
}

wxWindow* velSitesPanel::GetSettingsDialog() const
{
    // Null when the page is not nested two levels deep; callers that use the result as a window
    // test it first.
    return GetParent() ? GetParent()->GetParent() : nullptr;
}

wxString velSitesPanel::GetSiteHost(long idx) const
{
    // Also takes the -1 that the list returns when nothing is selected. An empty string therefore
    // means "no such site", and callers test for that instead of checking the index themselves.
    if (idx < 0 || idx >= m_siteMgr->GetSiteCount())
        return wxString();
    velSiteInfo si;
    m_siteMgr->GetSite(static_cast<int>(idx), &si);
    return si.host;
}

void velSitesPanel::RefreshList()
{
    m_listView->RefreshList();
    // A row that no longer exists (its site was deleted) cannot stay selected.
    const long selected = m_listView->GetFirstSelected();
    // With three sites and row 2 selected, deleting one leaves a count of 2, and 2 >= 2 clears the
    // selection. Having no selection gives -1, which is below any count, so nothing happens then.
    if (selected >= m_listView->GetItemCount())
        m_listView->Select(selected, false);
}

void velSitesPanel::UpdateButtons()
{
    const long selected = m_listView->GetFirstSelected();
    const wxString host = GetSiteHost(selected);
    // The default site can be opened but not edited or deleted, so it enables Go To alone. With no
    // selection the host is empty and all three buttons are disabled.
    const bool any = !host.empty();
    m_gotoBtn->Enable(any);
    m_editBtn->Enable(any && host != velDEFAULT_SITE_HOST);
    m_deleteBtn->Enable(any && host != velDEFAULT_SITE_HOST);
}

void velSitesPanel::OnNew(wxCommandEvent&)
{
    velCreateSiteCommand command(m_siteMgr, velGetCommandSvcController(), this);
    if (velRunCommand(command)) {
        m_siteWInfo = command.GetSiteWInfo();
        RefreshList();
        UpdateButtons();
        // A successful command does not imply a restart. Only when one was started will events
        // follow that close the progress dialog again; shown without one, it would leave the
        // settings dialog disabled.
        if (command.IsRestartStarted()) {
            m_sequence.StartCreate(m_siteWInfo);
            ShowProgressDlg(CREATE_PROGRESS_MESSAGE);
        }
    }
    // Reached after a cancelled or failed command as well, so the list shows what the manager
    // holds in those cases too.
    RefreshList();
    UpdateButtons();
}

void velSitesPanel::OnImport(wxCommandEvent&)
{
    // Filled by the dialog through the pointer and then read by the command, so it must live
    // longer than the dialog's modal loop.
    velImportSiteInfo info;
    velImportSiteDlg dialog(this, &info);
    if (dialog.ShowModal() == wxID_OK) {
        // The wait display of the import's steps belongs to the settings dialog.
        velSiteImportCommand command(info, GetSettingsDialog());
        velRunCommand(command);
    }
    RefreshList();
    UpdateButtons();
}

void velSitesPanel::OnGoTo(wxCommandEvent&)
{
    const wxString host = GetSiteHost(m_listView->GetFirstSelected());
    // Nothing is selected, or the row no longer has a site.
    if (host.empty())
        return;
    velOpenMySiteCommand command(host);
    velRunCommand(command);
}

void velSitesPanel::OnEdit(wxCommandEvent&)
{
    const long selected = m_listView->GetFirstSelected();
    if (selected < 0)
        return;
    EditSite(selected);
    UpdateButtons();
}

void velSitesPanel::OnDelete(wxCommandEvent&)
{
    const long selected = m_listView->GetFirstSelected();
    if (selected < 0 || selected >= m_siteMgr->GetSiteCount())
        return;
    // A copy taken before the command runs: afterwards the same row may hold another site, while
    // the host is still needed to see whether this one is gone.
    velSiteInfo si;
    m_siteMgr->GetSite(static_cast<int>(selected), &si);
    const int port = velConfig::Inst()->GetDynamic().services.apachePort;
    const wxString question = wxString::Format("Are you sure you want to delete the site http://%s:%d/%s "
                                               "including the associated %s MySQL database and files?",
                                               si.host, port, si.urlPath, si.dbName) +
                              DELETE_UNDO_NOTE;
    // "No" is the default button, and any answer other than "Yes" leaves the site alone.
    if (velBgMessageBox(question, "Delete Velora Drupal Site", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING,
                        this) != wxYES)
        return;
    velDeleteSiteCommand command(si.host, m_siteMgr, velGetCommandSvcController(), this);
    velRunCommand(command);
    // Asked apart from the command's result, so a restart that was started is waited for even if
    // the command reports a failure.
    if (command.IsRestartStarted()) {
        m_sequence.StartChange();
        ShowProgressDlg(EDIT_PROGRESS_MESSAGE);
    }
    // The row now holds the next site: it must not stay selected for a
    // second "Delete" the user did not aim at it.
    if (!m_siteMgr->HasSite(si.host))
        m_listView->Select(selected, false);
    // Comes after the check above: if the deletion did not happen, the site still exists and its
    // row stays selected.
    RefreshList();
    UpdateButtons();
}

const wxChar* const velSitesPanel::DELETE_UNDO_NOTE =
    wxS("\n\nThe delete can be undone: \"Restore...\" brings the site back with its database and files.");
const wxChar* const velSitesPanel::RESTORE_TITLE = wxS("Restore Velora Drupal Site");

wxString velSitesPanel::DescribeDeletedSite(const velTrashEntry& entry)
{
    return wxString::Format("%s    deleted %s    database %s", entry.site.host,
                            entry.deleted.Format("%Y-%m-%d %H:%M"), entry.site.dbName);
}

void velSitesPanel::OnRestore(wxCommandEvent&)
{
    // The list is read once and kept, so that the choice made below refers to the same entries
    // that were shown.
    const std::vector<velTrashEntry> entries = velSiteTrash(m_siteMgr->GetTrashDir()).List();
    if (m_siteMgr->GetTrashDir().empty() || entries.empty()) {
        velBgMessageBox("No deleted sites to restore: the trash is empty.", RESTORE_TITLE,
                        wxOK | wxICON_INFORMATION, this);
        return;
    }
    // Filled in the order of entries, without sorting or skipping, because the index the user
    // picks is used directly on that vector.
    wxArrayString choices;
    for (const velTrashEntry& entry : entries)
        choices.Add(DescribeDeletedSite(entry));
    wxSingleChoiceDialog dialog(this, "Choose the deleted site to restore, the latest first:", RESTORE_TITLE,
                                choices);
    dialog.SetSize(wxSize(560, 300));
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The entry's own name in the trash says what to restore; the text shown in the list is for
    // reading only.
    velRestoreSiteCommand command(entries[dialog.GetSelection()].name, m_siteMgr, velGetCommandSvcController(),
                                  this);
    if (velRunCommand(command)) {
        // The list must count the restored site before SelectSite can select its row.
        RefreshList();
        SelectSite(command.GetHost());
        if (command.IsRestartStarted())
            ShowProgressDlg(EDIT_PROGRESS_MESSAGE);
    }
    UpdateButtons();
}

void velSitesPanel::OnItemSelected(wxListEvent&)
{
    UpdateButtons();
}

void velSitesPanel::OnItemDeselected(wxListEvent&)
{
    // Moving the selection to another row also deselects the old one. The new row's own event
    // updates the buttons then, so this acts only when nothing is left selected.
    if (m_listView->GetFirstSelected() < 0)
        UpdateButtons();
}

void velSitesPanel::OnItemFocused(wxListEvent&) {}

void velSitesPanel::OnItemActivated(wxListEvent& event)
{
    // Takes the row from the event, not from the selection. The default site is excluded here
    // again because a double click or Enter does not pass through the disabled Edit button.
    const wxString host = GetSiteHost(event.GetIndex());
    if (!host.empty() && host != velDEFAULT_SITE_HOST)
        EditSite(event.GetIndex());
}

void velSitesPanel::EditSite(long idx)
{
    wxASSERT_MSG(idx >= 0, "idx >= 0");
    // Fetched before the command, as the index may point to another site once the edit is done.
    const wxString host = GetSiteHost(idx);
    if (host.empty())
        return;
    velEditSiteCommand command(host, m_siteMgr, velGetCommandSvcController(), this);
    if (velRunCommand(command)) {
        RefreshList();
        // An edited site moves to the end of the list, under its new host if
        // it got one: the selection follows it, so that the buttons act on
        // the site the user chose and not on the one now in its old row.
        SelectSite(command.GetHost());
        if (command.IsRestartStarted()) {
            // The sequence is started before control returns to the event loop, so it is ready
            // when the first site manager event is handled.
            m_sequence.StartChange();
            ShowProgressDlg(EDIT_PROGRESS_MESSAGE);
        }
    }
}

void velSitesPanel::SelectSite(const wxString& host)
{
    // Searches by host because a site's row can change. If the host is not found, the selection
    // stays as it is and only the buttons are updated.
    for (int i = 0; i < m_siteMgr->GetSiteCount(); ++i) {
        if (GetSiteHost(i) == host) {
            // The list allows one selected row, so this also deselects the previous one. Focusing
            // it as well makes the arrow keys continue from here.
            m_listView->Select(i);
            m_listView->Focus(i);
            break;
        }
    }
    UpdateButtons();
}

void velSitesPanel::OnSiteManagerEvent(velSiteManagerEvent& event)
{
    // The progress dialog stays up while a step of the sequence runs.
    if (m_sequence.Handle(event, this) == velSiteChangeSequence::WAITING)
        return;
    if (m_sequence.GetState() == velSiteChangeSequence::FAILED)
        ShowError(m_sequence.GetMessage());
    // Reached on success and on failure alike; otherwise a failed step would leave the settings
    // dialog disabled.
    CloseProgressDlg();
}

void velSitesPanel::ShowProgressDlg(const wxString& message)
{
    // At most one progress dialog exists. A second request only changes its text, as the settings
    // dialog is already disabled by the first.
    if (m_progressDlg) {
        m_progressDlg->SetMessage(message);
        return;
    }
    // Made before the settings dialog is disabled: a window made inside a
    // disabled one starts disabled, greyed out.
    m_progressDlg = new velCreateSiteProgressDlg(this, message);
    // Shown modeless, so this method returns and the command's handler can finish while the work
    // goes on. Disabling the settings dialog takes the place of modality.
    m_progressDlg->Show();
    if (wxWindow* dialog = GetSettingsDialog())
        dialog->Disable();
}

void velSitesPanel::CloseProgressDlg()
{
    // Events may also arrive when no progress dialog is up, and then there is nothing to undo.
    if (!m_progressDlg)
        return;
    // Enabled before the progress dialog goes: on Windows, closing the active window while its
    // owner is disabled would activate some other window.
    if (wxWindow* dialog = GetSettingsDialog())
        dialog->Enable();
    m_progressDlg->Destroy();
    // Cleared at once, although Destroy may delete the window later. A null pointer lets the
    // settings dialog close again and makes the next ShowProgressDlg create a new window.
    m_progressDlg = nullptr;
}

void velSitesPanel::OnSettingsDialogClose(wxCloseEvent& event)
{
    // The restart thread or the installer will report to this page: the
    // dialog must wait for them.
    if (m_progressDlg && event.CanVeto()) {
        event.Veto();
        return;
    }
    // Passes the event on to the dialog's own close handling; without it the dialog would not
    // close. A forced close comes here even while work is pending.
    event.Skip();
}
