// velora-hosts, the privileged helper, run as the program it is: its rules,
// its refusals and the file it writes. Tests point it at a file of their own
// through VELORA_HOSTS_TEST_FILE, or at a stand-in mounted over /etc/hosts
// in a mount namespace of its own.
#include "sites/hosts_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string TOOL = std::string(VEL_BUILD_DIR) + "/velora-hosts";
// The second line is a commented-out entry for the very host the tests add: it must neither count
// as a mapping nor be removed. The text ends in a line feed, so the result of an add is simply
// BEFORE plus the new entry.
const std::string BEFORE = "127.0.0.1 localhost\n# 127.0.0.1 blog.test\n10.0.0.2 nas\n";

// Runs the helper with its own path as the first argument and `file` as the hosts file to work on.
// Each element of `args` is meant to arrive as one argument, which the rows with blanks or a line
// feed in a name depend on.
ChildResult Tool(const std::vector<std::string>& args, const wxString& file)
{
    std::vector<std::string> argv = {TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, 60, {{"VELORA_HOSTS_TEST_FILE", file.utf8_string()}});
}

} // namespace

// The four runs share one file and build on each other, so their order matters: the second add
// needs the entry of the first, and the last remove needs it gone already.
TEST(HostsTool, AddsAndRemovesOneHostsLine)
{
    TempDir dir;
    const wxString file = dir.WriteFile("hosts", BEFORE);

    ChildResult r = Tool({"add", "blog.test"}, file);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(BEFORE + "127.0.0.1       blog.test", TempDir::ReadFile(file));

    r = Tool({"add", "blog.test"}, file); // already there: the same bytes
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(BEFORE + "127.0.0.1       blog.test", TempDir::ReadFile(file));

    r = Tool({"remove", "BLOG.test"}, file); // names compare in any capitalisation
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(BEFORE, TempDir::ReadFile(file)) << "the commented-out line and the neighbours stay";

    r = Tool({"remove", "blog.test"}, file); // nothing left to remove is no error
    EXPECT_EQ(0, r.exitCode) << r.err;
}

// The result equals a remove followed by an add: without old.test the text is BEFORE again, and
// new.test is then appended with the usual seven spaces and no line feed at the end.
TEST(HostsTool, RenamesInOneWrite)
{
    TempDir dir;
    const wxString file = dir.WriteFile("hosts", BEFORE + "127.0.0.1 old.test\n");
    const ChildResult r = Tool({"rename", "old.test", "new.test"}, file);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(BEFORE + "127.0.0.1       new.test", TempDir::ReadFile(file));
}

TEST(HostsTool, RefusesTheNamesTheMachineItselfNeeds)
{
    // localhost and the machine's own name (the part before the first dot,
    // as the system reports it), in any capitalisation and any command.
    char name[256] = {};
    // One byte less than the buffer is offered, so the last zero stays in place even if a long
    // name is cut off without a terminator.
    ASSERT_EQ(0, gethostname(name, sizeof name - 1));
    std::string machine = name;
    // "web1.example.org" becomes "web1". Without a dot, find returns npos and substr keeps the
    // whole name.
    machine = machine.substr(0, machine.find('.'));
    std::string upper = machine;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    TempDir dir;
    // Both reserved names are really mapped in the file, so a remove that was let through would
    // show as a changed file.
    const std::string before = "127.0.0.1 localhost\n127.0.1.1 " + machine + "\n";
    const wxString file = dir.WriteFile("hosts", before);
    // `refused` is kept apart from the arguments because the message quotes the name as typed, and
    // in a rename either the old or the new name can be the reserved one.
    const struct {
        std::vector<std::string> args;
        std::string refused;
    } cases[] = {
        {{"remove", "localhost"}, "localhost"},
        {{"remove", "LocalHost"}, "LocalHost"},
        {{"add", "localhost"}, "localhost"},
        {{"remove", machine}, machine},
        {{"remove", upper}, upper},
        {{"rename", machine, "blog.test"}, machine},
        {{"rename", "blog.test", machine}, machine},
        {{"rename", "old.test", "localhost"}, "localhost"},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output. Every row has at least a command and one name, so
        // both indexes are in range.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ChildResult r = Tool(c.args, file);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ("velora-hosts: '" + c.refused + "' is reserved: the machine itself needs this name\n", r.err);
        EXPECT_EQ(before, TempDir::ReadFile(file));
    }
}

