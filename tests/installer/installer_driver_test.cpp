// The CMS installer driver with the real PHP and setup script of a throwaway
// stack, against its MariaDB, driven by a console event loop: wxWidgets
// reports the script's end there and the driver's timer reads its output.
// Scripts that fail on purpose are small PHP files of the test's own.
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "sites/installer_driver.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"
#include "sites/site_sequence.h"

#include "support/log_capture.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/weakref.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The message of the CCException that `fn` raises, "" if none.
template <typename Fn> wxString ErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const CCException& e) {
        return e.GetMessage();
    }
    return "";
}

// The command line of every process of the machine, as any user may read
// it in /proc (arguments joined with blanks).
std::vector<std::string> AllCommandLines()
{
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char& c : text)
            if (c == '\0')
                c = ' ';
        if (!text.empty())
            lines.push_back(text);
    }
    return lines;
}

class Outcomes : public wxEvtHandler {
public:
    Outcomes()
    {
        Bind(velEVT_SITE_MANAGER, [this](velSiteManagerEvent& event) {
            codes.push_back(event.GetCode());
            messages.push_back(event.GetMessage());
            origins.push_back(event.GetOrigin());
        });
    }
    std::vector<int> codes;
    std::vector<wxString> messages;
    std::vector<int> origins;
};

class InstallerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_stack = &TestStack::Shared();
        MariaDbServer::BindClientLibrary();
    }

    void SetUp() override
    {
        velConfig* cfg = velConfig::LoadFrom(s_stack->Dir());
        mgr.reset(velSiteManager::CreateFromConfig(cfg->GetStatic()));
        php = s_stack->Path("php/bin/php");
    }

    void TearDown() override
    {
        mgr.reset();
        velConfig::ResetForTesting();
    }

    // Runs the event loop until the handler has heard an outcome, calling
    // `each` on every round.
    bool WaitForOutcome(double seconds = 30, const std::function<void()>& each = {})
    {
        wxConsoleEventLoop loop; // the console loop: this program has no windows
        wxEventLoopActivator active(&loop);
        wxStopWatch watch;
        while (outcomes.codes.empty()) {
            if (each)
                each();
            loop.DispatchTimeout(20);
            wxTheApp->ProcessPendingEvents();
            if (watch.Time() > seconds * 1000)
                return false;
        }
        return true;
    }

    // A site made the way the panel makes one, with an empty database.
    velSiteWInfo NewSite(const std::string& tag, const wxString& urlPath = wxString())
    {
        static int counter = 0;
        const wxString n = wxString::Format("%d", ++counter);
        velSiteInfo si;
        si.host = tag + n + ".localhost";
        si.dbName = "inst_" + tag + n;
        si.drupalSiteDir = si.host;
        si.urlPath = urlPath;
        mgr->CreateSite(si);
        velSiteWInfo info;
        info.host = si.host;
        info.siteName = "Site " + n;
        info.username = "admin";
        info.password = "clear text pass";
        info.email = "admin@example.com";
        return info;
    }

    std::string Sql(const std::string& sql) const
    {
        std::string out = s_stack->Sql(sql);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Launches a driver; the reference tells whether it is still there.
    wxWeakRef<velDrupalWebInstallDriver> Launch(const wxString& script, const wxString& phpPath = wxString())
    {
        auto* driver =
            new velDrupalWebInstallDriver(phpPath.empty() ? php : phpPath, script, "Name", "admin", "pw",
                                          "a@example.com", "http://x.localhost:1/", &outcomes);
        wxWeakRef<velDrupalWebInstallDriver> ref(driver);
        driver->Launch();
        return ref;
    }

    static TestStack* s_stack;
    std::unique_ptr<velSiteManager> mgr;
    wxString php;
    Outcomes outcomes;
};

TestStack* InstallerTest::s_stack = nullptr;

} // namespace

