#include "platform/file_owner.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velFileOwner {

namespace {

std::string Native(const wxString& text)
{
    return std::string(text.fn_str());
}

wxString Reason(const std::string& path, int code)
{
    return wxString::Format("%s: %s (%d)", wxString(path.c_str(), *wxConvFileName),
                            wxString(strerror(code), *wxConvCurrent), code);
}

// getpwnam_r / getgrnam_r with a buffer that grows until the entry fits.
bool LookUpUser(const std::string& name, uid_t& uid, gid_t& gid)
{
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry;
        passwd* found = nullptr;
        const int rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found)
            return false;
        uid = found->pw_uid;
        gid = found->pw_gid;
        return true;
    }
}

bool LookUpGroup(const std::string& name, gid_t& gid)
{
    std::vector<char> buffer(1024);
    for (;;) {
        group entry;
        group* found = nullptr;
        const int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found)
            return false;
        gid = found->gr_gid;
        return true;
    }
}

bool Walk(const std::string& path, uid_t uid, gid_t gid, wxString& error)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        error = Reason(path, errno);
        return false;
    }
    if (lchown(path.c_str(), uid, gid) != 0) {
        error = Reason(path, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        error = Reason(path, errno);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) {
                error = Reason(path, errno);
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ok = Walk(path + "/" + name, uid, gid, error);
    }
    closedir(dir);
    return ok;
}

} // namespace

bool IsCurrentUser(const wxString& user)
{
    uid_t uid;
    gid_t gid;
    return LookUpUser(Native(user), uid, gid) && uid == geteuid();
}

bool SetTreeOwner(const wxString& path, const wxString& user, const wxString& group, wxString& error)
{
    uid_t uid;
    gid_t gid;
    if (!LookUpUser(Native(user), uid, gid)) {
        error = wxString::Format("no user '%s'", user);
        return false;
    }
    if (!group.empty() && !LookUpGroup(Native(group), gid)) {
        error = wxString::Format("no group '%s'", group);
        return false;
    }
    return Walk(Native(path), uid, gid, error);
}

} // namespace velFileOwner
