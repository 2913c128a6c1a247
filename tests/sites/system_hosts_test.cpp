// How a site's name reaches the system's hosts file when the stack keeps its
// own: directly, through the helper behind the elevator, or by the user's
// hand. The elevator (pkexec, not installed here) and the helper are
// replaced by small scripts that record how they were called and answer as
// a case tells them. The panel runs a helper only while nobody but root can
// change it: run as root, the tests' helper is root's own in a folder of
// root's; run as another user, it is that user's, and only its refusal can
// be seen.
#include "site_env.h"

#include "sites/hosts_file.h"
#include "sites/system_hosts.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records "elevator <args>", then runs its arguments (after pkexec's option)
// or answers with the code in the file "elevator-answer".
const char* const FAKE_ELEVATOR = "#!/bin/sh\n"
                                  "dir=$(dirname \"$0\")\n"
                                  "echo \"elevator $*\" >>\"$dir/calls\"\n"
                                  "[ \"$1\" = --disable-internal-agent ] && shift\n"
                                  "code=$(cat \"$dir/elevator-answer\" 2>/dev/null || echo 0)\n"
                                  "[ \"$code\" = 0 ] && exec \"$@\"\n"
                                  "exit \"$code\"\n";
// Records "helper <args>" and answers with the code in "helper-answer".
const char* const FAKE_HELPER = "#!/bin/sh\n"
                                "dir=$(dirname \"$0\")\n"
                                "echo \"helper $*\" >>\"$dir/calls\"\n"
                                "exit $(cat \"$dir/helper-answer\" 2>/dev/null || echo 0)\n";

