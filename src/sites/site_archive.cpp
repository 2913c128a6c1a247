// A site's archive: one .tar.gz that holds, in this order,
//   "database.sql"  the dump of the site's database,
//   "site.ini"      the site's record at the export,
//   "site/..."      its site folder.
// The dump comes first so that it is compressed while the dump program runs:
// the archive is written as gzip members one after the other (the header of
// "database.sql", the dump as the dump program wrote it, then the rest), which
// every gzip reader takes as one stream.
#include "sites/site_mgr.h"

#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "platform/files.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tarstrm.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include <memory>

namespace {

// ImportSiteArchive requires this to be the first entry and treats any other name there as damage,
// so the writing order in ExportSite is part of the format.
const char* const DUMP_ENTRY = "database.sql";
const char* const RECORD_ENTRY = "site.ini";
// The closing slash matters: the export appends names directly to it, and the import strips it as
// a prefix, so "site.ini" does not count as part of the folder.
const char* const SITE_PREFIX = "site/";
const char* const DATE_KEY = "exported";

wxString Join(const wxString& first, const wxString& second)
{
    return first + wxFILE_SEP_PATH + second;
}

// A failure while the archive is written: the reason for the user.
struct WriteFailure {
    // ExportSite puts this on the second line of its exception, below the name of the archive.
    wxString reason;
};

// Throws WriteFailure and not a CCException, so a caller must catch it and turn it into an error
// the user sees, as ExportSite and ExtractFile do. The reason is built before the call even when
// the check passes.
void Check(bool ok, const wxString& reason)
{
    if (!ok)
        throw WriteFailure{reason};
}

// `bytes` as one gzip member of its own.
void WriteMember(wxOutputStream& out, const void* bytes, size_t size)
{
    // The stream is given by reference and so is not owned: closing the gzip stream ends this
    // member but leaves `out` open for the next one.
    wxZlibOutputStream gzip(out, wxZ_DEFAULT_COMPRESSION, wxZLIB_GZIP);
    gzip.Write(bytes, size);
    // Close writes the compressed data still held back and the gzip trailer, so a full disk may
    // show only there; the write count alone is not enough.
    Check(gzip.LastWrite() == size && gzip.Close(), "The disk refused the archive; is it full?");
}

// Collects what is written; it cannot seek, so that a tar stream writes each
// header whole at once instead of fixing it up later.
class BytesOutputStream : public wxOutputStream {
public:
    std::string bytes;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        bytes.append(static_cast<const char*>(buffer), size);
        return size;
    }
};

// The 512-byte tar header of a file entry of `size` bytes.
std::string TarHeader(const wxString& name, wxFileOffset size)
{
    // The tar stream lives in an inner scope so that it is finished before the bytes are taken. In
    // the ustar form no extended header comes before the entry, so the first 512 bytes are the
    // header itself.
    BytesOutputStream out;
    {
        wxTarOutputStream tar(out, wxTAR_USTAR);
        // PutNextEntry takes ownership of the entry, here and in the other places that make one
        // with new.
        auto* entry = new wxTarEntry(name, wxDateTime::Now(), size);
        entry->SetMode(0644);
        tar.PutNextEntry(entry);
        // Closing pads the missing data: only the header is kept.
    }
    return out.bytes.substr(0, 512);
}

// Copies in pieces of up to 64 KiB until a read brings nothing. `what` names the source in the
// message for a read that fails; a short write gives the disk message instead.
void CopyStream(wxInputStream& in, wxOutputStream& out, const wxString& what)
{
    char buffer[1 << 16];
    for (;;) {
        in.Read(buffer, sizeof buffer);
        const size_t n = in.LastRead();
        if (n == 0)
            break;
        out.Write(buffer, n);
        Check(out.LastWrite() == n, "The disk refused the archive; is it full?");
    }
    // A read that brings nothing is either the end or a failure, and only the stream's state tells
    // which. Without this check a source that breaks off would pass as a complete copy.
    Check(in.GetLastError() == wxSTREAM_EOF || in.GetLastError() == wxSTREAM_NO_ERROR,
          wxString::Format("Cannot read - '%s'", what));
}

