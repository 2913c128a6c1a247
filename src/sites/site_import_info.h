// velImportSiteInfo: what the import dialog asks for and the import uses.
#pragma once

#include "cfg/site_info.h"

#include <wx/string.h>

enum {
    velIMPORT_DB_DUMP = 0, // load a dump file into the new database
    velIMPORT_DB_NEW = 1,  // create a new, empty database
};

struct velImportSiteInfo {
    wxString codebasePath; // root folder of the codebase being imported
    wxString siteDir;      // existing site folder under {codebasePath}/sites, for example "default"
    int dbMode = velIMPORT_DB_DUMP;
    wxString dbDumpPath; // ".sql" or ".sql.gz"; used with velIMPORT_DB_DUMP only
    wxString dbName;     // the new database
    wxString host;       // the new site's host
    wxString urlPath;    // the new site's URL path
};

// The record of the site an import makes: its own folder under the imported
// codebase, named after its host.
inline velSiteInfo velImportedSiteRecord(const velImportSiteInfo& info)
{
    velSiteInfo si;
    si.host = info.host;
    si.dbName = info.dbName;
    si.drupalSiteDir = info.host;
    si.urlPath = info.urlPath;
    si.codebasePath = info.codebasePath;
    return si;
}
