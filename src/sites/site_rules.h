// velSiteRules: what a site's host name, URL path and database name may be.
// One rule for each, shared by every way in: the site dialogs, the import,
// the site manager itself and the command line. Each rule keeps the value
// safe in every place it ends up: the hosts file, the Apache virtual hosts
// file (ServerName, RewriteRule, DocumentRoot), the managed section of
// settings.php, the site's folder under sites/ and the SQL statements.
//
// Each Check... answers an empty text when the value passes, otherwise the
// message to show: its first line is the system's own ("Invalid host name -
// '<host>'", "<host> host name is reserved", "Invalid URL path - '<path>'",
// "Invalid database name"), and the lines below it say what the rule asks,
// so that the user can put the value right.
//
// No GUI and no state: any thread may call any of these.
#pragma once

#include <wx/string.h>

namespace velSiteRules {

// The longest database name MariaDB takes, counted as the GRANT statement
// carries it (where "_", "%" and "\" are written with a backslash).
constexpr size_t MAX_DB_NAME_LENGTH = 64;

// The longest label (the part between two dots) of a host name.
constexpr size_t MAX_HOST_LABEL_LENGTH = 63;

// A host name: ASCII letters, digits, "-" and "_" in labels of 1 to 63
// characters separated by single dots, no "-" at either end of a label, at
// most 253 characters in all; and not reserved (IsReservedHostName).
wxString CheckHostName(const wxString& host);

// The form alone, without the reserved names: what the hosts-file helper
// accepts, since it also serves lines the panel did not make.
bool IsHostNameForm(const wxString& host);

// Names no site may take, compared without regard to case: "localhost" (the
// default site), this computer's own name (its hosts-file line is the
// system's), and the folder names sites/ already uses for itself,
// "default" and "all" (the CMS would serve those folders for the host).
bool IsReservedHostName(const wxString& host);

// A URL path: empty (the site is served at the root of its host), or
// segments of ASCII letters, digits, ".", "_", "~" and "-" with a single
// "/" between them; no "/" at either end, and no segment "." or "..".
wxString CheckUrlPath(const wxString& urlPath);

// A database name: 1 or more ASCII letters, digits, "_", "-" and ".", at
// most MAX_DB_NAME_LENGTH characters as GRANT carries it (GrantLength), and
// short enough for the folder MariaDB makes for it.
wxString CheckDatabaseName(const wxString& dbName);

// The length of the name as GRANT ... ON `<name>`.* carries it: "_" and "%"
// are wildcards there and are written with a backslash, as is "\" itself.
size_t GrantLength(const wxString& dbName);

} // namespace velSiteRules