// The folder `dir` as entries under `name` ("site/files/...").
void AddTree(wxTarOutputStream& tar, const wxString& dir, const wxString& name)
{
    // `name` must end with a slash, because entry names are made by appending to it: "site/files/"
    // and "a.png" give "site/files/a.png". The method calls itself only for real folders; links
    // are stored as links, so a link back to a parent folder cannot make it run forever.
    std::vector<velFiles::FolderEntry> entries;
    Check(velFiles::ListFolder(dir, entries), wxString::Format("Cannot read - '%s'", dir));
    for (const velFiles::FolderEntry& e : entries) {
        const wxString path = Join(dir, e.name);
        const wxString entryName = name + e.name;
        wxDateTime modified;
        {
            wxLogNull quiet;
            modified = wxFileName(path).GetModificationTime();
        }
        // The time may be unreadable, for instance for a link whose target is gone; the entry then
        // gets the current time instead of failing the export.
        if (!modified.IsValid())
            modified = wxDateTime::Now();
        // A negative mode means it could not be read, and a usual default takes its place. The
        // mask 0777 keeps only the permission bits.
        const int mode = velFiles::GetFileMode(path);
        switch (e.kind) {
        case velFiles::EntryKind::Folder: {
            auto* entry = new wxTarEntry(entryName + "/", modified);
            entry->SetIsDir(true);
            entry->SetMode(mode >= 0 ? mode & 0777 : 0755);
            // The folder's own entry goes in before its content, so that unpacking in order meets
            // the folder first.
            Check(tar.PutNextEntry(entry), "The disk refused the archive; is it full?");
            AddTree(tar, path, entryName + "/");
            break;
        }
        case velFiles::EntryKind::File: {
            wxFileInputStream in(path);
            Check(in.IsOk(), wxString::Format("Cannot read - '%s'", path));
            // The length has to be known here: the header goes out ahead of the data, and the gzip
            // stream below cannot go back to correct it.
            auto* entry = new wxTarEntry(entryName, modified, in.GetLength());
            entry->SetMode(mode >= 0 ? mode & 0777 : 0644);
            Check(tar.PutNextEntry(entry), "The disk refused the archive; is it full?");
            CopyStream(in, tar, path);
            break;
        }
        case velFiles::EntryKind::Link: {
            wxString target;
            Check(velFiles::ReadLink(path, target), wxString::Format("Cannot read - '%s'", path));
            // A link entry carries no data, hence the size 0; its target stands in the header.
            auto* entry = new wxTarEntry(entryName, modified, 0);
            entry->SetTypeFlag(wxTAR_SYMTYPE);
            entry->SetLinkName(target);
            Check(tar.PutNextEntry(entry), "The disk refused the archive; is it full?");
            break;
        }
        case velFiles::EntryKind::Other:
            break; // sockets and pipes are no content
        }
    }
}

// The archive read as one stream of entries.
class ArchiveReader {
public:
    explicit ArchiveReader(const wxString& path) : m_path(path)
    {
        {
            // The log is silenced because the exception below reports the failure.
            wxLogNull quiet;
            if (wxFileName::FileExists(path))
                m_file = new wxFileInputStream(path);
        }
        if (!m_file || !m_file->IsOk()) {
            // The destructor does not run when a constructor raises, and no other member owns the
            // file yet, so it is deleted by hand.
            delete m_file;
            CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                     wxString::Format("Cannot read - '%s'", path));
        }
        // From here the gzip stream owns the file, and `m_file` stays only as a way to ask for
        // position and length.
        m_gzip.reset(velSiteDump::NewGzipInputStream(m_file));
        m_tar.reset(new wxTarInputStream(*m_gzip));
    }
    // The next entry, or null at the end; a damaged archive raises.
    wxTarEntry* Next()
    {
        // Replaces the entry handed out before, so a pointer from an earlier call is dead after
        // the next one. Callers must not delete it. Data of the previous entry that was not read
        // is skipped.
        m_entry.reset(m_tar->GetNextEntry());
        // No entry is normal only at the end of the archive; with any other stream state the
        // archive broke off or could not be decoded.
        if (!m_entry && m_tar->GetLastError() != wxSTREAM_EOF)
            Damaged();
        return m_entry.get();
    }
    // Reads the data of the entry that Next returned last and ends where that entry ends.
    wxTarInputStream& Stream() { return *m_tar; }
    // Counts compressed bytes taken from the file, not unpacked ones, so that it can be compared
    // with Size() for the progress.
    long long BytesRead() const { return static_cast<long long>(m_file->TellI()); }
    long long Size() const { return static_cast<long long>(m_file->GetLength()); }
    [[noreturn]] void Damaged() const
    {
        CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                 wxString::Format("Cannot read - '%s'\nThe archive is damaged or is no site archive of "
                                  "velora-site export.",
                                  m_path));
    }

