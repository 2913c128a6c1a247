/*
 * Runs scripts under an account chosen from the effective uid: uid 65534 when that is root,
 * otherwise the tests' own.
 */
#include "setup_run.h"

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

std::string SourcePath(const std::string& relative)
{
    return std::string(VEL_SOURCE_DIR) + "/" + relative;
}

unsigned UserId()
{
    return geteuid() == 0 ? 65534u : static_cast<unsigned>(geteuid());
}

ChildResult RunAsUser(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      double seconds)
{
    std::vector<std::string> command;
    if (geteuid() == 0)
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // setpriv executes what follows its "--", so argv has to come after the prefix.
    command.insert(command.end(), argv.begin(), argv.end());
    return RunChild(command, seconds, env);
}

void OpenForUser(const std::string& path)
{
    // A closed parent folder blocks the whole path, so opening the last one alone is not enough.
    for (fs::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
}
