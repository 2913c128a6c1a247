#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velFiles {

namespace {

std::string Native(const wxString& path)
{
    return std::string(path.fn_str());
}

wxString FromNative(const std::string& path)
{
    return wxString(path.c_str(), *wxConvFileName);
}

FileError SystemError(const char* step, int code)
{
    return FileError{step, wxString(strerror(code), *wxConvCurrent)};
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::string& bytes)
{
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Puts the old bytes back after an in-place write failed part way.
void RestoreInPlace(int fd, const std::string& old)
{
    if (lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, old.data(), old.size()))
        (void)ftruncate(fd, static_cast<off_t>(old.size()));
    (void)fsync(fd);
}

// The last resort for a target that cannot be replaced (a bind-mounted file):
// overwrite it from the start. The space for the new length is reserved
// first, so a full file system refuses before any byte changes; a failure
// after that puts the old bytes back.
bool WriteInPlace(const std::string& path, const char* data, size_t size, FileError& error)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("open", errno);
        return false;
    }
    std::string old;
    if (!ReadAll(fd, old)) {
        error = SystemError("read", errno);
        close(fd);
        return false;
    }
    if (size > old.size()) {
        // KEEP_SIZE reserves the blocks without showing zeros at the end;
        // where the file system cannot do that, posix_fallocate grows the
        // file, and a refusal cuts it back to its old length.
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
            int code = errno;
            if (code == EOPNOTSUPP || code == ENOSYS) {
                code = posix_fallocate(fd, 0, static_cast<off_t>(size));
                if (code != 0)
                    (void)ftruncate(fd, static_cast<off_t>(old.size()));
            }
            if (code != 0) {
                error = SystemError("reserve space", code);
                close(fd);
                return false;
            }
        }
    }
    bool ok = lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, data, size) &&
              ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
    if (!ok) {
        error = SystemError("write in place", errno);
        RestoreInPlace(fd, old);
    }
    close(fd);
    return ok;
}

// Lets the owner write into a folder that is read-only (as the CMS leaves a
// site's folder after installing) for as long as the object lives, then puts
// the folder's mode back. Folders of other users are left alone.
class FolderWriteAccess {
public:
    explicit FolderWriteAccess(const std::string& folder) : m_folder(folder)
    {
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & S_IWUSR) != 0)
            return;
        m_mode = st.st_mode & 07777;
        m_changed = chmod(folder.c_str(), m_mode | S_IWUSR) == 0;
    }
    ~FolderWriteAccess()
    {
        if (m_changed)
            (void)chmod(m_folder.c_str(), m_mode);
    }
    FolderWriteAccess(const FolderWriteAccess&) = delete;
    FolderWriteAccess& operator=(const FolderWriteAccess&) = delete;

private:
    std::string m_folder;
    mode_t m_mode = 0;
    bool m_changed = false;
};

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

