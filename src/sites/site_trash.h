// The stack's trash: what a site's delete keeps so that the delete can be
// undone. One folder per deleted site, trash/HOST-DATE/, holding
//   "site.ini"         the site's record and when it was deleted,
//   "database.sql.gz"  the dump of its database,
//   "site/"            its site folder, moved there whole.
// The site manager fills it (DeleteSiteToTrash) and empties it again
// (RestoreSite, and the purge after each delete); this class only knows the
// folder layout, the records and which entries the purge removes.
//
// Threads: any thread, one operation on a trash folder at a time. Errors:
// CCSiteMgrException with a message for the user.
#pragma once

#include "cfg/site_info.h"

#include <wx/datetime.h>
#include <wx/stream.h>
#include <wx/string.h>

#include <string>
#include <vector>

struct velTrashEntry {
    wxString name; // the folder's name, HOST-DATE
    wxString path; // the folder
    velSiteInfo site;
    wxDateTime deleted; // local time of the delete
};

class velSiteTrash {
public:
    // The purge keeps the last KEEP_COUNT deleted sites or those deleted
    // within the last KEEP_DAYS days, whichever are more.
    static constexpr int KEEP_COUNT = 10;
    static constexpr int KEEP_DAYS = 30;

    static const wxChar* const RECORD_FILE;   // "site.ini"
    static const wxChar* const DUMP_FILE;     // "database.sql.gz"
    static const wxChar* const SITE_FOLDER;   // "site"

    explicit velSiteTrash(const wxString& dir) : m_dir(dir) {}
    const wxString& GetDir() const { return m_dir; }

    // The entries with a readable record, the newest first. A missing trash
    // folder is an empty trash.
    std::vector<velTrashEntry> List() const;
    // The newest entry of `host`; false when the trash has none.
    bool FindNewest(const wxString& host, velTrashEntry& entry) const;
    // The entry named `name`; false when there is none.
    bool Find(const wxString& name, velTrashEntry& entry) const;

    // Makes the folder of a new entry for `site`, deleted at `when`, and
    // writes its record. Raises when the trash cannot be written.
    velTrashEntry Create(const velSiteInfo& site, const wxDateTime& when) const;
    // Removes an entry's folder with everything in it. Raises on failure.
    void Remove(const velTrashEntry& entry) const;

    // Which of the entries (the newest first, as List gives them) the purge
    // removes at `now`: their indexes.
    static std::vector<size_t> ChoosePurge(const std::vector<velTrashEntry>& newestFirst, const wxDateTime& now);
    // Removes those entries; answers how many. A folder that cannot be removed
    // is logged and left for the next purge.
    int Purge(const wxDateTime& now) const;

    // "HOST-YYYYMMDD-HHMMSS", the name of an entry.
    static wxString EntryName(const wxString& host, const wxDateTime& when);

    // A site's record as the trash and a site's archive keep it: an INI text
    // with the five fields and the date under `dateKey` ("deleted",
    // "exported"). Reading answers false for a text without a host or date.
    static std::string RecordText(const velSiteInfo& site, const wxString& dateKey, const wxDateTime& when);
    static bool ReadRecord(wxInputStream& in, const wxString& dateKey, velSiteInfo& site, wxDateTime& when);

private:
    wxString m_dir;
};