private:
    wxString m_path;
    wxFileInputStream* m_file = nullptr; // owned by m_gzip
    std::unique_ptr<wxInputStream> m_gzip;
    // Must stay declared after `m_gzip`: it reads from that stream by reference, and members are
    // destroyed in reverse order, so it goes first.
    std::unique_ptr<wxTarInputStream> m_tar;
    std::unique_ptr<wxTarEntry> m_entry;
};

// The part of an entry name below "site/", made safe: no absolute path, no
// "." or ".." and no empty step. Empty when the name is not below "site/".
wxString SiteRelativeName(const wxString& name, bool& unsafe)
{
    // The name is returned even when the flag is set, so the caller must look at the flag before
    // using it. "site/files/a.png" gives "files/a.png", "site.ini" gives an empty name, and
    // "site/../x" gives "../x" with the flag set.
    unsafe = false;
    wxString rest;
    if (!name.StartsWith(SITE_PREFIX, &rest))
        return wxString();
    // Folder entries end with a slash; left in place, it would make an empty last step and have
    // the folder refused.
    while (rest.EndsWith("/"))
        rest.RemoveLast();
    if (rest.empty())
        return wxString();
    // The '\0' turns off the escape character of wxSplit, so a backslash in a name does not hide
    // the slash after it. An empty step also catches "site//etc", whose rest "/etc" would be an
    // absolute path.
    for (const wxString& step : wxSplit(rest, '/', '\0')) {
        if (step.empty() || step == "." || step == "..")
            unsafe = true;
    }
    return rest;
}

// The current entry's bytes into a new file `path` (its folder made first).
bool ExtractFile(ArchiveReader& archive, const wxString& path, int mode)
{
    // The folder is made here too because an archive may list a file without an entry for its
    // folder.
    const wxString parent = wxFileName(path).GetPath();
    if (!wxFileName::DirExists(parent) && !wxFileName::Mkdir(parent, 0755, wxPATH_MKDIR_FULL))
        return false;
    wxFileOutputStream out(path);
    if (!out.IsOk())
        return false;
    try {
        CopyStream(archive.Stream(), out, path);
    } catch (const WriteFailure&) {
        archive.Damaged();
    }
    // The mode is set after the file is written and closed, so a read-only mode cannot get in the
    // way of the writing. A failed Close counts as a failed extraction.
    return out.Close() && velFiles::SetFileMode(path, mode);
}

// The entries under "site/" of the archive, unpacked into `folder`. An
// entry or link that would land outside it raises before it is written.
void ExtractSiteFolder(const wxString& archivePath, const wxString& folder)
{
    // Reads the archive from its start with a reader of its own. Entries unpacked before a refused
    // one stay in `folder`; the caller has to remove it.
    ArchiveReader archive(archivePath);
    while (wxTarEntry* entry = archive.Next()) {
        bool unsafe = false;
        const wxString name = SiteRelativeName(entry->GetName(wxPATH_UNIX), unsafe);
        if (unsafe)
            CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                     wxString::Format("The archive holds an entry outside the site folder - '%s'\nNothing "
                                      "was imported.",
                                      entry->GetName(wxPATH_UNIX)));
        // Skips the dump, the record and the entry "site/" itself, since `folder` already stands
        // for the latter.
        if (name.empty())
            continue;
        const wxString path = Join(folder, name);
        bool ok = true;
        if (entry->IsDir()) {
            // The folder may exist already, made by ExtractFile for a file listed earlier, and
            // that is no error.
            ok = wxFileName::DirExists(path) || velFiles::MakeFolder(path, 0755);
        } else if (entry->GetTypeFlag() == wxTAR_SYMTYPE) {
            const wxString target = entry->GetLinkName();
            bool outside = target.StartsWith("/");
            // Any ".." step is refused without working out where it leads, so "a/../b" is turned
            // down although it would stay inside.
            for (const wxString& step : wxSplit(target, '/', '\0'))
                outside = outside || step == "..";
            if (outside)
                CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                         wxString::Format("The archive holds a link that points outside the site folder - "
                                          "'%s'\nNothing was imported.",
                                          entry->GetName(wxPATH_UNIX)));
            ok = velFiles::MakeLink(target, path);
        } else if (entry->GetTypeFlag() == wxTAR_REGTYPE || entry->GetTypeFlag() == 0) {
            // Old tar files mark a regular file with a zero type flag. Entries of other types,
            // such as devices, match no branch and are passed over without an error.
            ok = ExtractFile(archive, path, entry->GetMode() & 0777);
        }
        if (!ok)
            CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                     wxString::Format("Cannot write - '%s'", path));
    }
}

} // namespace

