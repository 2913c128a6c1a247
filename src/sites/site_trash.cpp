// The trash's folders and records, and the site manager's delete into it and
// restore from it.
#include "sites/site_trash.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/files.h"
#include "sites/site_mgr.h"

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/wfstream.h>

#include <algorithm>

// Entries already in the trash are found by these names. With another RECORD_FILE List would skip
// them; with another DUMP_FILE or SITE_FOLDER RestoreSite would take them for entries without a
// database dump or without a folder.
const wxChar* const velSiteTrash::RECORD_FILE = wxS("site.ini");
const wxChar* const velSiteTrash::DUMP_FILE = wxS("database.sql.gz");
const wxChar* const velSiteTrash::SITE_FOLDER = wxS("site");

namespace {

const char* const DATE_KEY = "deleted";

wxString Join(const wxString& first, const wxString& second)
{
    return first + wxFILE_SEP_PATH + second;
}

bool ReadRecordFile(const wxString& path, velSiteInfo& site, wxDateTime& when)
{
    wxLogNull quiet; // an unreadable record is an entry that is not listed
    if (!wxFileName::FileExists(path))
        return false;
    wxFileInputStream in(path);
    return in.IsOk() && velSiteTrash::ReadRecord(in, DATE_KEY, site, when);
}

} // namespace

// ---- the folder layout ------------------------------------------------------

std::string velSiteTrash::RecordText(const velSiteInfo& site, const wxString& dateKey, const wxDateTime& when)
{
    // Built on an empty stream, the configuration object has no file of its own behind it, and the
    // Save below is its only output.
    wxStringInputStream empty(wxString{});
    wxFileConfig ini(empty);
    ini.SetExpandEnvVars(false);
    ini.SetPath("/site");
    ini.Write("host", site.host);
    ini.Write("dbName", site.dbName);
    ini.Write("drupalSiteDir", site.drupalSiteDir);
    ini.Write("urlPath", site.urlPath);
    ini.Write("codebasePath", site.codebasePath);
    // Written with a space between date and time, the separator ReadRecord parses with; the two
    // must stay the same. Fractions of a second are not kept.
    ini.Write(dateKey, when.FormatISOCombined(' '));
    wxStringOutputStream out(nullptr, wxConvUTF8);
    ini.Save(out, wxConvUTF8);
    return std::string(out.GetString().utf8_str());
}

// The host and the date decide the answer. Another key that is missing leaves its field as the
// caller passed it, and on false `site` may already be partly filled, so callers must drop it
// then.
bool velSiteTrash::ReadRecord(wxInputStream& in, const wxString& dateKey, velSiteInfo& site, wxDateTime& when)
{
    wxLogNull quiet;
    wxFileConfig ini(in, wxConvUTF8);
    // A path holding something like "$name" has to come back as it was written, not with an
    // environment variable put in its place.
    ini.SetExpandEnvVars(false);
    ini.SetPath("/site");
    if (!ini.Read("host", &site.host) || site.host.empty())
        return false;
    ini.Read("dbName", &site.dbName);
    ini.Read("drupalSiteDir", &site.drupalSiteDir);
    ini.Read("urlPath", &site.urlPath);
    ini.Read("codebasePath", &site.codebasePath);
    wxString date;
    ini.Read(dateKey, &date);
    return when.ParseISOCombined(date, ' ');
}

wxString velSiteTrash::EntryName(const wxString& host, const wxDateTime& when)
{
    return host + "-" + when.Format("%Y%m%d-%H%M%S");
}

// A folder without a readable record is left out. Find, FindNewest and Purge all work from this
// list, so such a folder can be neither restored nor purged through them. A trash folder that does
// not exist gives an empty list, not an error.
std::vector<velTrashEntry> velSiteTrash::List() const
{
    std::vector<velTrashEntry> entries;
    std::vector<velFiles::FolderEntry> folders;
    if (!wxFileName::DirExists(m_dir) || !velFiles::ListFolder(m_dir, folders))
        return entries;
    for (const velFiles::FolderEntry& folder : folders) {
        if (folder.kind != velFiles::EntryKind::Folder)
            continue;
        velTrashEntry entry;
        entry.name = folder.name;
        entry.path = Join(m_dir, folder.name);
        if (ReadRecordFile(Join(entry.path, RECORD_FILE), entry.site, entry.deleted))
            entries.push_back(entry);
    }
    // Newest first, which FindNewest and ChoosePurge rely on. For equal times the name decides,
    // also descending: of two deletes of one host in the same second, the folder ending in "-2"
    // comes before the one without a suffix, as it was made later.
    std::sort(entries.begin(), entries.end(), [](const velTrashEntry& a, const velTrashEntry& b) {
        return a.deleted != b.deleted ? a.deleted > b.deleted : a.name > b.name;
    });
    return entries;
}

