// Starts of the stack's real Apache and MariaDB that fail, through the
// service access the panel builds from the stack's configuration: the
// message keeps its first line and says why below it.
#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "platform/processes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "support/test_stack.h"
#include "svc/os_linux.h"

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One stopped stack for the whole program; every case puts back what it broke.
class StartFailureTest : public ::testing::Test {
protected:
    // The stack has to exist before its configuration is loaded, and the configuration has to be
    // loaded before SetUp creates a controller.
    static void SetUpTestSuite()
    {
        s_stack = std::make_unique<TestStack>();
        velConfig::LoadFrom(s_stack->Dir());
    }
    static void TearDownTestSuite()
    {
        s_stack.reset();
        velConfig::ResetForTesting();
    }

    // Each test gets a controller of its own, created before its cases change any file or port.
    // Whatever a case changes must therefore be picked up by a controller that already exists.
    void SetUp() override { m_ctl.reset(CreateSvcControllerInternal()); }

    // The lines of the message the start of `svcId` throws; none when it
    // does not throw (the service is then stopped again).
    std::vector<std::string> FailedStart(int svcId)
    {
        // Only the service exception counts as a failed start. Any other exception leaves this
        // function and fails the test.
        try {
            m_ctl->Start(svcId);
        } catch (const CCSvcCtlException& e) {
            // Kept unsplit, because the Apache test looks for the complete text in the log and the
            // final checks print it.
            m_lastMessage = e.GetMessage();
            std::vector<std::string> lines;
            // The 0 turns off wxSplit's escape character, a backslash by default, so that a
            // backslash in the message stays and every newline splits.
            for (const wxString& line : wxSplit(e.GetMessage(), '\n', 0))
                lines.push_back(line.utf8_string());
            return lines;
        }
        // A server left running would hold its port and get in the way of later cases.
        m_ctl->Stop(svcId);
        return {};
    }

    static std::string Stack(const std::string& relative) { return s_stack->Path(relative); }

    // Replaces a file's text for the life of the object.
    class Edit {
    public:
        // The original is read while the members are initialised, before the body overwrites the
        // file.
        Edit(const std::string& path, const std::function<std::string(const std::string&)>& change)
            : m_path(path), m_original(TestStack::ReadText(path))
        {
            TestStack::WriteText(m_path, change(m_original));
        }
        // Runs also when a failed ASSERT leaves the test early, so a broken configuration does not
        // reach the next test.
        ~Edit() { TestStack::WriteText(m_path, m_original); }

    private:
        std::string m_path;
        std::string m_original;
    };

    // Static because the suite's set-up and tear-down are static and the tests, each an object of
    // its own, share the stack.
    static std::unique_ptr<TestStack> s_stack;
    std::unique_ptr<velSvcControllerInternal> m_ctl;
    wxString m_lastMessage;
};

std::unique_ptr<TestStack> StartFailureTest::s_stack;

// Looks for the text anywhere within a single line; a text that spans two lines is not found.
bool HasLineWith(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// Changes the first match only. Without a match the text comes back as it was; the server would
// then start, FailedStart would return no lines, and the case would fail at its size check.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(StartFailureTest, ApacheSaysWhyItDidNotStart)
{
    const std::string vhosts = Stack("apache/conf/extra/httpd-vhosts.conf");
    const std::string httpdConf = Stack("apache/conf/httpd.conf");
    const std::string launcherLog = "See " + Stack("apache/run/velora-apache.log") + " for more.";
    // The newline belongs to the search text, so that a port such as 8080 does not match the start
    // of a longer number.
    const std::string listen = "Listen " + std::to_string(s_stack->ApachePort()) + "\n";

    struct Case {
        const char* what;
        std::string file; // edited for the case, empty for none
        std::function<std::string(const std::string&)> change;
        bool holdPort;
        std::vector<std::string> causes; // each in a line of its own below the first
        std::string absent;              // must not show: output of an earlier start
        bool moved = false;              // the settings moved Apache to the held port
    };
    const Case cases[] = {
        {"a broken directive in the virtual hosts file",
         vhosts,
         [](const std::string& text) { return "VeloraBogusDirective on\n" + text; },
         false,
         {"AH00526: Syntax error on line 1 of " + vhosts + ":", "Invalid command 'VeloraBogusDirective'",
          launcherLog},
         ""},
        {"a bad Listen line",
         httpdConf,
         [&](const std::string& text) { return Replaced(text, listen, "Listen velora\n"); },
         false,
         {"AH00526: Syntax error on line", "httpd.conf:", launcherLog},
         "VeloraBogusDirective"},
        {"the port held by another program", "", nullptr, true, {launcherLog}, "AH00526"},
        // The port is the one the configuration gives when the start fails.
        {"moved by the settings to a port another program holds", "", nullptr, true, {launcherLog}, "", true},
    };

    // The port holders get a folder and services of their own, apart from the stack under test.
    TempDir holderDir;
    TestServices holderServices(holderDir / "services");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the holder, so at the end of each round the port is released first and
        // the file restored after it, both before the next case begins.
        std::unique_ptr<Edit> edit;
        if (!c.file.empty())
            edit = std::make_unique<Edit>(c.file, c.change);
        std::unique_ptr<SocketHolder> holder;
        int heldPort = 0;
        if (c.holdPort) {
            // An unmoved case needs exactly Apache's port. A moved one passes 0 and takes whatever
            // port the holder reports.
            holder =
                std::make_unique<SocketHolder>(holderServices, "tcp", c.moved ? 0 : s_stack->ApachePort());
            heldPort = holder->Port();
            ASSERT_GT(heldPort, 0);
            if (!c.moved) {
                ASSERT_EQ(s_stack->ApachePort(), heldPort);
            }
        }
        // A reference to the live setting, not a copy: assigning to it changes what the existing
        // controller reads.
        std::atomic<int>& configuredPort = velConfig::Inst()->GetDynamic().services.apachePort;
        if (c.moved) {
            // The moved case names no file, so edit is still empty here and no earlier edit is
            // lost. Both sides have to change: httpd.conf makes Apache try the held port, and the
            // setting lets the message name that port.
            edit = std::make_unique<Edit>(httpdConf, [&](const std::string& text) {
                return Replaced(text, listen, "Listen " + std::to_string(heldPort) + "\n");
            });
            configuredPort = heldPort;
        }
        // Puts the stack's own port back when the round ends, also after a failed ASSERT. In cases
        // that did not move, it writes the value already there.
        struct PortBack {
            std::atomic<int>& port;
            int value;
            ~PortBack() { port = value; }
        } portBack{configuredPort, s_stack->ApachePort()};
        wxLog::FlushActive(); // earlier lines must not land in this capture
        LogCapture log;

        const std::vector<std::string> lines = FailedStart(SVC_ID_APACHE);
        // Ends the test when the server started after all, because lines[0] and lines[1] are read
        // below.
        ASSERT_GE(lines.size(), 2u) << Joined(lines);
        EXPECT_EQ("Cannot start service 'velora-apache'. (1067)", lines[0]);
        // The owner must be the second line, directly below the message, and not just somewhere in
        // the text.
        if (holder) {
            EXPECT_EQ(wxString::Format("Port %d is in use by %s (PID %d).", heldPort,
                                       velProcess::Name(holder->Pid()), holder->Pid())
                          .utf8_string(),
                      lines[1]);
        }
        // The search begins at the second line, so a cause that stood only in the first would not
        // count.
        for (const std::string& cause : c.causes)
            EXPECT_TRUE(HasLineWith(std::vector<std::string>(lines.begin() + 1, lines.end()), cause))
                << cause << "\n"
                << Joined(lines);
        if (!c.absent.empty()) {
            EXPECT_FALSE(HasLineWith(lines, c.absent)) << Joined(lines);
        }
        EXPECT_LE(lines.size(), 1u + 10u + 2u) << Joined(lines); // the lines, then the files to read
        // The whole text, cause included, is in the panel's log too.
        wxLog::FlushActive();
        // Searches for the message as one piece, newlines included, so a log with only its first
        // line would not pass.
        EXPECT_NE(wxNOT_FOUND, log.All().Find(m_lastMessage)) << log.All();
        EXPECT_EQ(SVC_STATUS_NOT_RUNNING, m_ctl->GetStatus(SVC_ID_APACHE));
    }

    // Put right again, the same stack starts.
    EXPECT_TRUE(FailedStart(SVC_ID_APACHE).empty()) << m_lastMessage;
}