TEST_F(InstallerTest, InstallsANewSiteWithItsAdministrator)
{
    velSiteWInfo info = NewSite("inst");
    // Outside ASCII: the script gets Base64 of the UTF-8 bytes.
    info.username = wxString::FromUTF8("Bjørn");
    info.siteName = wxString::FromUTF8("Blåbær Café");
    LogCapture log;

    mgr->RunWebInstaller(info, &outcomes);
    ASSERT_TRUE(WaitForOutcome());

    EXPECT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_INSTALLED});
    EXPECT_EQ(outcomes.messages[0], "") << outcomes.messages[0];
    EXPECT_EQ(outcomes.origins, std::vector<int>{velSITE_OP_CREATE});
    velSiteInfo si;
    mgr->GetSiteByHost(info.host, &si);
    EXPECT_EQ(Sql("SELECT name, mail FROM `" + si.dbName.utf8_string() + "`.users WHERE uid = 1"),
              "Bjørn\tadmin@example.com");
    EXPECT_EQ(Sql("SELECT value FROM `" + si.dbName.utf8_string() + "`.variable WHERE name = 'site_name'"),
              "s:14:\"Blåbær Café\";");

    // The readable command is logged, with the password masked; its Base64
    // form, which anyone could decode, is not logged either.
    const wxString all = log.All();
    const wxString base = wxString::Format("http://%s:%d//", info.host, s_stack->ApachePort());
    EXPECT_NE(all.find("velDrupalWebInstallDriver launched\n"), wxString::npos) << all;
    EXPECT_NE(
        all.find(wxString::FromUTF8(" finishinst --profile=velora --site_name=Blåbær Café --username=Bjørn "
                                    "--password=********** --email=admin@example.com --baseurl=") +
                 base + "\n"),
        wxString::npos)
        << all;
    EXPECT_EQ(all.find("clear text pass"), wxString::npos);
    EXPECT_EQ(all.find(TestStack::Base64("clear text pass")), wxString::npos);
    EXPECT_EQ(all.find(TestStack::Base64("Bjørn")), wxString::npos);
}

TEST_F(InstallerTest, CommandLineCarriesBase64OfUtf8AndThePasswordGoesToStandardInput)
{
    velDrupalWebInstallDriver* driver = new velDrupalWebInstallDriver(
        "/opt/stack/php/bin/php", "/opt/stack/my scripts/setup.php", wxString::FromUTF8("Ünïcödé"),
        wxString::FromUTF8("Bjørn"), wxString::FromUTF8("pä\"w"), "b@example.com", "http://a.localhost:8082//",
        nullptr);
    // One argument each, as the script gets them: no quoting, no shell.
    const std::vector<wxString> expected = {
        "/opt/stack/php/bin/php",
        "/opt/stack/my scripts/setup.php",
        "finishinst",
        "--profile=" + TestStack::Base64("velora"),
        "--site_name=" + TestStack::Base64("Ünïcödé"),
        "--username=" + TestStack::Base64("Bjørn"),
        "--password=-",
        "--email=" + TestStack::Base64("b@example.com"),
        "--baseurl=" + TestStack::Base64("http://a.localhost:8082//")};
    EXPECT_EQ(driver->GetArguments(), expected);
    EXPECT_EQ(driver->GetPasswordInput(), TestStack::Base64("pä\"w") + "\n");
    delete driver; // never launched
}

// While a real install runs, every command line of the machine is read, as
// any local user could: none holds the password or its Base64, neither the
// clear text nor a hash carried over from the latest site. The stack's PHP
// sits behind a stand-in that holds the run until the test has seen its
// command line, then hands over to the real PHP with the same arguments.
TEST_F(InstallerTest, ThePasswordNeverStandsInACommandLine)
{
    struct Case {
        const char* why;
        std::string password;
        bool isHash;
    } const cases[] = {
        {"a password typed by the user", "Secret-Pass-4711", false},
        {"the hash carried over from the latest site",
         "$2y$10$iaJ8CPVzNnsTdRjKH34l8.T.FYKk9yTVNoitLlH3UEyS9YILGeGgG", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        outcomes.codes.clear();
        outcomes.messages.clear();
        TempDir dir;
        const std::string release = (dir / "release").utf8_string();
        const wxString holder = dir.WriteFile(
            "php", "#!/bin/sh\nwhile [ ! -e '" + release + "' ]; do sleep 0.02; done\nexec '" +
                       php.utf8_string() + "' \"$@\"\n");
        ASSERT_EQ(0, chmod(holder.utf8_str(), 0755));

        velSiteWInfo info = NewSite("secret");
        info.password = wxString::FromUTF8(c.password);
        velSiteInfo si;
        mgr->GetSiteByHost(info.host, &si);
        const wxString baseUrl = wxString::Format("http://%s:%d//", info.host, s_stack->ApachePort());
        (new velDrupalWebInstallDriver(holder, mgr->GetSetupScriptPath(), info.siteName, info.username,
                                       info.password, info.email, baseUrl, &outcomes))
            ->Launch();

        const std::vector<std::string> secrets = {c.password, TestStack::Base64(c.password)};
        int seen = 0;
        std::vector<std::string> leaks;
        ASSERT_TRUE(WaitForOutcome(120, [&] {
            for (const std::string& line : AllCommandLines()) {
                if (line.find(" finishinst ") == std::string::npos)
                    continue;
                if (++seen == 1)
                    TestStack::WriteText(release, ""); // seen while held: let PHP run
                for (const std::string& secret : secrets)
                    if (line.find(secret) != std::string::npos)
                        leaks.push_back(line);
            }
        }));
        EXPECT_GT(seen, 0) << "the install's command line was never seen";
        EXPECT_EQ(leaks, std::vector<std::string>{});
        ASSERT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_INSTALLED}) << outcomes.messages[0];

        // The script got it all the same, through its standard input.
        const std::string pass =
            Sql("SELECT pass FROM `" + si.dbName.utf8_string() + "`.users WHERE uid = 1");
        if (c.isHash)
            EXPECT_EQ(pass, c.password);
        else
            EXPECT_TRUE(s_stack->PasswordVerifies(c.password, pass)) << pass;
    }
}

