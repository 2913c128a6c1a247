// File-system primitives the utilities need beyond what wxWidgets offers:
// permission bits, a durable whole-file replace, and tree walking that never
// follows symbolic links. Paths are wxStrings in the file-name encoding.
// Every function may be called from any thread.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velFiles {

// The permission bits (07777) of `path`, following links; -1 when it cannot be read.
int GetFileMode(const wxString& path);
bool SetFileMode(const wxString& path, int mode);

// Why a file operation failed: the step ("rename") and the system's reason
// in its own words ("No space left on device").
struct FileError {
    wxString step;
    wxString reason;
    wxString Text() const { return step + ": " + reason; }
};

// Replaces the content of `path` with `size` bytes so that the file is either
// entirely old or entirely new: the bytes go to a temporary file in the same
// folder, are flushed to disk and renamed over the target. A new file gets the
// usual mode (0666 less the umask); an existing one keeps its mode and, where
// allowed, its owner. A read-only folder that belongs to the caller is made
// writable for the replace and gets its mode back afterwards.
// When the target cannot be renamed over (a bind-mounted file answers EBUSY
// or EXDEV), or no temporary file can be made beside it because the folder
// may not be written while the file may, the bytes are written into it in
// place, after the space for them is reserved; a failure there puts the old
// bytes back. On failure returns
// false with the reason in `error`, the old content whole and no temporary
// file left behind.
bool ReplaceFileContents(const wxString& path, const void* data, size_t size, FileError& error);

enum class EntryKind { File, Folder, Link, Other };

struct FolderEntry {
    wxString name;
    EntryKind kind;
};

// The entries of a folder, hidden ones included, without "." and "..".
// A symbolic link is reported as Link whatever it points to.
bool ListFolder(const wxString& path, std::vector<FolderEntry>& entries);

bool MakeFolder(const wxString& path, int mode);
// Recreates the link `source` at `target` with the same (unresolved) target text.
bool CopyLink(const wxString& source, const wxString& target);
// The (unresolved) target text of the link `path`; false when it is no link.
bool ReadLink(const wxString& path, wxString& target);
// Makes a new link `path` whose target text is `target`.
bool MakeLink(const wxString& target, const wxString& path);
// Removes `path` and everything below it; links are removed, never followed.
bool RemoveTree(const wxString& path, wxString& error);
// The absolute path with links, "." and ".." resolved; empty when it fails.
wxString CanonicalPath(const wxString& path);

// What tells one version of a file from the next: a file replaced by a
// rename has another inode, one written in place another time or size.
struct FileStamp {
    bool exists = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modifiedNs = 0;
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
FileStamp GetFileStamp(const wxString& path);

// An exclusive lock between processes (and between the threads of one) on a
// lock file of its own, which stays when the lock is released; the system
// releases it when its holder ends, however that happens. Not copyable;
// released on destruction.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits up to `timeoutMs` for the lock on `path` (created with mode 0666
    // less the umask when missing). False with the reason in `error` when the
    // file cannot be opened or the time ran out.
    bool Lock(const wxString& path, int timeoutMs, wxString& error);
    void Unlock();
    bool IsLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace velFiles
