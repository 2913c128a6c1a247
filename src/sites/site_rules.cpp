/*
 * Checks the names a site is given, each in one pass that stops at the first problem and words it
 * for the user. CheckHostName asks for the form first and the reserved names second;
 * IsHostNameForm and IsReservedHostName put the same two helpers to use for one half each, so the
 * yes-or-no answers agree with the messages. CheckDatabaseName measures a name twice, as GRANT
 * carries it and as its folder on disk, since either can be longer than the name itself.
 */
#include "sites/site_rules.h"

#include <wx/utils.h>

namespace velSiteRules {

namespace {

// Compares plain character ranges, so the locale plays no part and a letter such as "é" is
// refused.
bool IsAsciiLetterOrDigit(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Why the host name has not the form of one; empty when it has.
wxString HostFormProblem(const wxString& host)
{
    if (host.empty())
        return "The host name is empty.";
    // The labels can each be within their own limit and still add up to too much: four of 63
    // characters with three dots make 255. Three of 63 and one of 61 make exactly 253 and pass.
    if (host.length() > 253)
        return "A host name has at most 253 characters.";
    for (wxUniChar c : host) {
        if (!IsAsciiLetterOrDigit(c) && c != '-' && c != '_' && c != '.')
            return "A host name is made of letters (a-z), digits, \"-\" and \"_\", with dots between its "
                   "parts.";
    }
    // The '\0' turns off the escape character of wxSplit. The empty test comes first in the loop
    // because label[0] and Last() need at least one character.
    for (const wxString& label : wxSplit(host, '.', '\0')) {
        if (label.empty())
            return "A host name has no empty part: no dot at its start or end, and never two in a row.";
        if (label.length() > MAX_HOST_LABEL_LENGTH)
            return wxString::Format("The part '%s' is longer than %d characters.", label,
                                    int(MAX_HOST_LABEL_LENGTH));
        if (label[0] == '-' || label.Last() == '-')
            return wxString::Format("The part '%s' starts or ends with \"-\".", label);
    }
    return wxString();
}

// Why the name is reserved; empty when it is not.
wxString ReservedReason(const wxString& host)
{
    if (host.CmpNoCase("localhost") == 0)
        return "It is the name of the default site.";
    if (host.CmpNoCase("default") == 0 || host.CmpNoCase("all") == 0)
        return wxString::Format("sites/%s is a folder the CMS keeps for itself.", host.Lower());
    // Its hosts-file line belongs to the system; a site must not take it over.
    for (const wxString& own : {wxGetHostName(), wxGetFullHostName()}) {
        // Either system call may give an empty name, which must not count as a match for an empty
        // host.
        if (!own.empty() && host.CmpNoCase(own) == 0)
            return "It is the name of this computer.";
    }
    return wxString();
}

// The name of the folder MariaDB keeps a database in: letters, digits and
// "_" stand as they are, every other character as "@" and four hex digits.
size_t FolderNameLength(const wxString& dbName)
{
    size_t length = 0;
    for (wxUniChar c : dbName)
        length += IsAsciiLetterOrDigit(c) || c == '_' ? 1 : 5;
    return length;
}

} // namespace

wxString CheckHostName(const wxString& host)
{
    const wxString problem = HostFormProblem(host);
    if (!problem.empty())
        return wxString::Format("Invalid host name - '%s'\n%s", host, problem);
    const wxString reserved = ReservedReason(host);
    if (!reserved.empty())
        return host + " host name is reserved\n" + reserved;
    return wxString();
}

bool IsHostNameForm(const wxString& host)
{
    return HostFormProblem(host).empty();
}

bool IsReservedHostName(const wxString& host)
{
    return !ReservedReason(host).empty();
}

wxString CheckUrlPath(const wxString& urlPath)
{
    if (urlPath.empty())
        return wxString();
    wxString problem;
    for (wxUniChar c : urlPath) {
        if (!IsAsciiLetterOrDigit(c) && c != '.' && c != '_' && c != '~' && c != '-' && c != '/') {
            problem =
                "A URL path is made of letters (a-z), digits, \".\", \"_\", \"~\" and \"-\", with \"/\" "
                "between its parts, for example shop or blog/2024.";
            break;
        }
    }
    if (problem.empty()) {
        // "/blog" splits into an empty part and "blog", so the empty test catches a slash at an
        // end as well as a double one.
        for (const wxString& segment : wxSplit(urlPath, '/', '\0')) {
            if (segment.empty()) {
                problem =
                    "A URL path has no empty part: no \"/\" at its start or end, and never two in a row.";
                break;
            }
            if (segment == "." || segment == "..") {
                problem = "\".\" and \"..\" cannot be parts of a URL path: the browser takes them away.";
                break;
            }
        }
    }
    return problem.empty() ? wxString() : wxString::Format("Invalid URL path - '%s'\n%s", urlPath, problem);
}

size_t GrantLength(const wxString& dbName)
{
    size_t length = dbName.length();
    for (wxUniChar c : dbName) {
        if (c == '_' || c == '%' || c == '\\')
            ++length;
    }
    return length;
}

wxString CheckDatabaseName(const wxString& dbName)
{
    if (dbName.empty())
        return "Invalid database name\nThe database name is empty.";
    for (wxUniChar c : dbName) {
        if (!IsAsciiLetterOrDigit(c) && c != '_' && c != '-' && c != '.')
            return "Invalid database name\nA database name is made of letters (a-z), digits, \"_\", \"-\" "
                   "and "
                   "\".\".";
    }
    // "%" and "\" were refused above, so only "_" adds to the length here: 32 underscores count as
    // 64 and pass, 33 count as 66 and fail.
    if (GrantLength(dbName) > MAX_DB_NAME_LENGTH)
        return wxString::Format(
            "Invalid database name\nThe name is too long: it may have at most %d characters, "
            "and each \"_\" counts as two.",
            int(MAX_DB_NAME_LENGTH));
    // Not covered by the limit above: 52 hyphens are 52 characters for GRANT but 52 * 5 = 260 in
    // the folder name.
    if (FolderNameLength(dbName) > 255)
        return "Invalid database name\nThe name is too long for its folder on disk: each \"-\" and \".\" "
               "counts "
               "as five characters there, and at most 255 fit.";
    return wxString();
}

} // namespace velSiteRules
