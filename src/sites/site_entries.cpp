/*
 * Turns what the user typed about a site into checked values and then into records. A new site
 * starts from ForNewSite and an existing one from ForEdit; SwitchCustom and SyncWithSiteName keep
 * the derived fields in step while the user works; Check is meant to pass before ToRecords copies
 * the values out, since ToRecords checks none of them. The values set aside in m_kept link the two
 * directions of SwitchCustom.
 */
#include "sites/site_entries.h"

#include "core/exceptions.h"
#include "sites/site_mgr.h"
#include "sites/site_rules.h"

namespace {

// Explicit ranges keep the result independent of the locale, so "é" ends a derived name
// everywhere.
bool IsAsciiWordChar(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

velSiteEntries velSiteEntries::ForNewSite(const velSiteWInfo& carried)
{
    velSiteEntries entries;
    entries.newSite = true;
    entries.siteName = carried.siteName;
    entries.custom = carried.custom;
    entries.server = velDEFAULT_SITE_HOST;
    entries.username = carried.username;
    entries.password = PASSWORD_MASK;
    entries.confirm = PASSWORD_MASK;
    entries.email = carried.email;
    // The kept passwords start empty, not as the mask, so the first switch to custom settings
    // shows blank password fields to fill in.
    entries.m_kept = Kept{velDEFAULT_SITE_HOST, "", carried.username, "", "", carried.email};
    return entries;
}

velSiteEntries velSiteEntries::ForEdit(const velSiteInfo& si)
{
    velSiteEntries entries;
    entries.newSite = false;
    // For a host without a dot the subdomain is not written, and stays empty because the entries
    // are fresh.
    ParseHostName(si.host, &entries.server, &entries.subdomain);
    entries.urlPath = si.urlPath;
    return entries;
}

void velSiteEntries::SyncWithSiteName()
{
    // Only names that pass their own checks are proposed: a host label of
    // at most 63 characters, a database name as long as GRANT takes it.
    const wxString name = DeriveNameFromSiteName(siteName);
    subdomain = name.Left(velSiteRules::MAX_HOST_LABEL_LENGTH);
    dbName = name;
    // GrantLength measures the name as GRANT carries it, where an underscore takes an extra
    // backslash. Cutting one character at a time and measuring again keeps as much of the name as
    // fits.
    while (velSiteRules::GrantLength(dbName) > velSiteRules::MAX_DB_NAME_LENGTH)
        dbName.RemoveLast();
}

void velSiteEntries::SwitchCustom(bool on, const velSiteWInfo& carried)
{
    custom = on;
    if (on) {
        server = m_kept.server;
        urlPath = m_kept.urlPath;
        username = m_kept.username;
        password = m_kept.password;
        confirm = m_kept.confirm;
        email = m_kept.email;
        return;
    }
    // Call this on a real change of the switch: turning it off twice would store the defaults over
    // the values the user typed.
    m_kept = Kept{server, urlPath, username, password, confirm, email};
    server = velDEFAULT_SITE_HOST;
    urlPath.clear();
    username = carried.username;
    email = carried.email;
    password = PASSWORD_MASK;
    confirm = PASSWORD_MASK;
    // The subdomain and database name are not among the kept values; they are derived again here,
    // and a later switch back leaves them as derived.
    SyncWithSiteName();
}

wxString velSiteEntries::Check(velSiteManager& siteManager) const
{
    const wxString host = GetHost();
    wxString message = velSiteRules::CheckHostName(host);
    if (message.empty())
        message = velSiteRules::CheckUrlPath(urlPath);
    // An edit stops here: the host of an unchanged site is already in the list and would fail the
    // next test.
    if (!message.empty() || !newSite)
        return message;

    if (siteManager.HasSite(host))
        return wxString::Format("Site with this host name already exists - '%s'", host);
    message = velCheckNewDatabaseName(siteManager, dbName);
    if (!message.empty())
        return message;
    if (siteName.empty())
        return "Site name is empty";
    if (username.empty())
        return "Username is empty";
    if (custom) {
        // Comparing first means two empty fields count as equal and reach the message that asks
        // for a password.
        if (password != confirm)
            return "Passwords don't match";
        if (password.empty())
            return "You must enter a password";
    }
    return wxString();
}

void velSiteEntries::ToRecords(velSiteInfo& si, velSiteWInfo* swi) const
{
    const wxString host = GetHost();
    si.host = host;
    si.drupalSiteDir = host;
    si.urlPath = urlPath;
    // An edit leaves the record's database name alone, since the entries of an existing site hold
    // none.
    if (!newSite)
        return;
    wxASSERT_MSG(swi != 0, "swi != 0");
    si.dbName = dbName;
    if (!swi)
        return;
    swi->host = host;
    swi->siteName = siteName;
    swi->custom = custom;
    swi->username = username;
    swi->password = password;
    swi->email = email;
}

void velSiteEntries::ParseHostName(const wxString& host, wxString* server, wxString* subdomain)
{
    wxASSERT_MSG(server != 0, "server != 0");
    wxASSERT_MSG(subdomain != 0, "subdomain != 0");
    if (!server || !subdomain)
        return;
    const int dot = host.Find('.', true);
    if (dot == wxNOT_FOUND) {
        *server = host;
        return;
    }
    *subdomain = host.Left(dot);
    // A host ending in a dot, such as "blog.", gives the subdomain "blog" and leaves the server as
    // it was.
    if (static_cast<size_t>(dot) + 1 < host.length())
        *server = host.Mid(dot + 1);
}

wxString velSiteEntries::ComposeHost(const wxString& subdomain, const wxString& server)
{
    wxString host = subdomain;
    if (!subdomain.empty() && !server.empty())
        host += ".";
    return host + server;
}

wxString velSiteEntries::DeriveNameFromSiteName(const wxString& siteName)
{
    wxString name;
    for (wxUniChar c : siteName) {
        // The first other character ends the name instead of being skipped, so a site name that
        // starts with a space derives an empty name.
        if (!IsAsciiWordChar(c))
            break;
        name += c;
    }
    return name.Lower();
}

wxString velCheckNewDatabaseName(velSiteManager& siteManager, const wxString& dbName)
{
    const wxString problem = velSiteRules::CheckDatabaseName(dbName);
    if (!problem.empty())
        return problem;
    // Whether the database exists needs the server; without it the user can
    // start the stack and press OK again with everything still typed.
    if (!siteManager.IsMySqlPortBusy())
        return "MariaDB is not running: start the stack to check the database name.";
    // A failed connection or query becomes the returned message, so the caller handles it like a
    // failed check.
    try {
        if (siteManager.DatabaseExists(dbName))
            return wxString::Format("Database alreay exists - '%s'", dbName);
    } catch (const CCExceptionBase& e) {
        return e.GetMessage();
    }
    return wxString();
}
