// The site record, as kept in dynamic.ini (keys in this order).
#pragma once

#include <wx/string.h>

// Host of the default site; its drupalSiteDir is "default". It cannot be
// created, edited or deleted.
extern const wxChar* const velDEFAULT_SITE_HOST;

struct velSiteInfo {
    static const wxChar* MemberNames()
    {
        return wxS("host | dbName | drupalSiteDir | urlPath | codebasePath");
    }

    wxString host; // unique key, exact comparison
    wxString dbName;
    wxString drupalSiteDir; // folder under {codebase}/sites; "default" or the host
    wxString urlPath;       // without leading or trailing slash; empty = root
    wxString codebasePath;  // empty = the stack's own codebase
};
