// Where the single-instance IPC service of the panel listens: a Unix socket
// private to the user.
#pragma once

#include <wx/string.h>

namespace velPlatform {

// $XDG_RUNTIME_DIR/<instanceName>, or /tmp/<instanceName>-<uid> when that
// variable is unset or empty.
wxString IpcSocketPath(const wxString& instanceName);

// Lets only the owner connect to the socket file. Returns false on failure.
bool RestrictToOwner(const wxString& path);

} // namespace velPlatform
