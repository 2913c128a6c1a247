// velImportSiteInfo: what the import dialog asks for and the import uses.
#pragma once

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
