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

} // namespace velFileOwner