TEST_F(InstallerTest, FailuresAreReportedWithBothOutputs)
{
    TempDir dir;
    struct Case {
        const char* why;
        std::string script;
        wxString message;
    } cases[] = {
        // The lines stand next to each other without a separator.
        {"two lines, then exit 1",
         "<?php echo \"first line\\nsecond line\\n\"; fwrite(STDERR, \"bad thing\\n\"); exit(1);",
         "Cannot execute command. (1)\nSTDOUT: first linesecond line\nSTDERR: bad thing"},
        {"only standard error", "<?php fwrite(STDERR, \"Error: no settings file\\r\\n\"); exit(2);",
         "Cannot execute command. (2)\nSTDOUT: \nSTDERR: Error: no settings file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        outcomes.codes.clear();
        outcomes.messages.clear();
        const wxWeakRef<velDrupalWebInstallDriver> driver = Launch(dir.WriteFile("setup.php", c.script));
        EXPECT_TRUE(driver) << "running";
        ASSERT_TRUE(WaitForOutcome());
        EXPECT_FALSE(driver) << "the driver deletes itself once it has reported";
        EXPECT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_FAILED});
        EXPECT_EQ(outcomes.messages[0], c.message);
    }
}

TEST_F(InstallerTest, AProgramThatEndsAtOnceIsReportedOnceWithItsOutput)
{
    // A program this quick can end while it is still being started: its end
    // and what it wrote must count all the same.
    TempDir dir;
    const wxWeakRef<velDrupalWebInstallDriver> driver =
        Launch(dir.WriteFile("setup.sh", "echo gone >&2; exit 4\n"), "/bin/sh");
    ASSERT_TRUE(WaitForOutcome());
    wxTheApp->ProcessPendingEvents(); // a second report would be queued by now
    EXPECT_FALSE(driver) << "the driver deletes itself once it has reported";
    EXPECT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_FAILED});
    EXPECT_EQ(outcomes.messages[0], "Cannot execute command. (4)\nSTDOUT: \nSTDERR: gone");
}

TEST_F(InstallerTest, OutputBeyondAPipeBufferDoesNotStallTheScript)
{
    TempDir dir;
    // 400 kB on each stream, far beyond what a pipe holds, before the exit.
    Launch(dir.WriteFile("setup.php", "<?php for ($i = 0; $i < 40000; $i++) { echo \"out line $i\\n\"; "
                                      "fwrite(STDERR, \"err line $i\\n\"); } exit(3);"));
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_FAILED});
    const wxString& m = outcomes.messages[0];
    EXPECT_TRUE(m.StartsWith("Cannot execute command. (3)\nSTDOUT: out line 0out line 1out line 2"))
        << m.Left(200);
    EXPECT_NE(m.find("out line 39999\nSTDERR: err line 0err line 1"), wxString::npos);
    EXPECT_TRUE(m.EndsWith("err line 39998err line 39999"));
}

TEST_F(InstallerTest, AScriptThatFailsOnAnInstalledSite)
{
    const velSiteWInfo info = NewSite("twice");
    mgr->RunWebInstaller(info, &outcomes);
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_INSTALLED});

    outcomes.codes.clear();
    mgr->RunWebInstaller(info, &outcomes);
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_FAILED});
    EXPECT_EQ(outcomes.messages.back(), "Cannot execute command. (1)\nSTDOUT: \nSTDERR: Error: The site is "
                                        "already installed: its database has tables");
}

