/*
 * Turns account names into numeric ids, hands a folder tree to another owner by recursion, and
 * decides whether root alone can change a program file. SetTreeOwner settles both ids before Walk
 * touches the first entry, so an unknown name changes nothing on disk. The root check climbs from
 * the file up to "/", and does so a second time for the resolved path when links make it differ
 * from the written one. Failure text is set where the fault arises and passed up through the
 * caller's string.
 */
#include "platform/file_owner.h"

#include <cerrno>
#include <cstdlib>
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

// Gives, for example, "/srv/x: No such file or directory (2)".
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
        // ERANGE means the entry did not fit. Ten doublings take the buffer from 1024 to 1048576
        // bytes; at that size ERANGE counts as a failure, so the loop ends.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown name yields rc 0 with a null `found`, so both are tested.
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

// Changes a folder before its contents and stops at the first error; entries changed by then keep
// their new owner.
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
    // `st` comes from lstat, so a link to a folder is not a folder here and is not entered.
    if (!S_ISDIR(st.st_mode))
        return true;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        error = Reason(path, errno);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be zero before each call.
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
        // "." would recurse without end and ".." would leave the tree.
        if (name == "." || name == "..")
            continue;
        ok = Walk(path + "/" + name, uid, gid, error);
    }
    closedir(dir);
    return ok;
}

// The fault that lets someone other than root change the entry `st` of
// `path`; empty when there is none.
wxString RootOnlyFault(const std::string& path, const struct stat& st)
{
    const wxString name(path.c_str(), *wxConvFileName);
    if (st.st_uid != 0)
        return wxString::Format("%s belongs to user %u, not to root", name, unsigned(st.st_uid));
    // A link's own mode bits mean nothing; where it leads is checked apart.
    if (S_ISLNK(st.st_mode))
        return wxString();
    const bool folder = S_ISDIR(st.st_mode);
    // The sticky bit excuses folders only: a folder of mode 1777 passes, one of 0777 does not.
    if ((st.st_mode & S_IWOTH) && !(folder && (st.st_mode & S_ISVTX)))
        return wxString::Format("%s may be written by every user", name);
    if ((st.st_mode & S_IWGRP) && !(folder && (st.st_mode & S_ISVTX)))
        return wxString::Format("%s may be written by the group %u", name, unsigned(st.st_gid));
    return wxString();
}

// Checks `path` itself (not following a link) and every folder above it.
bool RootOnlyChain(std::string path, wxString& reason)
{
    for (;;) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            reason = Reason(path, errno);
            return false;
        }
        reason = RootOnlyFault(path, st);
        if (!reason.empty())
            return false;
        if (path == "/")
            return true;
        const size_t slash = path.find_last_of('/');
        // "/usr/bin/x" goes to "/usr/bin", "/usr", then "/". A slash at index 0 needs its own
        // case, as substr would give an empty path.
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }
}

} // namespace

bool IsChangeableOnlyByRoot(const wxString& path, wxString& reason)
{
    const std::string given = Native(path);
    // The climb ends at "/", so it needs an absolute path to start from.
    if (given.empty() || given[0] != '/') {
        reason = wxString::Format("%s is not an absolute path", path);
        return false;
    }
    char* resolved = realpath(given.c_str(), nullptr);
    if (!resolved) {
        reason = Reason(given, errno);
        return false;
    }
    const std::string target = resolved;
    // realpath allocated the buffer because it was given null; the string above holds a copy.
    free(resolved);
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = wxString::Format("%s is not a program file", wxString(target.c_str(), *wxConvFileName));
        return false;
    }
    // The path as written (its links included) and where it leads.
    return RootOnlyChain(given, reason) && (target == given || RootOnlyChain(target, reason));
}

bool IsCurrentUser(const wxString& user)
{
    uid_t uid;
    gid_t gid;
    // Compares ids, not names, so two names sharing one uid both match; an unknown name gives
    // false.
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
    // `gid` already holds the user's primary group; a named group overwrites it, so this lookup
    // must come second.
    if (!group.empty() && !LookUpGroup(Native(group), gid)) {
        error = wxString::Format("no group '%s'", group);
        return false;
    }
    return Walk(Native(path), uid, gid, error);
}

} // namespace velFileOwner
