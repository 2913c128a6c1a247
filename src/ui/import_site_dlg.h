// velImportSiteDlg: the modal dialog in which the user chooses an existing
// Drupal codebase and one of its site folders, the database source (a dump
// file or a new empty database), the database name and the new host and URL
// path. On "Import" it validates the entries and fills the record it was
// given; the sites page then runs the import command with it.
//
// velSelCodebaseDirCommand is the "Browse..." of the codebase: a folder
// chooser that remembers the last folder and lists the codebase's site
// folders.
//
// GUI thread only. The record is not owned and must outlive the dialog.
#pragma once

#include "settings/commands.h"
#include "sites/site_import_info.h"

#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/string.h>

class velSiteManager;
class wxButton;
class wxChoice;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

class velSelCodebaseDirCommand : public velICommand {
public:
    explicit velSelCodebaseDirCommand(wxWindow* dialog) : m_dialog(dialog) {}

    // Asks for the folder (starting at the last codebase chosen, else the
    // documents folder); false when the user cancels. Remembers the folder
    // for the next codebase and dump choice, then lists its site folders:
    // raises "Sites directory not found - '%s'", "Cannot open site
    // directory - '%s'", or "'%s' - doesn't appear to be a Drupal root
    // folder. No sites found" when it has none.
    bool Execute() override;

    // Lists the site folders of `folder` as Execute does after the chooser,
    // without asking and without remembering anything.
    void ScanFolder(const wxString& folder);

    const wxString& GetFolder() const { return m_folder; }
    const wxArrayString& GetSites() const { return m_sites; }

    // Replaces the folder chooser (tests): answers the chosen folder, or an
    // empty text for Cancel. Null restores the real chooser. Returns the
    // previous function.
    typedef wxString (*ChooseFolderFunc)(wxWindow* parent, const wxString& message, const wxString& start);
    static ChooseFolderFunc SetChooseFolderFunc(ChooseFolderFunc func);

private:
    wxWindow* m_dialog;
    wxString m_folder;
    wxArrayString m_sites;
};

class velImportSiteDlg : public wxDialog {
public:
    enum {
        ID_SITE_PATH = wxID_HIGHEST, // 5999
        ID_SERVER,                   // 6000
        ID_DUMP_BROWSE,              // 6001
        ID_SUBDOMAIN,                // 6002
        ID_URL_PATH,                 // 6003
        ID_CODEBASE_BROWSE,          // 6004
        ID_DB_DUMP,                  // 6005
        ID_DB_NEW                    // 6006
    };

    // The site manager is the command targets' (settings/commands.h)
    // unless one is given.
    velImportSiteDlg(wxWindow* parent, velImportSiteInfo* sii, velSiteManager* siteManager = nullptr);

    // Puts a chosen codebase and its site folders into the dialog, as the
    // codebase "Browse..." does once its command succeeded.
    void SetCodebase(const wxString& folder, const wxArrayString& sites);
    // The folder the dump chooser starts in.
    wxString GetDumpStartDir() const;

    wxString GetComposedHost() const;
    // Checks the entries as "Import" does, without closing or showing
    // anything: false with the message to show when a rule fails.
    bool ValidateEntries(wxString* message);
    // Fills the record from the entries.
    void FillRecord(velImportSiteInfo* sii) const;

    // Replaces the dump file chooser (tests), like the folder chooser.
    typedef wxString (*ChooseFileFunc)(wxWindow* parent, const wxString& message, const wxString& startDir,
                                       const wxString& filter);
    static ChooseFileFunc SetChooseFileFunc(ChooseFileFunc func);

private:
    void CreateControls();
    void UpdateSiteUrl();
    void UpdateDumpEnabling();
    void OnBrowseCodebase(wxCommandEvent& event);
    void OnBrowseDump(wxCommandEvent& event);
    void OnDbMode(wxCommandEvent& event);
    void OnHostChanged(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    velImportSiteInfo* m_sii;
    velSiteManager* m_siteManager;

    wxTextCtrl* m_sitePathCtrl = nullptr;
    wxChoice* m_subsiteChoice = nullptr;
    wxRadioButton* m_dumpRadio = nullptr;
    wxRadioButton* m_newDbRadio = nullptr;
    wxTextCtrl* m_dumpCtrl = nullptr;
    wxButton* m_dumpBrowse = nullptr;
    wxTextCtrl* m_dbNameCtrl = nullptr;
    wxTextCtrl* m_serverCtrl = nullptr;
    wxTextCtrl* m_subdomainCtrl = nullptr;
    wxTextCtrl* m_urlPathCtrl = nullptr;
    wxStaticText* m_siteUrlLabel = nullptr;

    wxDECLARE_EVENT_TABLE();
};