TEST_F(InstallerTest, WithoutPhpOrSite)
{
    const wxWeakRef<velDrupalWebInstallDriver> driver =
        Launch(s_stack->CodebaseDir() + "/scripts/velora-setup.php", "/nonexistent/php/bin/php");
    EXPECT_FALSE(driver) << "discarded at once";
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_FAILED});
    EXPECT_EQ(outcomes.messages[0], "Cannot execute PHP");

    velSiteWInfo unknown;
    unknown.host = "nowhere.localhost";
    EXPECT_EQ(ErrorOf([&] { mgr->RunWebInstaller(unknown, &outcomes); }),
              "Site with host 'nowhere.localhost' not found");
}

// The sequence after a site change, step by step, with the real installer:
// a creation runs the installer once Apache has restarted, then gives the
// administrator the carried-over password unless the details are custom,
// and records the latest created site; a failure ends it with its message;
// an edit ends with the restart.
TEST_F(InstallerTest, SequenceAfterASiteChange)
{
    const wxString carried = "$S$carried-over-hash";
    struct Case {
        const char* why;
        bool create, custom;
        int failAt; // the code that reports a failure instead of success; -1: none
        velSiteChangeSequence::State end;
        bool passwordIsCarried;
    } cases[] = {
        {"a creation takes the latest site's password", true, false, -1, velSiteChangeSequence::DONE, true},
        {"custom details keep the typed one", true, true, -1, velSiteChangeSequence::DONE, false},
        {"a failed installer changes nothing more", true, false, velSITE_EVT_INSTALLED,
         velSiteChangeSequence::FAILED, false},
        {"an edit ends with the restart", false, false, -1, velSiteChangeSequence::DONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        outcomes.codes.clear();
        const wxString latest = mgr->GetLatestCreatedSite();
        velSiteChangeSequence sequence(mgr.get());
        velSiteWInfo info;
        if (c.create) {
            info = NewSite("seq");
            info.custom = c.custom;
            info.password = c.custom ? wxString("Typed-secret-1") : carried;
            sequence.StartCreate(info);
        } else {
            sequence.StartChange();
        }
        EXPECT_EQ(sequence.GetState(), velSiteChangeSequence::WAITING);
        const int origin = c.create ? velSITE_OP_CREATE : velSITE_OP_EDIT;
        velSiteChangeSequence::State state =
            sequence.Handle(velSiteManagerEvent(velSITE_EVT_APACHE_RESTARTED, wxString(), origin), &outcomes);
        if (c.create) {
            ASSERT_EQ(state, velSiteChangeSequence::WAITING) << sequence.GetMessage();
            ASSERT_TRUE(WaitForOutcome()) << "the installer reports";
            ASSERT_EQ(outcomes.codes, std::vector<int>{velSITE_EVT_INSTALLED}) << outcomes.messages[0];
            const velSiteManagerEvent outcome = c.failAt == velSITE_EVT_INSTALLED
                                                    ? velSiteManagerEvent(velSITE_EVT_FAILED, "Installer failed")
                                                    : velSiteManagerEvent(velSITE_EVT_INSTALLED);
            state = sequence.Handle(outcome, &outcomes);
        } else {
            EXPECT_TRUE(outcomes.codes.empty()) << "no installer for an edit";
        }
        EXPECT_EQ(state, c.end);
        EXPECT_EQ(sequence.GetMessage(), c.end == velSiteChangeSequence::FAILED ? "Installer failed" : "");
        if (!c.create)
            continue;
        velSiteInfo si;
        mgr->GetSiteByHost(info.host, &si);
        const std::string pass = Sql("SELECT pass FROM `" + si.dbName.utf8_string() + "`.users WHERE uid = 1");
        EXPECT_EQ(pass == carried.utf8_string(), c.passwordIsCarried) << pass;
        EXPECT_EQ(mgr->GetLatestCreatedSite(), c.end == velSiteChangeSequence::DONE ? info.host : latest);
    }
}

// A page closed while the installer runs misses the outcome; the driver
// still ends and goes.
TEST_F(InstallerTest, AHandlerGoneBeforeTheOutcomeMissesIt)
{
    TempDir dir;
    const wxString script = dir.WriteFile("slow.php", "<?php usleep(300000); echo 'done';\n");
    auto* gone = new Outcomes;
    auto* driver = new velDrupalWebInstallDriver(php, script, "Name", "admin", "pw", "a@example.com",
                                                 "http://x.localhost:1/", gone);
    wxWeakRef<velDrupalWebInstallDriver> ref(driver);
    driver->Launch();
    delete gone;
    wxConsoleEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxStopWatch watch;
    while (ref && watch.Time() < 30000) {
        loop.DispatchTimeout(20);
        wxTheApp->ProcessPendingEvents();
    }
    EXPECT_FALSE(ref) << "the driver ended";
}