int GetFileMode(const wxString& path)
{
    struct stat st;
    if (stat(Native(path).c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

bool SetFileMode(const wxString& path, int mode)
{
    return chmod(Native(path).c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

namespace {

// The file a link points to, or `target` itself.
std::string LinkTarget(const std::string& target)
{
    struct stat lst;
    if (lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(target.c_str(), resolved))
            return resolved;
    }
    return target;
}

// A new, empty file beside `base` in `folder`, named into `temp`; -1 (with
// errno) when none can be made. O_EXCL with a random name instead of
// mkstemp: mode 0666 lets the umask decide the mode of a new file, as a
// plain create would.
int CreateTempFile(const std::string& folder, const std::string& base, std::string& temp)
{
    std::random_device random;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder + "." + base + "." + std::to_string(random() % 1000000000u) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Writes the content, gives it the replaced file's owner and mode
// (`replaced`, when there is one), syncs and closes `fd`. Answers 0, or
// the error.
int FillTempFile(int fd, const char* data, size_t size, const struct stat* replaced)
{
    bool ok = WriteAll(fd, data, size);
    int code = errno;
    if (ok && replaced) {
        // The owner may be another user's when root writes; keeping it is best effort.
        if (fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
            // not fatal: the content and mode matter more than the owner
        }
        ok = fchmod(fd, replaced->st_mode & 07777) == 0;
        code = errno;
    }
    if (ok) {
        ok = fsync(fd) == 0;
        code = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    return ok ? 0 : code;
}

} // namespace

bool ReplaceFileContents(const wxString& path, const void* data, size_t size, FileError& error)
{
    // Replace the file a link points to, not the link itself.
    const std::string target = LinkTarget(Native(path));
    const char* bytes = static_cast<const char*>(data);

    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        error = SystemError("not a regular file", EISDIR);
        return false;
    }

    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    const FolderWriteAccess access(folder);
    std::string temp;
    const int fd = CreateTempFile(folder, base, temp);
    if (fd < 0) {
        const int code = errno;
        // A file that may be written in a folder that may not (a hosts file
        // made writable for the user in /etc): written in place instead.
        if (exists && (code == EACCES || code == EPERM || code == EROFS) &&
            ::access(target.c_str(), W_OK) == 0)
            return WriteInPlace(target, bytes, size, error);
        error = SystemError("create temporary file", code);
        return false;
    }
    if (const int code = FillTempFile(fd, bytes, size, exists ? &st : nullptr)) {
        unlink(temp.c_str());
        error = SystemError("write temporary file", code);
        return false;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        unlink(temp.c_str());
        if (exists && (code == EBUSY || code == EXDEV))
            return WriteInPlace(target, bytes, size, error);
        error = SystemError("rename", code);
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool ListFolder(const wxString& path, std::vector<FolderEntry>& entries)
{
    entries.clear();
    std::error_code ec;
    fs::directory_iterator it(Native(path), ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        FolderEntry entry;
        entry.name = FromNative(it->path().filename().string());
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            return false;
        if (fs::is_symlink(status))
            entry.kind = EntryKind::Link;
        else if (fs::is_directory(status))
            entry.kind = EntryKind::Folder;
        else if (fs::is_regular_file(status))
            entry.kind = EntryKind::File;
        else
            entry.kind = EntryKind::Other;
        entries.push_back(entry);
    }
    return !ec;
}

bool MakeFolder(const wxString& path, int mode)
{
    return mkdir(Native(path).c_str(), static_cast<mode_t>(mode)) == 0;
}

bool CopyLink(const wxString& source, const wxString& target)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink(Native(source), ec);
    if (ec)
        return false;
    const std::string to = Native(target);
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        // Like a file copy, the new link replaces a file or link of that name.
        if (S_ISDIR(st.st_mode) || unlink(to.c_str()) != 0)
            return false;
    }
    return symlink(link.c_str(), to.c_str()) == 0;
}

bool ReadLink(const wxString& path, wxString& target)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink(Native(path), ec);
    if (ec)
        return false;
    target = wxString(link.c_str(), *wxConvFileName);
    return true;
}

bool MakeLink(const wxString& target, const wxString& path)
{
    return symlink(Native(target).c_str(), Native(path).c_str()) == 0;
}

bool RemoveTree(const wxString& path, wxString& error)
{
    std::string native = Native(path);
    // "link/" would name the folder behind the link; the link itself is meant.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(native, ec))) {
        error = SystemError("remove", ENOENT).Text();
        return false;
    }
    fs::remove_all(native, ec);
    if (ec) {
        error = SystemError("remove", ec.value()).Text();
        return false;
    }
    return true;
}

wxString CanonicalPath(const wxString& path)
{
    char resolved[PATH_MAX];
    if (!realpath(Native(path).c_str(), resolved))
        return wxString();
    return FromNative(resolved);
}

FileStamp GetFileStamp(const wxString& path)
{
    FileStamp stamp;
    struct stat st;
    if (::stat(path.fn_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool FileLock::Lock(const wxString& path, int timeoutMs, wxString& error)
{
    Unlock();
    const int fd = ::open(path.fn_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = wxString::Format("%s: %s", path, wxString(strerror(errno), *wxConvCurrent));
        return false;
    }
    // A lock is held for the few milliseconds of a read and a write: poll.
    for (int waited = 0;; waited += 5) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= timeoutMs) {
            error = errno == EWOULDBLOCK ? wxString::Format("%s is locked by another program", path)
                                         : wxString::Format("%s: %s", path, wxString(strerror(errno), *wxConvCurrent));
            ::close(fd);
            return false;
        }
        ::usleep(5000);
    }
}

void FileLock::Unlock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd); // releases the lock
    m_fd = -1;
}

} // namespace velFiles