TEST_F(StartFailureTest, MariaDbSaysWhyItDidNotStart)
{
    const std::string myCnf = Stack("mysql/my.cnf");
    const std::string errorLog = "See " + Stack("mysql/logs/error.log") + " for more.";
    struct Case {
        const char* what;
        bool badOption;
        bool holdPort;
        std::vector<std::string> causes;
        std::string absent;
    };
    // The second case again relies on the first: the bogus option was reported by the start before
    // and must not be quoted for the held port.
    const Case cases[] = {
        {"an unknown option in its configuration",
         true,
         false,
         {"unknown variable 'velora-bogus-option=1'", errorLog},
         ""},
        {"its port held by another program", false, true, {errorLog}, "velora-bogus-option"},
    };

    TempDir holderDir;
    TestServices holderServices(holderDir / "services");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Edit> edit;
        if (c.badOption)
            edit = std::make_unique<Edit>(myCnf, [](const std::string& text) {
                // The option goes directly below the group heading, so that it belongs to the
                // server's group and the server rejects it.
                return Replaced(text, "[mysqld]\n", "[mysqld]\nvelora-bogus-option=1\n");
            });
        std::unique_ptr<SocketHolder> holder;
        if (c.holdPort) {
            // No port setting is changed here; the holder simply takes the port MariaDB is
            // configured for before the start is tried.
            holder = std::make_unique<SocketHolder>(holderServices, "tcp", s_stack->MysqlPort());
            ASSERT_EQ(s_stack->MysqlPort(), holder->Port());
        }

        const std::vector<std::string> lines = FailedStart(SVC_ID_MYSQL);
        ASSERT_GE(lines.size(), 2u) << Joined(lines);
        EXPECT_EQ("Cannot start service 'velora-mariadb'. (1067)", lines[0]);
        if (holder) {
            EXPECT_EQ(wxString::Format("Port %d is in use by %s (PID %d).", s_stack->MysqlPort(),
                                       velProcess::Name(holder->Pid()), holder->Pid())
                          .utf8_string(),
                      lines[1]);
        }
        for (const std::string& cause : c.causes)
            EXPECT_TRUE(HasLineWith(lines, cause)) << cause << "\n" << Joined(lines);
        if (!c.absent.empty()) {
            EXPECT_FALSE(HasLineWith(lines, c.absent)) << Joined(lines);
        }
        // At most 13 lines: the message, ten lines of cause and two files to read.
        EXPECT_LE(lines.size(), 1u + 10u + 2u) << Joined(lines);
        EXPECT_EQ(SVC_STATUS_NOT_RUNNING, m_ctl->GetStatus(SVC_ID_MYSQL));
    }

    // By now the edit is undone and the holder gone, so an empty result shows that the failed
    // starts left nothing behind that prevents a start. FailedStart also stops the server again.
    EXPECT_TRUE(FailedStart(SVC_ID_MYSQL).empty()) << m_lastMessage;
}

} // namespace