// Writes the dump to a temporary file first, because the tar header in front of it needs its
// unpacked length, then joins header, dump and the remaining entries in a second temporary file
// and renames that to the archive's name. The checks before the try block raise their own
// messages, as nothing has been written by then.
void velSiteManager::ExportSite(const wxString& host, const wxString& archivePath,
                                const velSiteDump::Progress& progress)
{
    velSiteInfo si;
    GetSiteByHost(host, &si);
    const wxString siteDir = Join(GetSitesDir(si), si.drupalSiteDir);
    if (!wxFileName::DirExists(siteDir))
        CC_THROW(CCSiteMgrException, "velSiteManager::ExportSite",
                 wxString::Format("Site folder not found - '%s'", siteDir));
    wxLogMessage("%s", wxString::Format("Export site %s to %s", host, archivePath));

    // Only used for the progress of the dump; it stays 0 when the query gives no row.
    int tables = 0;
    {
        velDbConnectionScope scope(*this);
        if (!DatabaseExists(si.dbName))
            CC_THROW(CCSiteMgrException, "velSiteManager::ExportSite",
                     wxString::Format("Database not found - '%s'", si.dbName));
        wxString count;
        if (m_db.FetchOne("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='" +
                              m_db.Escape(si.dbName) + "'",
                          &count))
            tables = wxAtoi(count);
    }

    // An archive already at `archivePath` stays untouched until the new one is complete. Both
    // temporary files lie in the same folder: "shop.tar.gz" gives "shop.tar.gz.part" and
    // "shop.tar.gz.part-database.gz".
    const wxString part = archivePath + ".part";
    const wxString dump = archivePath + ".part-database.gz";
    // Runs after success as well: the ".part" file has its final name by then, so only the dump is
    // left to remove.
    const auto clean = [&] {
        wxLogNull quiet;
        for (const wxString& file : {part, dump}) {
            if (wxFileName::FileExists(file))
                wxRemoveFile(file);
        }
    };
    // The dump takes the first nine tenths of the progress: 55 becomes 49 and 100 becomes 90. The
    // 100 is reported only once the archive has its name.
    const auto scaled = [&](int percent) {
        if (progress)
            progress(percent * 9 / 10);
    };
    try {
        // Returns the length of the SQL text before compression, which the header and the padding
        // below are computed from.
        const long long sqlBytes = velSiteDump::WriteDump(m_dumpProgram, GetAdminConnection(), si.dbName, dump,
                                                          tables, progress ? velSiteDump::Progress(scaled)
                                                                           : velSiteDump::Progress());
        std::unique_ptr<wxFileOutputStream> out;
        {
            wxLogNull quiet;
            out.reset(new wxFileOutputStream(part));
        }
        Check(out->IsOk(), wxString::Format("The folder '%s' cannot be written.", wxFileName(archivePath).GetPath()));
        const std::string header = TarHeader(DUMP_ENTRY, sqlBytes);
        WriteMember(*out, header.data(), header.size());
        {
            wxFileInputStream in(dump);
            Check(in.IsOk(), wxString::Format("Cannot read - '%s'", dump));
            // The dump is compressed already, so its bytes go in unchanged as gzip data of their
            // own.
            CopyStream(in, *out, dump);
        }
        {
            wxZlibOutputStream gzip(*out, wxZ_DEFAULT_COMPRESSION, wxZLIB_GZIP);
            // Tar data fills whole blocks of 512 bytes, and the next header must start on such a
            // border. A dump of 1300 bytes leaves 276 in its last block and gets 236 zero bytes;
            // one of 1024 gets none, thanks to the outer remainder.
            const std::string padding((512 - sqlBytes % 512) % 512, '\0');
            gzip.Write(padding.data(), padding.size());
            wxTarOutputStream tar(gzip, wxTAR_USTAR);
            const std::string record = velSiteTrash::RecordText(si, DATE_KEY, wxDateTime::Now());
            auto* entry = new wxTarEntry(RECORD_ENTRY, wxDateTime::Now(), record.size());
            entry->SetMode(0644);
            Check(tar.PutNextEntry(entry), "The disk refused the archive; is it full?");
            tar.Write(record.data(), record.size());
            auto* folder = new wxTarEntry(SITE_PREFIX, wxDateTime::Now());
            folder->SetIsDir(true);
            folder->SetMode(0755);
            Check(tar.PutNextEntry(folder), "The disk refused the archive; is it full?");
            AddTree(tar, siteDir, SITE_PREFIX);
            // The order counts: closing the tar stream writes its end blocks into the gzip stream,
            // which can only then finish its member.
            Check(tar.Close() && gzip.Close(), "The disk refused the archive; is it full?");
        }
        Check(out->Close(), "The disk refused the archive; is it full?");
        bool renamed;
        {
            wxLogNull quiet;
            // Comes after Close, so the archive's name never stands for a file still being
            // written; `true` lets it replace an existing archive.
            renamed = wxRenameFile(part, archivePath, true);
        }
        Check(renamed, wxString::Format("'%s' cannot be renamed to '%s'.", part, archivePath));
    } catch (const WriteFailure& failure) {
        // The streams were declared inside the try block, so they are already closed when the
        // files are removed.
        clean();
        CC_THROW(CCSiteMgrException, "velSiteManager::ExportSite",
                 wxString::Format("Cannot write the archive - '%s'\n%s", archivePath, failure.reason));
    } catch (const CCException& e) {
        clean();
        CC_THROW(CCSiteMgrException, "velSiteManager::ExportSite",
                 wxString::Format("Cannot write the archive - '%s'\n%s", archivePath, e.GetMessage()));
    }
    clean();
    if (progress)
        progress(100);
}