// The first match in the sorted list is the newest. The host is compared with regard to case, and
// `entry` is left alone when nothing matches.
bool velSiteTrash::FindNewest(const wxString& host, velTrashEntry& entry) const
{
    for (const velTrashEntry& e : List()) {
        if (e.site.host == host) {
            entry = e;
            return true;
        }
    }
    return false;
}

bool velSiteTrash::Find(const wxString& name, velTrashEntry& entry) const
{
    for (const velTrashEntry& e : List()) {
        if (e.name == name) {
            entry = e;
            return true;
        }
    }
    return false;
}

// Makes the entry's folder with only the record in it; the caller adds the dump and the site's
// folder afterwards. The mode 0700 keeps other users of the system out, since a database dump will
// lie there.
velTrashEntry velSiteTrash::Create(const velSiteInfo& site, const wxDateTime& when) const
{
    wxLogNull quiet; // the exceptions say it
    if (!wxFileName::DirExists(m_dir) && !velFiles::MakeFolder(m_dir, 0700))
        CC_THROW(CCSiteMgrException, "velSiteTrash::Create", wxString::Format("Cannot create '%s'", m_dir));
    velTrashEntry entry;
    entry.site = site;
    entry.deleted = when;
    entry.name = EntryName(site.host, when);
    entry.path = Join(m_dir, entry.name);
    // Two deletes of one host within a second get folders of their own.
    for (int n = 2; wxFileName::Exists(entry.path); ++n) {
        // Built from the plain name each time, so a third delete within the second ends in "-3"
        // and not in "-2-3".
        entry.name = EntryName(site.host, when) + wxString::Format("-%d", n);
        entry.path = Join(m_dir, entry.name);
    }
    if (!velFiles::MakeFolder(entry.path, 0700))
        CC_THROW(CCSiteMgrException, "velSiteTrash::Create",
                 wxString::Format("Cannot create '%s'", entry.path));
    const std::string text = RecordText(site, DATE_KEY, when);
    velFiles::FileError error;
    if (!velFiles::ReplaceFileContents(Join(entry.path, RECORD_FILE), text.data(), text.size(), error)) {
        // A folder without its record would never be listed, so it is taken away again. The result
        // of that goes into `ignored`, and the exception tells of the write that failed.
        wxString ignored;
        velFiles::RemoveTree(entry.path, ignored);
        CC_THROW(CCSiteMgrException, "velSiteTrash::Create",
                 wxString::Format("Cannot write - '%s'\n%s", Join(entry.path, RECORD_FILE), error.Text()));
    }
    return entry;
}

void velSiteTrash::Remove(const velTrashEntry& entry) const
{
    wxString error;
    if (!velFiles::RemoveTree(entry.path, error))
        CC_THROW(CCSiteMgrException, "velSiteTrash::Remove",
                 wxString::Format("Cannot delete - '%s'\n%s", entry.path, error));
}

// An entry is chosen only if it is both beyond the first KEEP_COUNT and older than KEEP_DAYS. With
// KEEP_COUNT + 3 entries only the last three are looked at, and those of them that are recent
// still stay. The list must be sorted newest first, or the count would protect the wrong entries;
// the answer holds positions in that list.
std::vector<size_t> velSiteTrash::ChoosePurge(const std::vector<velTrashEntry>& newestFirst,
                                              const wxDateTime& now)
{
    const wxDateTime oldestKept = now - wxDateSpan::Days(KEEP_DAYS);
    std::vector<size_t> purge;
    for (size_t i = KEEP_COUNT; i < newestFirst.size(); ++i) {
        if (newestFirst[i].deleted < oldestKept)
            purge.push_back(i);
    }
    return purge;
}

int velSiteTrash::Purge(const wxDateTime& now) const
{
    const std::vector<velTrashEntry> entries = List();
    int removed = 0;
    // The positions belong to `entries`, so the list is read once and not again between removals.
    // An entry that cannot be removed is logged and the others still get their turn.
    for (size_t i : ChoosePurge(entries, now)) {
        wxString error;
        if (velFiles::RemoveTree(entries[i].path, error)) {
            wxLogMessage("%s", wxString::Format("Trash: purged '%s'", entries[i].name));
            ++removed;
        } else {
            wxLogWarning("%s", wxString::Format("Trash: cannot purge '%s': %s", entries[i].path, error));
        }
    }
    return removed;
}

