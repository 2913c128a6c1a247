#include "platform/ipc_endpoint.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace velPlatform {

wxString IpcSocketPath(const wxString& instanceName)
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir)
        return wxString::FromUTF8(runtimeDir) + "/" + instanceName;
    return "/tmp/" + instanceName + wxString::Format("-%u", static_cast<unsigned>(getuid()));
}

wxString InstanceLockPath(const wxString& instanceName)
{
    return IpcSocketPath(instanceName) + ".lock";
}

bool RestrictToOwner(const wxString& path)
{
    return chmod(path.fn_str(), S_IRUSR | S_IWUSR) == 0;
}

} // namespace velPlatform