// Goes through the entries in order until it meets the record, so the whole dump in front of it is
// decompressed on the way. An archive without a record counts as damaged, and so does a record
// that cannot be read.
velSiteInfo velSiteManager::ReadArchiveRecord(const wxString& archivePath)
{
    ArchiveReader archive(archivePath);
    while (wxTarEntry* entry = archive.Next()) {
        if (entry->GetName(wxPATH_UNIX) != RECORD_ENTRY)
            continue;
        velSiteInfo si;
        wxDateTime when;
        if (!velSiteTrash::ReadRecord(archive.Stream(), DATE_KEY, si, when))
            archive.Damaged();
        return si;
    }
    archive.Damaged();
}

void velSiteManager::ImportSiteArchive(const wxString& archivePath, const velImportSiteInfo& request,
                                       const velSiteDump::Progress& progress)
{
    wxLogMessage("%s", wxString::Format("Import site %s from the archive %s", request.host, archivePath));
    // The values read are dropped: what the new site is called and where it goes comes from
    // `request`.
    ReadArchiveRecord(archivePath); // an archive of another kind changes nothing
    // The host also names the folder the archive is unpacked into.
    CheckSiteRules(velImportedSiteRecord(request), wxS("velSiteManager::ImportSiteArchive"));
    if (HasSite(request.host))
        CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                 wxString::Format("Site already exists: '%s'", request.host));

    // The archive's folder is unpacked beside the other sites first, where
    // ImportSite takes it from as from an imported codebase's site folder.
    const wxString staging = Join(m_sitesDir, ".velora-import-" + request.host);
    wxString ignored;
    // Something may be left there from an import that was broken off; its files must not mix with
    // those of this archive.
    if (wxFileName::Exists(staging))
        velFiles::RemoveTree(staging, ignored);
    // Its destructor removes the staging folder however the method ends, also when unpacking or a
    // later step raises.
    struct Cleanup {
        wxString path;
        ~Cleanup()
        {
            wxString error;
            if (wxFileName::Exists(path))
                velFiles::RemoveTree(path, error);
        }
    } cleanup{staging};
    {
        wxLogNull quiet;
        if (!velFiles::MakeFolder(staging, 0755))
            CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                     wxString::Format("Cannot create '%s'", staging));
    }
    // Done before ImportSite, so an archive refused here has not yet led to a registered site.
    ExtractSiteFolder(archivePath, staging);

    velImportSiteInfo info = request;
    // These three fields replace whatever the request held: the site goes into the default
    // codebase, and `siteDir` is the bare name of the staging folder, for example
    // ".velora-import-shop.test".
    info.codebasePath = m_defaultCodebaseDir;
    info.siteDir = wxFileName(staging).GetFullName();
    info.dbMode = velIMPORT_DB_DUMP;
    // From here on the site exists: a failure takes back all that made it.
    velSiteJournal journal;
    ImportSite(info, &journal);
    velRunUndoable(journal, wxS("velSiteManager::ImportSiteArchive"), [&] {
        const wxString siteDir = Join(m_sitesDir, info.host);
        if (!CCUtil::CopyFolder(staging, siteDir))
            CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteArchive",
                     wxString::Format("Cannot copy\n%s\nto\n%s", staging, siteDir));
        // Follows the copy so that it works on the settings as they stand with the archive's files
        // in place.
        UpdateSiteSettingsFile(info.host);

        // Opened anew because the archive can only be read forwards and the dump is its first
        // entry. The SQL goes from here straight to the client, without a temporary file.
        ArchiveReader archive(archivePath);
        wxTarEntry* entry = archive.Next();
        if (!entry || entry->GetName(wxPATH_UNIX) != DUMP_ENTRY)
            archive.Damaged();
        // The callback below uses this pointer only while the load runs, and `archive` outlives
        // that call.
        ArchiveReader* reader = &archive;
        velSiteDump::LoadDump(m_clientProgram, GetAdminConnection(), info.dbName, archive.Stream(),
                              [reader] { return reader->BytesRead(); }, archive.Size(),
                              wxString::Format("Cannot read - '%s'\nThe archive is damaged or incomplete.",
                                               archivePath),
                              progress);
        // Comes last so that it covers all the files put there by the steps before.
        FixSitePermissions(siteDir);
    });
}