// ---- the site manager's delete and restore ------------------------------------------

namespace {

velCfgBlockDynamic& Dynamic()
{
    return velConfig::Inst()->GetDynamic();
}

// Moves a folder; across file systems by copy and delete.
bool MoveFolder(const wxString& from, const wxString& to)
{
    wxLogNull quiet; // the callers say it
    // The false keeps the rename from replacing something that already stands at `to`.
    if (wxRenameFile(from, to, false))
        return true;
    // The source is not touched until the copy is complete, so a copy that fails costs only the
    // partial target, which is removed here.
    if (!CCUtil::CopyFolder(from, to)) {
        wxString ignored;
        velFiles::RemoveTree(to, ignored);
        return false;
    }
    return CCUtil::DeleteFolder(from);
}

} // namespace

// With an empty trashDir both DeleteSiteToTrash and RestoreSite refuse to work.
void velSiteManager::SetTrash(const wxString& trashDir, const wxString& dumpProgram,
                              const wxString& clientProgram)
{
    m_trashDir = trashDir;
    m_dumpProgram = dumpProgram;
    m_clientProgram = clientProgram;
}

// The port is read from the configuration at each call, so a port changed meanwhile is used by the
// next dump or load.
velSiteDump::Connection velSiteManager::GetAdminConnection() const
{
    velSiteDump::Connection server;
    server.port = Dynamic().services.mysqlPort;
    server.user = m_adminUser;
    server.password = m_adminPassword;
    return server;
}

// Works from what can be undone to what cannot: checks, a new trash entry, the database dump, the
// move of the folder, and only then DeleteSite, which takes the site out of the stack. A failure
// before that last step reaches the user through giveUp.
velTrashEntry velSiteManager::DeleteSiteToTrash(const wxString& host, const velSiteDump::Progress& progress)
{
    if (host == velDEFAULT_SITE_HOST)
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite", "Cannot delete default site");
    if (!HasSite(host))
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite",
                 wxString::Format("Trying to delete unknown host - '%s'", host));
    if (m_trashDir.empty())
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite", "This stack has no trash folder");
    velSiteInfo si;
    GetSiteByHost(host, &si);
    wxLogMessage("%s", wxString::Format("Delete site into the trash: host:%s db:%s", host, si.dbName));
    // Everything the delete changes must be writable before anything moves.
    CheckHostFileWritable();
    CheckApacheVHostsCfgWritable();

    const wxString notDeleted = "\nThe site was not deleted: nothing has been changed.";
    velDbConnectionScope scope(*this);
    // Stays 0 when there is no database; otherwise the count goes to WriteDump together with the
    // progress callback.
    int tables = 0;
    bool hasDb = false;
    try {
        hasDb = DatabaseExists(si.dbName);
        wxString count;
        if (hasDb && m_db.FetchOne("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='" +
                                       m_db.Escape(si.dbName) + "'",
                                   &count))
            tables = wxAtoi(count);
    } catch (const CCDBException& e) {
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite",
                 e.GetMessage() + notDeleted + " Start MariaDB and delete it again.");
    }

    const velSiteTrash trash(m_trashDir);
    const velTrashEntry entry = trash.Create(si, wxDateTime::Now());
    // Removes the entry with everything in it and then throws, so no line after a call to it runs.
    // An entry that cannot be removed does not hide the message the user needs.
    const auto giveUp = [&](const wxString& message) {
        try {
            trash.Remove(entry);
        } catch (const CCException&) {
            // Logged; the purge takes it later.
        }
        CC_THROW(CCSiteMgrException, "velSiteManager::DeleteSite", message + notDeleted);
    };
    // A site whose database was dropped by hand is kept without one.
    if (hasDb) {
        // The dump comes before the folder is moved, so when it fails the site's folder is still
        // in its place.
        try {
            velSiteDump::WriteDump(m_dumpProgram, GetAdminConnection(), si.dbName,
                                   Join(entry.path, velSiteTrash::DUMP_FILE), tables, progress);
        } catch (const CCException& e) {
            giveUp(e.GetMessage());
        }
    }
    const wxString siteDir = GetSiteDir(si);
    const wxString kept = Join(entry.path, velSiteTrash::SITE_FOLDER);
    // Remembered before the move, because the handler below must tell a site that never had a
    // folder from one whose folder now lies in the trash.
    const bool hasFolder = wxFileName::DirExists(siteDir);
    if (hasFolder && !MoveFolder(siteDir, kept))
        giveUp(wxString::Format("Cannot move '%s' into the trash '%s'", siteDir, kept));

    try {
        DeleteSite(host);
    } catch (const CCException& e) {
        // The site is still listed: give it its folder back.
        if (HasSite(host) && hasFolder && !wxFileName::DirExists(siteDir) && MoveFolder(kept, siteDir))
            giveUp(e.GetMessage());
        // Reached when the site is no longer listed, had no folder, or could not get its folder
        // back. The entry then stays in the trash, as it may hold the only copy of the site's
        // files.
        throw;
    }
    // Runs only after a successful delete. The entry just made carries the present time, so it is
    // too young to be chosen.
    trash.Purge(wxDateTime::Now());
    return entry;
}

