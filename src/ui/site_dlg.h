// velSiteDlg: the modal dialog in which the user describes a new site
// ("New site") or changes the host and URL path of an existing one ("Edit
// site"). On OK it validates the entries, writes them into the records it
// was given and closes; the site commands then call the site manager. It
// changes nothing itself, but asks the site manager whether a host or a
// database already exists.
//
// Host names, and the database name and subdomain derived from the site
// name, use ASCII letters, digits, "_", "-" and "." only, so that the hosts
// file and every browser resolve them as typed.
//
// GUI thread only. The records are not owned and must outlive the dialog.
#pragma once

#include "cfg/site_info.h"

#include <wx/dialog.h>
#include <wx/string.h>

class velSiteManager;
struct velSiteWInfo;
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
    static const wxChar* const PASSWORD_MASK;

    // `si` is filled on OK; `swi` is required for a new site and null in
    // edit mode, where `si` holds the site as it is. The site manager is the
    // command targets' (settings/commands.h) unless one is given.
    velSiteDlg(wxWindow* parent, velSiteInfo* si, velSiteWInfo* swi, bool newSite,
               velSiteManager* siteManager = nullptr);

    // Splits a host at its last ".": my.blog.localhost gives subdomain
    // "my.blog" and server "localhost"; a host without a dot is the server,
    // and the subdomain is left as it was.
    static void ParseHostName(const wxString& host, wxString* server, wxString* subdomain);
    // Subdomain, "." when both are non-empty, server.
    static wxString ComposeHost(const wxString& subdomain, const wxString& server);
    // The leading run of ASCII letters, digits and "_" of a site name, in
    // lower case: "My Site 2" gives "my", "Café Ünï" gives "caf".
    static wxString DeriveNameFromSiteName(const wxString& siteName);
    // Whether a host or database name consists of ASCII letters, digits,
    // "_", "-" and "." only (and is not empty).
    static bool IsValidName(const wxString& name);
    // The rules a new site's database name must pass, in order: its
    // characters, its length, and that no such database exists (which needs
    // the server running). False with the message to show when one fails.
    static bool CheckNewDatabaseName(velSiteManager* siteManager, const wxString& dbName, wxString* message);

    // The host the server and subdomain fields compose now.
    wxString GetComposedHost() const;
    // Checks the entries as OK does, without closing or showing anything:
    // false with the message to show when a rule fails.
    bool ValidateEntries(wxString* message);

    bool IsNewSite() const { return m_newSite; }

private:
    void CreateControls();
    void SyncFieldsWithSiteName();
    void SwitchCustomSettings(bool custom);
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

    // What the custom-settings switch keeps while it is off.
    wxString m_savedServer, m_savedUrlPath, m_savedUsername, m_savedPassword, m_savedConfirm, m_savedEmail;

    wxDECLARE_EVENT_TABLE();
};