class SystemHostsTest : public ::testing::Test {
protected:
    // Read-only bind mounts (how root meets a file it may not write) are
    // kept to a mount namespace of this program's own where possible.
    static void SetUpTestSuite()
    {
        static const bool isPrivate = getuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)isPrivate;
    }

    void TearDown() override
    {
        if (!m_mounted.empty())
            umount2(m_mounted.fn_str(), MNT_DETACH);
        m_mounted.clear();
    }

    wxString Script(const wxString& name, const char* text)
    {
        const wxString path = dir.WriteFile(name, text);
        chmod(path.fn_str(), 0755);
        return path;
    }

    // Makes the file one this process may not write, whoever it runs as.
    bool MakeUnwritable(const wxString& path)
    {
        if (getuid() != 0)
            return chmod(path.fn_str(), 0444) == 0;
        if (mount(path.fn_str(), path.fn_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_mounted = path;
        return mount(nullptr, path.fn_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

    // A helper script in `folder`, executable, as the cases make it.
    static wxString Helper(const TempDir& folder, const char* text)
    {
        const wxString path = folder.WriteFile("bin/velora-hosts", text);
        chmod(path.fn_str(), 0755);
        chmod((folder / "bin").fn_str(), 0755);
        return path;
    }

    static bool IsRoot() { return geteuid() == 0; }

    TempDir dir;

private:
    wxString m_mounted;
};

class RecordingSink : public velSiteNoticeSink {
public:
    void OnSiteNotice(const wxString& text) override { notices.push_back(text); }
    void RunWhileWaiting(const wxString& message, const std::function<void()>& work) override
    {
        waits.push_back(message);
        work();
    }
    std::vector<wxString> notices;
    std::vector<wxString> waits;
};

} // namespace

TEST_F(SystemHostsTest, ChoiceOfRoute)
{
    const std::string base = "127.0.0.1 localhost\n10.0.0.2 nas\n";
    struct Case {
        const char* why;
        const char* op; // "add" or "remove"
        const char* host;
        std::string system; // the system file before
        bool writable;
        bool helperInstalled;
        bool elevatorInstalled;
        const char* elevatorAnswer; // 126: the password dialog was dismissed
        const char* helperAnswer;
        velSystemHosts::Route route;
        const char* calls;       // what the scripts recorded, "<H>" for the helper's path
        std::string systemAfter; // "" : unchanged
        const char* notice;      // a part of the notice, "" for none
        const char* newHost = ""; // for "rename"
    } cases[] = {
        {"a .localhost name needs no entry", "add", "blog.localhost", base, false, true, true, "0", "0",
         velSystemHosts::ROUTE_NOT_NEEDED, "", "", ""},
        {"the system file maps the name already", "add", "blog.test", base + "127.0.0.1 blog.test\n", false,
         true, true, "0", "0", velSystemHosts::ROUTE_NOT_NEEDED, "", "", ""},
        {"a writable system file is changed directly", "add", "blog.test", base, true, true, true, "0", "0",
         velSystemHosts::ROUTE_DIRECT, "", base + "127.0.0.1       blog.test", ""},
        {"otherwise the helper runs behind the elevator", "add", "blog.test", base, false, true, true, "0",
         "0", velSystemHosts::ROUTE_HELPER,
         "elevator --disable-internal-agent <H> add blog.test\nhelper add blog.test\n", "", ""},
        {"the password dialog dismissed: the user is told the line", "add", "blog.test", base, false, true,
         true, "126", "0", velSystemHosts::ROUTE_USER,
         "elevator --disable-internal-agent <H> add blog.test\n", "",
         "add this line to <S> (as administrator):\n\n127.0.0.1       blog.test"},
        {"no elevator on this system", "add", "blog.test", base, false, true, false, "0", "0",
         velSystemHosts::ROUTE_USER, "", "", "127.0.0.1       blog.test"},
        {"the helper refuses", "add", "blog.test", base, false, true, true, "0", "1",
         velSystemHosts::ROUTE_USER,
         "elevator --disable-internal-agent <H> add blog.test\nhelper add blog.test\n", "",
         "127.0.0.1       blog.test"},
        {"a stack without the helper never touches the system file", "add", "blog.test", base, true, false,
         true, "0", "0", velSystemHosts::ROUTE_USER, "", "", "127.0.0.1       blog.test"},
        {"removing a name the system file does not have asks nobody", "remove", "blog.test", base, false,
         true, true, "0", "0", velSystemHosts::ROUTE_NOT_NEEDED, "", "", ""},
        {"removing through the helper", "remove", "blog.test", base + "127.0.0.1 blog.test\n", false, true,
         true, "0", "0", velSystemHosts::ROUTE_HELPER,
         "elevator --disable-internal-agent <H> remove blog.test\nhelper remove blog.test\n", "", ""},
        {"removing from a writable file keeps the other lines", "remove", "blog.test",
         "127.0.0.1 localhost\n127.0.0.1 blog.test\n10.0.0.2 nas\n", true, true, true, "0", "0",
         velSystemHosts::ROUTE_DIRECT, "", base, ""},
        {"removal dismissed: the user is told which name to remove", "remove", "blog.test",
         base + "127.0.0.1 blog.test\n", false, true, true, "126", "0", velSystemHosts::ROUTE_USER,
         "elevator --disable-internal-agent <H> remove blog.test\n", "",
         "Remove the name blog.test from <S> (as administrator)."},
        // A new name for a site is one change of the file: one password prompt.
        {"renaming outside .localhost is one call of the helper", "rename", "old.test",
         base + "127.0.0.1 old.test\n", false, true, true, "0", "0", velSystemHosts::ROUTE_HELPER,
         "elevator --disable-internal-agent <H> rename old.test new.test\nhelper rename old.test new.test\n", "",
         "", "new.test"},
        {"renaming into .localhost only removes", "rename", "old.test", base + "127.0.0.1 old.test\n", false,
         true, true, "0", "0", velSystemHosts::ROUTE_HELPER,
         "elevator --disable-internal-agent <H> remove old.test\nhelper remove old.test\n", "", "",
         "new.localhost"},
        {"renaming from .localhost only adds", "rename", "old.localhost", base, false, true, true, "0", "0",
         velSystemHosts::ROUTE_HELPER, "elevator --disable-internal-agent <H> add new.test\nhelper add new.test\n",
         "", "", "new.test"},
        {"renaming a name the system file lacks only adds", "rename", "old.test", base, false, true, true, "0",
         "0", velSystemHosts::ROUTE_HELPER,
         "elevator --disable-internal-agent <H> add new.test\nhelper add new.test\n", "", "", "new.test"},
        {"renaming in a writable file", "rename", "old.test", "127.0.0.1 old.test\n" + base, true, true, true,
         "0", "0", velSystemHosts::ROUTE_DIRECT, "", base + "127.0.0.1       new.test", "", "new.test"},
        {"renaming dismissed: the user is told both", "rename", "old.test", base + "127.0.0.1 old.test\n",
         false, true, true, "126", "0", velSystemHosts::ROUTE_USER,
         "elevator --disable-internal-agent <H> rename old.test new.test\n", "",
         "Remove the name old.test from <S> (as administrator).\n\nTo open new.test in the browser, add this "
         "line to <S> (as administrator):\n\n127.0.0.1       new.test",
         "new.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Only root can make a helper that the panel runs.
        if (!IsRoot() && std::string(c.calls).find("<H>") != std::string::npos)
            continue;
        TearDown();
        TempDir scratch;
        const wxString system = scratch.WriteFile("etc/hosts", c.system);
        if (!c.writable && !MakeUnwritable(system))
            GTEST_SKIP() << "cannot make a file read-only for this user here";
        const wxString calls = scratch / "bin/calls";
        const wxString helper = Helper(scratch, FAKE_HELPER);
        if (!c.helperInstalled)
            wxRemoveFile(helper);
        wxString elevator = scratch.WriteFile("bin/pkexec", FAKE_ELEVATOR);
        chmod(elevator.fn_str(), 0755);
        if (!c.elevatorInstalled)
            elevator = scratch / "bin/no-such-pkexec";
        scratch.WriteFile("bin/elevator-answer", c.elevatorAnswer);
        scratch.WriteFile("bin/helper-answer", c.helperAnswer);

        const velSystemHosts access(system, helper, elevator);
        const std::string op = c.op;
        const velSystemHosts::Outcome outcome = op == "add"      ? access.Add(c.host)
                                                : op == "remove" ? access.Remove(c.host)
                                                                 : access.Rename(c.host, c.newHost);

        EXPECT_EQ(c.route, outcome.route);
        wxString expectedCalls = c.calls;
        expectedCalls.Replace("<H>", helper);
        EXPECT_EQ(expectedCalls.utf8_string(), wxFileExists(calls) ? TempDir::ReadFile(calls) : "");
        EXPECT_EQ(c.systemAfter.empty() ? c.system : c.systemAfter, TempDir::ReadFile(system));
        wxString notice = c.notice;
        notice.Replace("<S>", system);
        if (notice.empty()) {
            EXPECT_EQ("", outcome.notice);
        } else {
            EXPECT_NE(wxNOT_FOUND, outcome.notice.Find(notice)) << outcome.notice;
        }
        if (outcome.route == velSystemHosts::ROUTE_USER && op != "rename") {
            EXPECT_NE(wxNOT_FOUND, outcome.notice.Find(c.host)) << outcome.notice;
        }
    }
}

TEST_F(SystemHostsTest, AHelperThatOthersCouldChangeIsNeverRun)
{
    // Whoever could replace the helper would run as root the next time the
    // administrator types the password: the panel leaves such a helper
    // alone and tells the user the line to add, and why.
    struct Case {
        const char* why;
        std::function<void(const wxString& helper)> spoil;
        const char* reason; // a part of the reason in the notice; "<H>" the helper, "<D>" its folder
    };
    std::vector<Case> cases;
    if (IsRoot()) {
        cases = {
            {"it belongs to another user", [](const wxString& h) { chown(h.fn_str(), 65534, 65534); },
             "<H> belongs to user 65534, not to root"},
            {"every user may write it", [](const wxString& h) { chmod(h.fn_str(), 0757); },
             "<H> may be written by every user"},
            {"its group may write it", [](const wxString& h) { chmod(h.fn_str(), 0775); },
             "<H> may be written by the group"},
            {"every user may write its folder",
             [](const wxString& h) { chmod(wxFileName(h).GetPath().fn_str(), 0777); },
             "<D> may be written by every user"},
            {"its folder belongs to another user",
             [](const wxString& h) { chown(wxFileName(h).GetPath().fn_str(), 65534, 65534); },
             "<D> belongs to user 65534"},
            {"it is a link to a file every user may write",
             [](const wxString& h) {
                 const wxString target = h + ".real";
                 wxRenameFile(h, target);
                 chmod(target.fn_str(), 0777);
                 symlink(target.fn_str(), h.fn_str());
             },
             ".real may be written by every user"},
        };
    } else {
        cases = {{"it belongs to this user", [](const wxString&) {}, "<H> belongs to user"}};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        TempDir scratch;
        const wxString system = scratch.WriteFile("etc/hosts", "127.0.0.1 localhost\n");
        if (!MakeUnwritable(system))
            GTEST_SKIP() << "cannot make a file read-only for this user here";
        const wxString helper = Helper(scratch, FAKE_HELPER);
        const wxString elevator = Script("pkexec", FAKE_ELEVATOR);
        c.spoil(helper);
        const wxString calls = scratch / "bin/calls";

        const velSystemHosts::Outcome outcome = velSystemHosts(system, helper, elevator).Add("blog.test");
        EXPECT_EQ(velSystemHosts::ROUTE_USER, outcome.route);
        EXPECT_FALSE(wxFileExists(calls)) << "the elevator was asked: " << TempDir::ReadFile(calls);
        EXPECT_FALSE(wxFileExists(dir / "calls"));
        wxString reason = c.reason;
        reason.Replace("<H>", helper);
        reason.Replace("<D>", wxFileName(helper).GetPath());
        EXPECT_TRUE(outcome.notice.StartsWith("To open blog.test in the browser, add this line to " + system +
                                              " (as administrator):\n\n127.0.0.1       blog.test\n\n"
                                              "The panel's hosts-file helper was not run: "))
            << outcome.notice;
        EXPECT_NE(wxNOT_FOUND, outcome.notice.Find(reason)) << outcome.notice;
        EXPECT_EQ("127.0.0.1 localhost\n", TempDir::ReadFile(system));
    }
}

TEST(SiteManagerHosts, TheUserHearsOnceWhatToAddByHand)
{
    SiteEnv env;
    RecordingSink sink;
    env.mgr->SetNoticeSink(&sink);

    // The stack's own file always gets the entry; the system file is left
    // alone here (no helper), so the user is told the line, once.
    env.mgr->AddEntryToHostsFile("blog.test");
    EXPECT_NE(std::string::npos, TempDir::ReadFile(env.hostsFile).find("\n127.0.0.1       blog.test"));
    EXPECT_EQ("127.0.0.1 localhost\n", TempDir::ReadFile(env.systemHostsFile));
    ASSERT_EQ(1u, sink.notices.size());
    EXPECT_EQ("To open blog.test in the browser, add this line to " + env.systemHostsFile +
                  " (as administrator):\n\n127.0.0.1       blog.test",
              sink.notices[0]);

    // Names under .localhost need nothing from the user.
    env.mgr->AddEntryToHostsFile("blog.localhost");
    env.mgr->RemoveEntryFromHostsFile("blog.localhost");
    EXPECT_EQ(1u, sink.notices.size());

    // Nothing to remove from the system file: nothing to say.
    env.mgr->RemoveEntryFromHostsFile("blog.test");
    EXPECT_EQ(1u, sink.notices.size());
    EXPECT_EQ(std::string::npos, TempDir::ReadFile(env.hostsFile).find("blog.test"));
}

TEST_F(SystemHostsTest, RenamingASiteAsksForThePasswordOnce)
{
    // The site manager's rename: the stack's own file in one write, the
    // system file in one call of the helper, run through the sink, which is
    // where the GUI waits behind its wait window.
    if (!IsRoot())
        GTEST_SKIP() << "only root can make a helper that the panel runs";
    SiteEnv env;
    RecordingSink sink;
    env.mgr->SetNoticeSink(&sink);
    TempDir scratch;
    const wxString system = scratch.WriteFile("etc/hosts", "127.0.0.1 localhost\n127.0.0.1 old.test\n");
    ASSERT_TRUE(MakeUnwritable(system));
    const wxString helper = Helper(scratch, FAKE_HELPER);
    const wxString elevator = scratch.WriteFile("bin/pkexec", FAKE_ELEVATOR);
    chmod(elevator.fn_str(), 0755);
    env.mgr->SetSystemHosts(velSystemHosts(system, helper, elevator));
    velHostsFile::AddEntryToFile(env.hostsFile, "old.test");

    env.mgr->RenameEntryInHostsFile("old.test", "new.test");
    EXPECT_EQ("elevator --disable-internal-agent " + helper.utf8_string() +
                  " rename old.test new.test\nhelper rename old.test new.test\n",
              TempDir::ReadFile(scratch / "bin/calls"));
    EXPECT_EQ(std::vector<wxString>{"Waiting for the administrator's password..."}, sink.waits);
    EXPECT_TRUE(sink.notices.empty());
    EXPECT_EQ("127.0.0.1 localhost\n127.0.0.1       new.test", TempDir::ReadFile(env.hostsFile));
}

TEST(SiteManagerHosts, ASystemHostsFileOfItsOwnNeedsNoRoute)
{
    // The stack writes the system file itself (the user may write it): the
    // elevator is never asked and nobody is told anything.
    SiteEnv env;
    RecordingSink sink;
    env.mgr->SetNoticeSink(&sink);
    const wxString calls = env.dir / "calls";
    const wxString elevator =
        env.dir.WriteFile("pkexec", "#!/bin/sh\necho \"$*\" >>\"" + calls.utf8_string() + "\"\n");
    chmod(elevator.fn_str(), 0755);
    const wxString helper = env.dir.WriteFile("velora-hosts", "");
    env.mgr->SetSystemHosts(velSystemHosts(env.hostsFile, helper, elevator));

    env.mgr->AddEntryToHostsFile("blog.test");
    env.mgr->RemoveEntryFromHostsFile("blog.test");
    EXPECT_EQ("127.0.0.1 localhost\n", TempDir::ReadFile(env.hostsFile));
    EXPECT_TRUE(sink.notices.empty());
    EXPECT_FALSE(wxFileExists(calls));
}
