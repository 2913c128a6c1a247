// velSiteDlg: the modal dialog in which the user describes a new site
// ("New site") or changes the host and URL path of an existing one ("Edit
// site"). On OK it checks the entries, writes them into the records it was
// given and closes; the site commands then call the site manager.
//
// The dialog only moves values: between its controls and a velSiteEntries
// (sites/site_entries.h), which holds what the dialog decides (the host the
// fields compose, the names a site name gives, the custom-settings switch)
// and the checks of OK, with the rules of sites/site_rules.h. It changes
// nothing itself, but those checks ask the site manager whether a host or a
// database already exists.
//
// GUI thread only. The records are not owned and must outlive the dialog.
#pragma once

#include "cfg/site_info.h"
#include "sites/site_entries.h"
#include "sites/site_mgr.h"

#include <wx/dialog.h>
#include <wx/string.h>

class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

class velSiteDlg : public wxDialog {
public:
    enum {
        ID_SERVER = wxID_HIGHEST, // 5999
        ID_SUBDOMAIN,             // 6000
        ID_URL_PATH,              // 6001
        ID_SITE_NAME,             // 6002
        ID_USERNAME,              // 6003
        ID_PASSWORD,              // 6004
        ID_CONFIRM,               // 6005
        ID_EMAIL,                 // 6006
        ID_CUSTOM                 // 6007
    };

    // What the password fields show while the account is carried over.
    static constexpr const wxChar* PASSWORD_MASK = velSiteEntries::PASSWORD_MASK;

    // `si` is filled on OK; `swi` is required for a new site and null in
    // edit mode, where `si` holds the site as it is. The site manager is the
    // command targets' (settings/commands.h) unless one is given.
    velSiteDlg(wxWindow* parent, velSiteInfo* si, velSiteWInfo* swi, bool newSite,
               velSiteManager* siteManager = nullptr);

    // The host the server and subdomain fields compose now.
    wxString GetComposedHost() const;
    // Checks the entries as OK does, without closing or showing anything:
    // false with the message to show when a rule fails.
    bool ValidateEntries(wxString* message);

    bool IsNewSite() const { return m_newSite; }

private:
    void CreateControls();
    // The controls' values into m_entries, and back.
    void ReadEntries();
    void ShowEntries();
    void UpdateEnabling();
    void UpdateSiteUrl();
    void OnHelp(wxCommandEvent& event);
    void OnSiteNameChanged(wxCommandEvent& event);
    void OnHostChanged(wxCommandEvent& event);
    void OnCustomClicked(wxCommandEvent& event);
    void OnBtnOk(wxCommandEvent& event);

    velSiteInfo* m_si;
    velSiteWInfo* m_swi;
    bool m_newSite;
    velSiteManager* m_siteManager;

    wxTextCtrl* m_siteNameCtrl = nullptr;
    wxCheckBox* m_customCheck = nullptr;
    wxTextCtrl* m_dbNameCtrl = nullptr;
    wxTextCtrl* m_serverCtrl = nullptr;
    wxTextCtrl* m_subdomainCtrl = nullptr;
    wxTextCtrl* m_urlPathCtrl = nullptr;
    wxStaticText* m_siteUrlLabel = nullptr;
    wxStaticText* m_sitePathLabel = nullptr;
    wxTextCtrl* m_usernameCtrl = nullptr;
    wxTextCtrl* m_passwordCtrl = nullptr;
    wxTextCtrl* m_confirmCtrl = nullptr;
    wxTextCtrl* m_emailCtrl = nullptr;

    velSiteEntries m_entries;
    velSiteWInfo m_carried; // the account as it came: what "not custom" shows

    wxDECLARE_EVENT_TABLE();
};
