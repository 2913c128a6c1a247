// Choosing the stack's ports at set-up (./run.sh and scripts/make-stack.sh):
// a port another program holds is refused before anything is made, naming
// that program; an existing stack keeps its ports and says where they change.
#include "setup_run.h"

#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The script is handed to bash by its path in the source tree, so it needs no execute permission.
// With asUser the account changes only when the tests run as root.
ChildResult Script(const std::string& script, const std::vector<std::string>& args, bool asUser = false)
{
    std::vector<std::string> argv = {"bash", SourcePath(script)};
    argv.insert(argv.end(), args.begin(), args.end());
    return asUser ? RunAsUser(argv, {}) : RunChild(argv);
}

// Whether Apache's default port could be bound now.
bool DefaultApachePortFree()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8082);
    // The address stays zero, which is INADDR_ANY, so a program holding 8082 on a single address
    // is enough to make bind fail. The answer holds only for this moment, since closing the socket
    // gives the port back.
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}


TEST(StackPorts, ABusyPortIsRefusedNamingItsHolderBeforeAnythingIsMade)
{
    TempDir tmp;
    const std::string dir = tmp.Path().utf8_string();
    // One case runs as another user, who must be able to reach the folder that would hold the
    // stack.
    OpenForUser(dir);
    TestServices services(tmp / "holders");
    const SocketHolder holder(services, "tcp");
    // With port 0 there would be no busy port to refuse, and the cases below could prove nothing.
    ASSERT_NE(holder.Port(), 0);
    const std::string busy = std::to_string(holder.Port());
    int free = 0;
    // The two ports of a request have to differ, or the one meant to be free would be the busy one
    // and the refusal could name the wrong service.
    do
        free = MariaDbServer::FreePort();
    while (free == holder.Port());
    const std::string freePort = std::to_string(free);
    const std::string byHolder = "is in use by python3 (PID " + std::to_string(holder.Pid()) + ")";
    const std::string stack = dir + "/stack";

    // Each message is a part looked for in standard error. The third case gives no Apache port, so
    // 8082 is checked as well and the expected text depends on whether it is free. The last case
    // depends on the account: under root the script runs as uid 65534 and cannot see the holder's
    // name, otherwise holder and script share one user and the name is shown.
    const struct {
        const char* why;
        std::string script;
        std::vector<std::string> args;
        bool asUser;
        std::string message;
    } cases[] = {
        {"run.sh checks before installing and building",
         "run.sh",
         {"--stack", stack, "--setup-only", "--apache-port", busy, "--mysql-port", freePort},
         false,
         "make-stack: port " + busy + " for Apache " + byHolder + ": choose another one with --apache-port"},
        {"a new stack is refused before its folder is made",
         "scripts/make-stack.sh",
         {"--stack", stack, "--build", VEL_BUILD_DIR, "--apache-port", freePort, "--mysql-port", busy},
         false,
         "make-stack: port " + busy + " for MariaDB " + byHolder + ": choose another one with --mysql-port"},
        // Apache's default is checked first: where a stack of the
        // developer's own holds it, that is what the check says.
        {"the default port of the other service is checked too",
         "scripts/make-stack.sh",
         {"--check", "--stack", stack, "--mysql-port", busy},
         false,
         DefaultApachePortFree() ? "for MariaDB " + byHolder : std::string("port 8082 for Apache is in use")},
        {"a user who may not see the holder's name",
         "scripts/make-stack.sh",
         {"--check", "--stack", stack, "--apache-port", busy, "--mysql-port", freePort},
         true,
         geteuid() == 0 ? "for Apache is in use by a program of another user" : "for Apache " + byHolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ChildResult r = Script(c.script, c.args, c.asUser);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Checked after each case, so a folder made by one refused request cannot pass unnoticed
        // into the next.
        EXPECT_FALSE(fs::exists(stack));
    }
    // The same request on two free ports passes the check.
    int other = 0;
    // Apache gets the free port here, so MariaDB needs another one that is neither that nor the
    // held one.
    do
        other = MariaDbServer::FreePort();
    while (other == holder.Port() || other == free);
    const ChildResult ok = Script("scripts/make-stack.sh", {"--check", "--stack", stack, "--apache-port",
                                                            freePort, "--mysql-port", std::to_string(other)});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_FALSE(fs::exists(stack)) << "a check makes nothing";
}

TEST(StackPorts, AnExistingStackKeepsItsPortsAndSaysWhereToChangeThem)
{
    TempDir tmp;
    const std::string stack = tmp.Path().utf8_string() + "/stack";
    // What make-stack.sh reads of an existing stack: its marker and the port lines.
    // Free ports, not the defaults: a developer's own stack may hold those.
    const std::string apache = std::to_string(MariaDbServer::FreePort());
    std::string mysql;
    // The numbers must differ, or a message giving the wrong service's port would still match.
    do
        mysql = std::to_string(MariaDbServer::FreePort());
    while (mysql == apache);
    TestStack::WriteText(stack + "/static.ini", "[common]\n");
    TestStack::WriteText(stack + "/apache/conf/httpd.conf", "ServerRoot x\nListen " + apache + "\n");
    TestStack::WriteText(stack + "/mysql/my.cnf", "[client]\nport=" + mysql + "\n[mysqld]\nport=" + mysql + "\n");

    // The first two cases ask for another port than the stack has and are refused with the present
    // one named. The second also covers the --option=value form; the others pass the value as a
    // separate argument.
    const struct {
        std::string script;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"run.sh",
         {"--stack", stack, "--apache-port", "8090", "--setup-only"},
         1,
         "uses Apache port " + apache +
             "; --apache-port only chooses the port of a new stack. Change it on the panel's Ports page "
             "(Settings... > Ports)"},
        {"scripts/make-stack.sh",
         {"--check", "--stack", stack, "--mysql-port=33070"},
         1,
         "uses MariaDB port " + mysql + "; --mysql-port only chooses the port of a new stack"},
        // Asking for the ports it has is no conflict.
        {"scripts/make-stack.sh", {"--check", "--stack", stack, "--apache-port", apache, "--mysql-port", mysql}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script + " " + c.args.back());
        const ChildResult r = Script(c.script, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // The last case has an empty message, which find locates at position 0, so there only the
        // exit code decides.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(StackPorts, HelpStatesTheOptionsAndTheirDefaults)
{
    for (const char* script : {"run.sh", "scripts/make-stack.sh"}) {
        SCOPED_TRACE(script);
        const ChildResult r = Script(script, {"--help"});
        EXPECT_EQ(r.exitCode, 0);
        for (const char* part : {"--apache-port N   Apache's port for a new stack (default 8082)",
                                 "--mysql-port N    MariaDB's port for a new stack (default 33066)",
                                 "Ports page (Settings... > Ports)"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\nnot in:\n" << r.out;
        // Help has to be plain text: neither shell code such as the set line nor a comment sign
        // may slip into it.
        EXPECT_EQ(r.out.find("set -euo"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("#"), std::string::npos) << r.out;
    }
    // A wrong option ends with 2, unlike the 1 of a refused port, and standard error also names a
    // valid option.
    const ChildResult wrong = Script("run.sh", {"--colour"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("run.sh: unknown option '--colour'"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("--apache-port"), std::string::npos) << wrong.err;
}

} // namespace
