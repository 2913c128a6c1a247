// velora-hosts: adds or removes one host's line in the system's hosts file,
// with the same rules and the same safe writing as the panel. The panel
// starts it through pkexec when it may not write /etc/hosts itself.
//
//   velora-hosts add|remove HOST
//
// HOST must be a plain host name (letters, digits, "-", "_" and "."). add
// makes the file map HOST to 127.0.0.1; remove takes HOST out of the lines
// that map it. Exit status 0 on success (also when nothing had to change);
// otherwise a message on standard error and a non-zero status.
//
// VELORA_HOSTS_TEST_FILE names another file for the tests; it is ignored
// when the program was started through pkexec.
#include "core/exceptions.h"
#include "sites/hosts_file.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdio>

namespace {

enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

int Usage()
{
    std::fprintf(stderr, "usage: velora-hosts add|remove HOST\n");
    return EXIT_USAGE;
}

int Error(const wxString& message)
{
    std::fprintf(stderr, "velora-hosts: %s\n", message.utf8_str().data());
    return EXIT_FAILED;
}

wxString HostsFilePath()
{
    wxString path;
    if (!wxGetEnv("PKEXEC_UID", nullptr) && wxGetEnv("VELORA_HOSTS_TEST_FILE", &path) && !path.empty())
        return path;
    return velHostsFile::SYSTEM_FILE;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk())
        return Error("cannot initialise");
    wxLogNull quiet; // errors are reported below, in the tool's own words

    if (argc != 3)
        return Usage();
    const wxString command = wxString::FromUTF8(argv[1]);
    const wxString host = wxString::FromUTF8(argv[2]);
    if (command != "add" && command != "remove")
        return Usage();
    if (!velHostsFile::IsValidHostName(host))
        return Error(wxString::Format("'%s' is not a valid host name (letters, digits, '-', '_' and '.' "
                                      "only, not starting with '-' or '.')",
                                      host));

    const wxString path = HostsFilePath();
    try {
        if (command == "add")
            velHostsFile::AddEntryToFile(path, host);
        else
            velHostsFile::RemoveEntryFromFile(path, host);
    } catch (const CCException& e) {
        return Error(e.GetMessage());
    }
    return EXIT_OK;
}