TEST(HostsTool, RefusesAnythingButAHostName)
{
    TempDir dir;
    const wxString file = dir.WriteFile("hosts", BEFORE);
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int exitCode;
        const char* err; // the start of standard error
    } cases[] = {
        {"no arguments", {}, 2, "usage: velora-hosts add|remove HOST"},
        {"an unknown command", {"list", "blog.test"}, 2, "usage:"},
        {"one argument too many", {"add", "blog.test", "x"}, 2, "usage:"},
        {"rename without its new name", {"rename", "blog.test"}, 2, "usage:"},
        {"a bad new name", {"rename", "blog.test", "a b"}, 1, "velora-hosts: 'a b' is not a valid"},
        {"an empty name", {"add", ""}, 1, "velora-hosts: '' is not a valid host name"},
        {"looks like an option", {"add", "-rf"}, 1, "velora-hosts: '-rf' is not a valid host name"},
        {"a leading dot", {"add", ".test"}, 1, "velora-hosts: '.test' is not a valid host name"},
        {"an empty label", {"add", "blog..test"}, 1, "velora-hosts: 'blog..test' is not a valid"},
        {"a second entry smuggled in", {"add", "blog.test\n0.0.0.0 bank.example"}, 1, "velora-hosts: '"},
        {"white space", {"add", "blog test"}, 1, "velora-hosts: 'blog test' is not a valid"},
        {"a comment", {"add", "blog#x"}, 1, "velora-hosts: 'blog#x' is not a valid"},
        {"a path", {"remove", "../etc/passwd"}, 1, "velora-hosts: '../etc/passwd' is not a valid"},
        {"shell characters", {"add", "$(id)"}, 1, "velora-hosts: '$(id)' is not a valid"},
        {"not ASCII", {"add", "bl\xc3\xb6g.test"}, 1, "velora-hosts: 'bl\xc3\xb6g.test' is not a valid"},
        {"a label longer than 63", {"add", std::string(64, 'a') + ".test"}, 1, "velora-hosts: 'aaaa"},
        {"longer than 253", {"add", std::string(254, 'a')}, 1, "velora-hosts: 'aaaa"},
    };
    for (const Case& c : cases) {
        // All rows use the same file, which works because none may change it. If one did, the
        // comparison would fail for the later rows too.
        const ChildResult r = Tool(c.args, file);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.why;
        // A position of 0 means that standard error starts with the expected text; what follows
        // it, such as the rest of a long name, is left open.
        EXPECT_EQ(0u, r.err.find(c.err)) << c.why << ": " << r.err;
        EXPECT_EQ(BEFORE, TempDir::ReadFile(file)) << c.why;
    }
}

TEST(HostsTool, AFileItCannotWriteIsAnError)
{
    TempDir dir;
    // The name is valid, so the failure can only come from the path: its folders do not exist, and
    // the helper already stops at reading.
    const wxString missing = dir / "no/such/hosts";
    const ChildResult r = Tool({"add", "blog.test"}, missing);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("velora-hosts: Cannot read file - " + missing.utf8_string() + "\n", r.err);
}

