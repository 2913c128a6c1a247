// Adding and removing a site's hosts-file line, byte for byte.
#include "site_env.h"

#include "support/read_only.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>

namespace {

// One row of a table: `before` becomes the whole hosts file, `host` goes to the add or remove
// call, and `after` is the whole file expected back, so the neighbouring lines are checked along
// with the entry. `why` is printed when the row fails.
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
    // A std::string copy is needed because + cannot join a string literal to a char pointer.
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
        // A new SiteEnv per row keeps one row's changes out of the next; the text has to be in the
        // options before SiteEnv is built from them.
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
        // The removed line takes only its own line feed: the next line keeps its indentation.
        {"the next line stays whole", "example.local",
         "127.0.0.1 localhost\n127.0.0.1       example.local\n   ::1 ip6\n",
         "127.0.0.1 localhost\n   ::1 ip6\n"},
        {"an indented entry goes with its indentation", "example.local", "a\n  10.0.0.1 Example.Local\nb\n",
         "a\nb\n"},
        {"last line without line feed", "example.local", "127.0.0.1 localhost\n127.0.0.1 example.local",
         "127.0.0.1 localhost\n"},
        {"every line naming the host goes", "example.local",
         "10.0.0.1 example.local\nx\n10.0.0.2 example.local\n", "x\n"},
        {"a longer name is another host and stays whole", "example.local",
         "127.0.0.1 example.local.other\n127.0.0.1 example.local\n", "127.0.0.1 example.local.other\n"},
        {"missing host leaves the file as it is", "example.local", "127.0.0.1 localhost\r\n\r\n",
         "127.0.0.1 localhost\r\n\r\n"},
        {"CRLF file", "example.local", "a\r\n127.0.0.1 example.local\r\nb\r\n", "a\r\nb\r\n"},
        // Seen: the old pattern started at the "1" of "::1" and ran into the next line ("::10.0.0.2 nas").
        {"an IPv6 line goes whole, the next line stays", "blog.localhost",
         "::1 blog.localhost\n10.0.0.2 nas\n", "10.0.0.2 nas\n"},
        // Seen: the old pattern removed the entry from the comment and commented out the next line.
        {"a commented-out entry is a comment and stays", "blog.localhost",
         "# 127.0.0.1 blog.localhost\n10.0.0.2 nas\n", "# 127.0.0.1 blog.localhost\n10.0.0.2 nas\n"},
        // Seen: the old pattern left "www.blog.localhost" alone on a line without an address.
        {"a line with other names keeps them and its address", "blog.localhost",
         "127.0.0.1 blog.localhost www.blog.localhost\n", "127.0.0.1 www.blog.localhost\n"},
        {"the host in the middle of several names", "blog.localhost",
         "127.0.0.1\ta.localhost  BLOG.localhost\tb.localhost # mine\r\nx\r\n",
         "127.0.0.1\ta.localhost\tb.localhost # mine\r\nx\r\n"},
        {"a comment behind the only name goes with the line", "blog.localhost",
         "127.0.0.1 blog.localhost # added by hand\nx\n", "x\n"},
        {"a name inside a trailing comment is no mapping", "blog.localhost",
         "127.0.0.1 nas # blog.localhost\n", "127.0.0.1 nas # blog.localhost\n"},
        {"a comment right behind the name", "blog.localhost", "127.0.0.1 blog.localhost#x\n", ""},
        {"an address alone names nothing", "blog.localhost", "blog.localhost\n", "blog.localhost\n"},
        {"a host that breaks no pattern any more", "bad(host.local", "127.0.0.1 bad(host.local\nx\n", "x\n"},
        {"bytes above 127 elsewhere survive", "blog.localhost",
         "# caf\xe9\n127.0.0.1 blog.localhost\n\xff nas\n", "# caf\xe9\n\xff nas\n"},
    };
    for (const HostsCase& c : cases) {
        SiteEnvOptions options;
        options.hosts = c.before;
        SiteEnv env(options);
        env.mgr->RemoveEntryFromHostsFile(c.host);
        // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after
        // it.
        EXPECT_EQ(c.after, TempDir::ReadFile(env.hostsFile)) << c.why;
    }
}

