// velSiteEntries: what the site dialog asks for, as plain values, and all
// that the dialog decides with them: the host its server and subdomain
// fields compose, the database name and subdomain a site name gives, the
// custom-settings switch, and the checks OK makes. The dialog only moves
// values between its controls and these entries, as a validator does.
//
// No GUI. The checks ask the site manager whether a host or a database
// exists, on the thread the manager's read side allows (the GUI thread).
#pragma once

#include "cfg/site_info.h"

#include <wx/string.h>

class velSiteManager;
struct velSiteWInfo;

struct velSiteEntries {
    // What the password fields show while the account is carried over
    // from the latest created site.
    static constexpr const wxChar* PASSWORD_MASK = wxS("**********");

    bool newSite = true; // false: editing an existing site's host and URL path
    wxString siteName;
    bool custom = false; // "I want custom site details and account settings"
    wxString dbName;
    wxString server;
    wxString subdomain;
    wxString urlPath;
    wxString username;
    wxString password;
    wxString confirm;
    wxString email;

    // A new site's entries as the dialog opens: server "localhost", the
    // latest created site's account from `carried` (its password shown as
    // the mask), not custom.
    static velSiteEntries ForNewSite(const velSiteWInfo& carried);
    // An existing site's: its host split into subdomain and server, its URL
    // path.
    static velSiteEntries ForEdit(const velSiteInfo& si);

    // Subdomain, "." when both are non-empty, server.
    wxString GetHost() const { return ComposeHost(subdomain, server); }

    // Without custom settings the database name and the subdomain follow
    // the site name (DeriveNameFromSiteName), each cut to what its rule
    // takes.
    void SyncWithSiteName();
    // The custom-settings switch. Turning it off keeps server, URL path,
    // user name, password, confirmation and e-mail aside and puts back the
    // defaults (server "localhost", no URL path, the carried account, the
    // mask), then follows the site name; turning it on brings the kept
    // values back.
    void SwitchCustom(bool on, const velSiteWInfo& carried);

    // The checks OK makes, in this order; "" when all pass, else the message
    // of the first that fails: the host (velSiteRules::CheckHostName), the
    // URL path (CheckUrlPath); for a new site also that no site has the
    // host, the database name (velCheckNewDatabaseName), a site name, a user
    // name, and with custom settings a password typed twice alike.
    wxString Check(velSiteManager& siteManager) const;

    // What OK writes into the records: the composed host as host and
    // drupalSiteDir, the URL path; for a new site the database name and,
    // into `swi` (required then), the account and the site name.
    void ToRecords(velSiteInfo& si, velSiteWInfo* swi) const;

    // Splits a host at its last ".": my.blog.localhost gives subdomain
    // "my.blog" and server "localhost"; a host without a dot is the server,
    // and the subdomain is left as it was.
    static void ParseHostName(const wxString& host, wxString* server, wxString* subdomain);
    static wxString ComposeHost(const wxString& subdomain, const wxString& server);
    // The leading run of ASCII letters, digits and "_" of a site name, in
    // lower case: "My Site 2" gives "my", "Café Ünï" gives "caf".
    static wxString DeriveNameFromSiteName(const wxString& siteName);

private:
    struct Kept {
        wxString server, urlPath, username, password, confirm, email;
    };
    Kept m_kept{"localhost", "", "", "", "", ""};
};

// The checks of a new site's database name that both site dialogs make:
// the rule (velSiteRules::CheckDatabaseName), then that no such database
// exists, which needs MariaDB running. "" when they pass, else the message.
wxString velCheckNewDatabaseName(velSiteManager& siteManager, const wxString& dbName);
