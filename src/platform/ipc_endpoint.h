// Where the single-instance guard of the panel keeps its lock and where its
// IPC service listens: both in the user's private runtime folder, never in the
// home folder. Plain path arithmetic and one chmod; any thread may call them.
#pragma once

#include <wx/string.h>

namespace velPlatform {

// $XDG_RUNTIME_DIR/<instanceName>, or /tmp/<instanceName>-<uid> when that
// variable is unset or empty.
wxString IpcSocketPath(const wxString& instanceName);

// The lock file of the single-instance guard, beside the socket with the same
// fallback: $XDG_RUNTIME_DIR/<instanceName>.lock, or
// /tmp/<instanceName>-<uid>.lock.
wxString InstanceLockPath(const wxString& instanceName);

// Lets only the owner connect to the socket file. Returns false on failure.
bool RestrictToOwner(const wxString& path);

} // namespace velPlatform