// No pkexec is needed, since the script sets PKEXEC_UID itself. Both files start with the same
// text, so afterwards they differ only by which one the helper chose.
TEST(HostsTool, StartedThroughPkexecItWritesOnlyTheSystemFile)
{
    // Under pkexec the test variable is ignored: the file mounted over
    // /etc/hosts (in a mount namespace of the child's own) is changed.
    TempDir dir;
    const wxString system = dir.WriteFile("system-hosts", BEFORE);
    const wxString other = dir.WriteFile("other-hosts", BEFORE);
    // Exit code 99 marks a failed mount, apart from the codes 0, 1 and 2 the tests here expect of
    // the helper. exec replaces the shell, so the exit code and standard error seen below are the
    // helper's own.
    const std::string script = "mount --bind '" + system.utf8_string() +
                               "' /etc/hosts || exit 99\n"
                               "PKEXEC_UID=1000 VELORA_HOSTS_TEST_FILE='" +
                               other.utf8_string() + "' exec '" + TOOL + "' add blog.test\n";
    // Private propagation keeps the mount inside the child's namespace; the /etc/hosts of the
    // machine running the tests is not covered by it.
    const ChildResult r = RunChild({"unshare", "--mount", "--propagation", "private", "sh", "-c", script});
    if (r.exitCode == 99 || r.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "cannot mount over /etc/hosts in a namespace here: " << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err;
    // A bind mount shows the same file under a second path, so what was written through /etc/hosts
    // can be read here under the original name.
    EXPECT_EQ(BEFORE + "127.0.0.1       blog.test", TempDir::ReadFile(system));
    EXPECT_EQ(BEFORE, TempDir::ReadFile(other));
}

// Two separate questions are asked of each name. NeedsNoEntry holds for localhost and for names
// ending in ".localhost", in any capitalisation; the dot counts, so "notlocalhost" does need an
// entry.
TEST(HostsFileRules, HostNames)
{
    struct Case {
        const char* name;
        bool valid;
        bool needsNoEntry;
    } cases[] = {
        {"blog.localhost", true, true},
        {"LOCALHOST", true, true},
        {"a.b.Localhost", true, true},
        {"blog.test", true, false},
        {"my_site-2.example", true, false},
        {"localhost.example", true, false}, // only names under .localhost
        {"notlocalhost", true, false},
        {"x", true, false},
        {"blog.", false, false},
        {"-blog.test", false, false},
        {"blog.-x", false, false}, // no label starts with "-", the first or a later one
        {"blog-.x", false, false}, // nor ends with it
        {"a..b.test", false, false},
        {"a b", false, false},
        {"a/b", false, false},
        {"a:b", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, velHostsFile::IsValidHostName(c.name)) << c.name;
        EXPECT_EQ(c.needsNoEntry, velHostsFile::NeedsNoEntry(c.name)) << c.name;
    }
    // These sit at the upper limits: labels of 63 characters, then a name of 63 + 63 + 63 + 61
    // characters plus three dots, 253 in all. wxString takes the character before the count,
    // std::string the other way round.
    EXPECT_TRUE(velHostsFile::IsValidHostName(wxString('a', 63) + "." + wxString('b', 63)));
    EXPECT_TRUE(velHostsFile::IsValidHostName(wxString('a', 63) + "." + wxString('b', 63) + "." +
                                              wxString('c', 63) + "." + wxString('d', 61)));
}

TEST(HostsFileRules, WhatTheSystemFileAlreadySays)
{
    struct Case {
        const char* text;
        bool hasEntry; // maps blog.test to 127.0.0.1
        bool names;    // names blog.test at all
    } cases[] = {
        {"127.0.0.1 blog.test\n", true, true},
        {"127.0.0.1\tlocalhost BLOG.test\r\n", true, true},
        {"10.0.0.5 blog.test\n127.0.0.1 blog.test\n", false, true}, // the first line wins
        {"# 127.0.0.1 blog.test\n", false, false},
        {"127.0.0.1 nas # blog.test\n", false, false},
        {"127.0.0.1 blog.test.other\n", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hasEntry, velHostsFile::HasEntry(c.text, "blog.test")) << c.text;
        EXPECT_EQ(c.names, velHostsFile::NamesHost(c.text, "blog.test")) << c.text;
    }
}
