/*
 * Takes write access away from a path in the constructor and gives it back in the destructor,
 * where m_locked and m_immutable tell which way was used, if either.
 */
#include "support/read_only.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SetImmutable(const wxString& path, bool on)
{
    const int fd = open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Starts from the flags just read, so the file's other flags survive the write.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

} // namespace

ReadOnlyPath::ReadOnlyPath(const wxString& path) : m_path(path)
{
    if (geteuid() == 0) {
        m_immutable = m_locked = SetImmutable(path, true);
        return;
    }
    struct stat st;
    if (stat(path.fn_str(), &st) != 0)
        return;
    // 07777 keeps the set-id and sticky bits for the restore; a mode of 0644 is locked as 0444.
    m_mode = static_cast<int>(st.st_mode & 07777);
    m_locked = chmod(path.fn_str(), static_cast<mode_t>(m_mode & ~0222)) == 0;
}

ReadOnlyPath::~ReadOnlyPath()
{
    if (!m_locked)
        return;
    if (m_immutable)
        SetImmutable(m_path, false);
    else
        chmod(m_path.fn_str(), static_cast<mode_t>(m_mode));
}