// Checks everything that could stand in the way first, then does the restore as one undoable run,
// and removes the trash entry only once that run has succeeded. The site returns under the host,
// database name and paths in its record.
velSiteInfo velSiteManager::RestoreSite(const wxString& entryName, const velSiteDump::Progress& progress)
{
    const velSiteTrash trash(m_trashDir);
    velTrashEntry entry;
    if (m_trashDir.empty() || !trash.Find(entryName, entry))
        CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                 wxString::Format("No deleted site '%s' in the trash", entryName));
    velSiteInfo si = entry.site;
    wxLogMessage("%s", wxString::Format("Restore site from the trash: %s", entry.name));
    if (si.host == velDEFAULT_SITE_HOST)
        CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                 wxString::Format("'%s' site name is reserved", velDEFAULT_SITE_HOST));
    if (HasSite(si.host))
        CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                 wxString::Format("Site already exists: '%s'", si.host) +
                     "\nDelete or rename that site first, then restore this one.");
    CheckHostFileWritable();
    CheckApacheVHostsCfgWritable();
    const wxString siteDir = GetSiteDir(si);
    const wxString kept = Join(entry.path, velSiteTrash::SITE_FOLDER);
    // Exists also finds a plain file of that name. The kept folder must not be mixed with
    // something that has taken its place since the delete.
    if (wxFileName::Exists(siteDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                 wxString::Format("Folder already exists - '%s'", siteDir));
    if (!wxFileName::DirExists(GetSitesDir(si)))
        CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                 wxString::Format("Sites directory not found - '%s'", GetSitesDir(si)));

    velDbConnectionScope scope(*this);
    if (DatabaseExists(si.dbName))
        CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                 wxString::Format("Database already exists - '%s'", si.dbName));

    // Nothing is half restored: a failure takes back what was done, and
    // the entry stays in the trash.
    velSiteJournal journal;
    velRunUndoable(
        journal, wxS("velSiteManager::RestoreSite"),
        [&] {
            // The database is created even when the entry has no dump; such a site comes back with
            // an empty one. The load records no undo of its own, as it only fills the database
            // made here.
            CreateDatabase(si.dbName, &journal);
            const wxString dump = Join(entry.path, velSiteTrash::DUMP_FILE);
            if (wxFileName::FileExists(dump))
                velSiteDump::LoadDumpFile(m_clientProgram, GetAdminConnection(), si.dbName, dump, progress);
            if (wxFileName::DirExists(kept)) {
                if (!MoveFolder(kept, siteDir))
                    CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                             wxString::Format("Cannot move '%s' back to '%s'", kept, siteDir));
                // Recorded only after the move has succeeded, so the undo does not try to move
                // back a folder that never left the trash.
                journal.Done("the site folder " + siteDir + " (back in the trash)", [siteDir, kept] {
                    if (!MoveFolder(siteDir, kept))
                        CC_THROW(CCSiteMgrException, "velSiteManager::RestoreSite",
                                 wxString::Format("Cannot move '%s' back into the trash '%s'", siteDir, kept));
                });
            }
            AddEntryToHostsFile(si.host, &journal);
            // Must come before the next two steps: UpdateSiteSettingsFile looks the site up by its
            // host, and WriteApacheVHostsCfg writes the virtual hosts from the configured list of
            // sites.
            SaveSiteRecord(si, &journal);
            // The settings that come back from the trash may name an old port or database
            // password; this writes the managed section again with the present ones.
            UpdateSiteSettingsFile(si.host, &journal);
            // Throws when Apache refuses the new file, which makes the whole restore fail and the
            // steps before it be taken back.
            WriteApacheVHostsCfg(&journal);
        },
        "\nThe site was not restored; it stays in the trash.");
    try {
        trash.Remove(entry);
    } catch (const CCException&) {
        // The site is back; the leftover entry is only a stale copy, and
        // its folder no longer holds the site.
        wxLogWarning("%s", wxString::Format("Trash: '%s' stays after its restore", entry.path));
    }
    return si;
}