// The round trip works because the text ends in exactly one line feed. Adding puts the entry
// behind that line feed without one of its own, and removing cuts from the start of the entry to
// the end of the file. A file ending in several blank lines would not come back, since adding
// drops them.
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
    // The message shows how the host enters the pattern: its dot is escaped, its "(" is not and
    // opens a group that is never closed, so the pattern does not compile.
    EXPECT_EQ("Invalid regex - '^\\s*([\\d.]+)\\s+bad(host\\.local\\s*$'",
              ErrorOf([&] { env.mgr->AddEntryToHostsFile("bad(host.local"); }));
    // Removal compares names and needs no pattern: such a host is simply not in the file.
    EXPECT_EQ("", ErrorOf([&] { env.mgr->RemoveEntryFromHostsFile("bad(host.local"); }));
    // One comparison covers both calls: neither the failed add nor the remove that found nothing
    // may change a byte.
    EXPECT_EQ(options.hosts, TempDir::ReadFile(env.hostsFile));
}

TEST(HostsFile, WritabilityChecks)
{
    SiteEnv env;
    EXPECT_EQ("", ErrorOf([&] { env.mgr->CheckHostFileWritable(); }));
    EXPECT_EQ("", ErrorOf([&] { env.mgr->CheckApacheVHostsCfgWritable(); }));

    // Both checks passed while the files existed, so the errors below come from the changes made
    // here and not from the setup.
    wxRemoveFile(env.hostsFile);
    EXPECT_EQ("hosts file doesn't exist or is not writable.\n'" + env.hostsFile + "'",
              ErrorOf([&] { env.mgr->CheckHostFileWritable(); }));
    EXPECT_FALSE(wxFileExists(env.hostsFile)) << "the check must not create the file";

    // A folder in place of the file is no file.
    wxRemoveFile(env.vhostsFile);
    // The file has to be gone first, because a folder cannot be made under a name already in use.
    wxMkdir(env.vhostsFile);
    EXPECT_EQ("Apache virtual hosts configuration file doesn't exist or is not writable - '" +
                  env.vhostsFile + "'",
              ErrorOf([&] { env.mgr->CheckApacheVHostsCfgWritable(); }));
}

// A user who made /etc/hosts writable for themselves: the file may be
// written, its folder may not. Every change is then written in place.
TEST(HostsFile, AWritableFileInAFolderThatIsNot)
{
    SiteEnv env;
    // The hosts file gets a folder of its own, so that making it unwritable concerns this file
    // alone.
    const wxString folder = env.dir / "etc";
    const wxString hosts = env.dir.WriteFile("etc/hosts", "127.0.0.1 localhost\n");
    // A separate manager is built because this test needs one that works on the file in etc.
    velSiteManager mgr(env.codebase, wxString(), wxString(), env.vhostsFile, hosts);
    mgr.SetSystemHosts(velSystemHosts(hosts)); // the file is the system's own here
    // The lock comes after the file is written, since nothing can be created in an unwritable
    // folder. Being declared after `env`, it is also destroyed before it.
    ReadOnlyPath lock(folder);
    // If the folder stayed writable, the checks below could pass without any write in place, so
    // the test stops here.
    ASSERT_TRUE(lock.IsLocked()) << "cannot make " << folder << " unwritable here";

    EXPECT_EQ("", ErrorOf([&] { mgr.CheckHostFileWritable(); }));
    EXPECT_EQ("", ErrorOf([&] { mgr.AddEntryToHostsFile("blog.test"); }));
    EXPECT_EQ("127.0.0.1 localhost\n127.0.0.1       blog.test", TempDir::ReadFile(hosts));
    EXPECT_EQ("", ErrorOf([&] { mgr.RemoveEntryFromHostsFile("blog.test"); }));
    EXPECT_EQ("127.0.0.1 localhost\n", TempDir::ReadFile(hosts));
    wxArrayString leftovers;
    // Hidden files are listed too, as a temporary file may have a name starting with a dot. The
    // one file expected is hosts itself.
    wxDir::GetAllFiles(folder, &leftovers, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_EQ(1u, leftovers.size()) << "no temporary file beside it";
}
