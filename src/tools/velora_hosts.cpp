// velora-hosts: adds or removes one host's line in the system's hosts file,
// with the same rules and the same safe writing as the panel. The panel
// starts it through pkexec when it may not write /etc/hosts itself; an
// administrator installs it root-owned as /usr/local/libexec/velora-hosts
// (scripts/install-hosts-helper.sh), where no user can replace it.
//
//   velora-hosts add|remove HOST
//   velora-hosts rename OLD NEW
//
// HOST must be a plain host name (letters, digits, "-", "_" and ".") and
// not one the machine itself needs: localhost and the machine's own host
// name are refused. add makes the file map HOST to 127.0.0.1; remove takes
// HOST out of the lines that map it; rename does both in one write. Exit
// status 0 on success (also when nothing had to change); otherwise a message
// on standard error and a non-zero status.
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
    std::fprintf(stderr, "usage: velora-hosts add|remove HOST\n       velora-hosts rename OLD NEW\n");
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

// Why `host` may not be changed, empty when it may.
wxString Refusal(const wxString& host)
{
    if (!velHostsFile::IsValidHostName(host))
        return wxString::Format("'%s' is not a valid host name (letters, digits, '-', '_' and '.' only, not "
                                "starting with '-' or '.')",
                                host);
    // The machine's own names: without them programs of this machine fail.
    const wxString machine = wxGetHostName();
    if (host.IsSameAs("localhost", false) || (!machine.empty() && host.IsSameAs(machine, false)))
        return wxString::Format("'%s' is reserved: the machine itself needs this name", host);
    return wxString();
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk())
        return Error("cannot initialise");
    wxLogNull quiet; // errors are reported below, in the tool's own words

    if (argc < 2)
        return Usage();
    const wxString command = wxString::FromUTF8(argv[1]);
    const int hosts = command == "rename" ? 2 : (command == "add" || command == "remove") ? 1 : 0;
    if (hosts == 0 || argc != 2 + hosts)
        return Usage();
    const wxString host = wxString::FromUTF8(argv[2]);
    const wxString newHost = hosts == 2 ? wxString::FromUTF8(argv[3]) : wxString();
    for (int i = 2; i < argc; ++i) {
        const wxString refusal = Refusal(wxString::FromUTF8(argv[i]));
        if (!refusal.empty())
            return Error(refusal);
    }

    const wxString path = HostsFilePath();
    try {
        if (command == "add")
            velHostsFile::AddEntryToFile(path, host);
        else if (command == "remove")
            velHostsFile::RemoveEntryFromFile(path, host);
        else
            velHostsFile::RenameEntryInFile(path, host, newHost);
    } catch (const CCException& e) {
        return Error(e.GetMessage());
    }
    return EXIT_OK;
}
