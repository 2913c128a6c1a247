// Who owns files: the user accounts behind names, and handing a folder tree
// to another account (what root does for the web server's workers).
//
// Threads: any thread may call these. Errors: none are thrown; a false
// result comes with the system's reason.
#pragma once

#include <wx/string.h>

namespace velFileOwner {

// Whether `user` is the account this process runs as (its effective user).
bool IsCurrentUser(const wxString& user);

// Gives `path` and everything below it to `user` and `group` (empty: the
// user's primary group). Symbolic links are changed themselves, never
// followed. Only a privileged process may do this for another account.
bool SetTreeOwner(const wxString& path, const wxString& user, const wxString& group, wxString& error);

// Whether nobody but the system's administrator can change or replace the
// program at `path`: it is a regular file that belongs to root and that no
// group or other user may write, and so is every folder above it (a folder
// with the sticky bit, such as /tmp, may be writable for all: nobody else
// can move root's entries there). Links are followed; their own folders are
// held to the same rule. False with the first fault in `reason`.
bool IsChangeableOnlyByRoot(const wxString& path, wxString& reason);

} // namespace velFileOwner
