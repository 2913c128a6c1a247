// Adding and removing a site's hosts-file line, byte for byte.
#include "site_env.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

namespace {

struct HostsCase {
    const char* why;
    const char* host;
    std::string before;
    std::string after;
};

const char* const E = "127.0.0.1       "; // the address and seven spaces the panel writes

} // namespace

TEST(HostsFile, AddEntry)
{
    const std::string e = E;
    const HostsCase cases[] = {
        {"other address and capitalisation are rewritten", "example.local",
         "127.0.0.1 localhost\n192.168.0.5\tExample.LOCAL\n::1 ip6-localhost\n",
         "127.0.0.1 localhost\n" + e + "example.local\n::1 ip6-localhost\n"},
        {"already mapped stays byte-identical", "example.local",
         "127.0.0.1 localhost\n127.0.0.1\t EXAMPLE.local  \n# end\n",
         "127.0.0.1 localhost\n127.0.0.1\t EXAMPLE.local  \n# end\n"},
        {"missing host: trailing blank lines go, no line feed after the new line", "example.local",
         "127.0.0.1 localhost\n\n \t\n\n", "127.0.0.1 localhost\n" + e + "example.local"},
        {"a longer name is another host", "example.local", "127.0.0.1 example.local.other\n",
         "127.0.0.1 example.local.other\n" + e + "example.local"},
        {"dots in the host match only dots", "example.local", "10.0.0.1 exampleXlocal\n",
         "10.0.0.1 exampleXlocal\n" + e + "example.local"},
        {"every line naming the host is rewritten; the last match takes the final line feed", "example.local",
         "10.0.0.1 example.local\n10.0.0.2 EXAMPLE.LOCAL\n", e + "example.local\n" + e + "example.local"},
        {"white-space-only lines before the entry are taken in", "example.local",
         "127.0.0.1 localhost\n\n   \n10.0.0.1 example.local\n# end\n",
         "127.0.0.1 localhost\n" + e + "example.local\n# end\n"},
        {"CRLF file: the rewritten line loses its CR, the others keep theirs", "example.local",
         "127.0.0.1 localhost\r\n10.0.0.1 example.local\r\n::1 ip6\r\n",
         "127.0.0.1 localhost\r\n" + e + "example.local\n::1 ip6\r\n"},
        {"CRLF file with the host mapped stays byte-identical", "example.local",
         "127.0.0.1 localhost\r\n127.0.0.1 example.local\r\n",
         "127.0.0.1 localhost\r\n127.0.0.1 example.local\r\n"},
        {"CRLF file without the host", "example.local", "127.0.0.1 localhost\r\n\r\n",
         "127.0.0.1 localhost\n" + e + "example.local"},
        {"empty file", "example.local", "", "\n" + e + "example.local"},
        {"bytes above 127 elsewhere survive", "example.local", "# caf\xe9 \xff\n127.0.0.1 localhost\n",
         "# caf\xe9 \xff\n127.0.0.1 localhost\n" + e + "example.local"},
    };
    for (const HostsCase& c : cases) {
        SiteEnvOptions options;
        options.hosts = c.before;
        SiteEnv env(options);
        env.mgr->AddEntryToHostsFile(c.host);
        EXPECT_EQ(c.after, TempDir::ReadFile(env.hostsFile)) << c.why;
    }
}

TEST(HostsFile, RemoveEntry)
{
    const HostsCase cases[] = {
        {"the next line's indentation is swallowed", "example.local",
         "127.0.0.1 localhost\n127.0.0.1       example.local\n   ::1 ip6\n",
         "127.0.0.1 localhost\n::1 ip6\n"},
        {"white space before the address stays", "example.local", "a\n  10.0.0.1 Example.Local\nb\n",
         "a\n  b\n"},
        {"last line without line feed", "example.local", "127.0.0.1 localhost\n127.0.0.1 example.local",
         "127.0.0.1 localhost\n"},
        {"every line naming the host goes", "example.local",
         "10.0.0.1 example.local\nx\n10.0.0.2 example.local\n", "x\n"},
        {"a longer name is another host and stays whole", "example.local",
         "127.0.0.1 example.local.other\n127.0.0.1 example.local\n", "127.0.0.1 example.local.other\n"},
        {"missing host leaves the file as it is", "example.local", "127.0.0.1 localhost\r\n\r\n",
         "127.0.0.1 localhost\r\n\r\n"},
        {"CRLF file", "example.local", "a\r\n127.0.0.1 example.local\r\nb\r\n", "a\r\nb\r\n"},
    };
    for (const HostsCase& c : cases) {
        SiteEnvOptions options;
        options.hosts = c.before;
        SiteEnv env(options);
        env.mgr->RemoveEntryFromHostsFile(c.host);
        EXPECT_EQ(c.after, TempDir::ReadFile(env.hostsFile)) << c.why;
    }
}

TEST(HostsFile, AddThenRemoveRestoresTheFile)
{
    SiteEnvOptions options;
    options.hosts = "127.0.0.1 localhost\n::1 ip6-localhost\n";
    SiteEnv env(options);
    env.mgr->AddEntryToHostsFile("blog.localhost");
    env.mgr->RemoveEntryFromHostsFile("blog.localhost");
    EXPECT_EQ(options.hosts, TempDir::ReadFile(env.hostsFile));
}

TEST(HostsFile, InvalidPatternRaisesBeforeWriting)
{
    SiteEnvOptions options;
    options.hosts = "127.0.0.1 localhost\n";
    SiteEnv env(options);
    EXPECT_EQ("Invalid regex - '^\\s*([\\d.]+)\\s+bad(host\\.local\\s*$'",
              ErrorOf([&] { env.mgr->AddEntryToHostsFile("bad(host.local"); }));
    EXPECT_EQ("Invalid regex - '([\\d.]+)\\s+bad(host\\.local(\\s+|$)'",
              ErrorOf([&] { env.mgr->RemoveEntryFromHostsFile("bad(host.local"); }));
    EXPECT_EQ(options.hosts, TempDir::ReadFile(env.hostsFile));
}

TEST(HostsFile, WritabilityChecks)
{
    SiteEnv env;
    EXPECT_EQ("", ErrorOf([&] { env.mgr->CheckHostFileWritable(); }));
    EXPECT_EQ("", ErrorOf([&] { env.mgr->CheckApacheVHostsCfgWritable(); }));

    wxRemoveFile(env.hostsFile);
    EXPECT_EQ("hosts file doesn't exist or is not writable.\n'" + env.hostsFile + "'",
              ErrorOf([&] { env.mgr->CheckHostFileWritable(); }));
    EXPECT_FALSE(wxFileExists(env.hostsFile)) << "the check must not create the file";

    // A folder in place of the file is no file.
    wxRemoveFile(env.vhostsFile);
    wxMkdir(env.vhostsFile);
    EXPECT_EQ("Apache virtual hosts configuration file doesn't exist or is not writable - '" +
                  env.vhostsFile + "'",
              ErrorOf([&] { env.mgr->CheckApacheVHostsCfgWritable(); }));
}