void velSiteManager::ImportSiteWithDump(const velImportSiteInfo& info, const velSiteDump::Progress& progress)
{
    wxLogMessage("%s",
                 wxString::Format("Importing site. codebase: '%s' db:'%s' dump:'%s' host:'%s' urlpath:'%s' ",
                                  info.codebasePath, info.dbName, info.dbDumpPath, info.host, info.urlPath));
    // The dump is opened before anything changes: a file that cannot be
    // read leaves no half-imported site behind.
    delete velSiteDump::OpenDumpStream(info.dbDumpPath);
    velSiteJournal journal;
    // Called outside velRunUndoable but with the same journal, so the steps below can take back
    // what it recorded.
    ImportSite(info, &journal);
    const wxString sitesDir = Join(info.codebasePath, "sites");
    velRunUndoable(journal, wxS("velSiteManager::ImportSiteWithDump"), [&] {
        velSiteDump::LoadDumpFile(m_clientProgram, GetAdminConnection(), info.dbName, info.dbDumpPath, progress);
        // Only the "files" folder is copied, from the folder of the old site to the one named
        // after the new host.
        const wxString from = Join(Join(sitesDir, info.siteDir), "files");
        const wxString to = Join(Join(sitesDir, info.host), "files");
        // A codebase without a "files" folder is no error: an existing destination is kept as it
        // is, and a missing one is created empty.
        const bool copied = wxFileName::DirExists(from) ? CCUtil::CopyFolder(from, to)
                                                        : wxFileName::DirExists(to) || velFiles::MakeFolder(to, 0777);
        if (!copied)
            CC_THROW(CCSiteMgrException, "velSiteManager::ImportSiteWithDump",
                     wxString::Format("Cannot copy\n%s\nto\n%s", from, to));
        FixSitePermissions(Join(sitesDir, info.host));
    });
}
