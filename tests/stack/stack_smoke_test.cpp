// A whole stack made by the set-up script: what it writes, its services
// under velora-svc, and a second run that must keep the stack's data.
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/regex.h>
#include <wx/sstream.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The first group of the panel's newline-sensitive port patterns, for every
// line that matches.
std::vector<std::string> PortMatches(const std::string& path, const wxString& pattern)
{
    // The newline flag lets "^" match at the start of each line and keeps negated sets such as
    // "[^:]+" from running into the next one. The advanced syntax is needed for "\s" and "\d".
    wxRegEx re(pattern, wxRE_ADVANCED | wxRE_NEWLINE);
    EXPECT_TRUE(re.IsValid());
    std::vector<std::string> ports;
    // Takes each byte as one character, so bytes that are not valid UTF-8 cannot turn the text
    // empty.
    wxString text = wxString::From8BitData(TestStack::ReadText(path).c_str());
    while (re.Matches(text)) {
        size_t start = 0, len = 0;
        // GetMatchCount includes the whole match, so count minus one is the last group: 1 for the
        // Listen pattern, 2 for the ServerName pattern, where group 1 is the host name and group 2
        // the port. A pattern without groups gives the whole match.
        re.GetMatch(&start, &len, re.GetMatchCount() > 1 ? re.GetMatchCount() - 1 : 0);
        ports.push_back(text.Mid(start, len).ToStdString());
        re.GetMatch(&start, &len, 0);
        // Goes on behind the whole match, not just behind the group. A pattern has to match at
        // least one character, or the text would never get shorter and the loop would not end.
        text = text.Mid(start + len);
    }
    return ports;
}

// A missing key reads as an empty string, so a comparison with the expected value fails instead of
// meeting some default.
wxString Entry(wxFileConfig& ini, const wxString& key)
{
    return ini.Read(key, wxString());
}

} // namespace

TEST(MakeStack, RejectsBadRequests)
{
    TempDir temp;
    fs::create_directories((temp.Path() + "/occupied/data").utf8_string());
    // Only the path is made up here; the folder itself must not exist, so that the end of the test
    // can tell whether a refused request created it.
    const std::string stackDir = (temp.Path() + "/stack").utf8_string();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Ports 0 and 65536 lie just outside the valid range, "80abc" starts with a number but is not
    // one, and the two 9000s are valid alone but not together.
    const std::vector<Case> cases = {
        {{"--build", VEL_BUILD_DIR}, "missing --stack"},
        {{"--stack", stackDir}, "missing --build"},
        {{"--stack", stackDir, "--build", VEL_BUILD_DIR, "--apache-port", "0"}, "invalid port '0'"},
        {{"--stack", stackDir, "--build", VEL_BUILD_DIR, "--mysql-port", "65536"}, "invalid port '65536'"},
        {{"--stack", stackDir, "--build", VEL_BUILD_DIR, "--apache-port", "80abc"}, "invalid port '80abc'"},
        {{"--stack", stackDir, "--build", VEL_BUILD_DIR, "--apache-port", "9000", "--mysql-port", "9000"},
         "need different ports"},
        {{"--stack", stackDir, "--build", VEL_BUILD_DIR, "--colour"}, "unknown argument '--colour'"},
        // '%' would start a field code in the desktop entry that runs the panel.
        {{"--stack", (temp.Path() + "/odd%stack").utf8_string(), "--build", VEL_BUILD_DIR},
         "must not contain"},
        // A folder with other content is never taken over.
        {{"--stack", (temp.Path() + "/occupied").utf8_string(), "--build", VEL_BUILD_DIR}, "holds no stack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ChildResult r = TestStack::MakeStack(c.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
    // Arguments have to be checked before anything is written: no refused request may leave a
    // stack folder, and the occupied folder keeps its content.
    EXPECT_FALSE(fs::exists(stackDir));
    EXPECT_TRUE(fs::exists((temp.Path() + "/occupied/data").utf8_string()));
}

TEST(MakeStack, RootRefusesAFolderThatApacheCannotRead)
{
    // Skipping ends the test here. For other users Apache keeps their own account, so the folder
    // would be readable.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root's Apache drops to www-data";
    TempDir temp; // private to root, like /root
    const std::string stackDir = (temp.Path() + "/stack").utf8_string();
    // Free ports: the defaults may be a developer's own stack's.
    const int apache = MariaDbServer::FreePort();
    int mysql = MariaDbServer::FreePort();
    // FreePort may give the same number twice while nothing listens on it yet. Equal ports would
    // be refused for that reason, and the check for www-data would not be reached.
    while (mysql == apache)
        mysql = MariaDbServer::FreePort();
    const ChildResult r = TestStack::MakeStack({"--stack", stackDir, "--build", VEL_BUILD_DIR, "--apache-port",
                                                std::to_string(apache), "--mysql-port", std::to_string(mysql)});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.err, "www-data cannot read")) << r.err;
    EXPECT_FALSE(fs::exists(stackDir)) << "a failed creation leaves nothing behind";
}

TEST(StackSmoke, CreatesStartsServesStopsAndUpdates)
{
    // A stack of its own instead of the shared one, because this test stops the services, edits
    // the configuration and runs the update.
    TestStack stack;
    const std::string apachePort = std::to_string(stack.ApachePort());
    const std::string mysqlPort = std::to_string(stack.MysqlPort());
    EXPECT_TRUE(Contains(stack.Creation().out, "Default site administrator: user 'admin', password '"))
        << stack.Creation().out;
    EXPECT_GE(stack.AdminPassword().size(), 12u);

    // static.ini: every path it names exists, relative ones inside the stack.
    wxFileConfig st(wxEmptyString, wxEmptyString, stack.Path("static.ini"), wxEmptyString,
                    wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
    EXPECT_EQ(Entry(st, "common/installDir"), stack.Dir());
    EXPECT_EQ(Entry(st, "common/hostsFile"), stack.Dir() + "/etc/hosts");
    // A private stack has no hosts-file helper: its panel never changes /etc/hosts.
    EXPECT_FALSE(fs::exists(stack.Path("velora-hosts")));
    EXPECT_EQ(Entry(st, "common/privateHosts"), "1");
    EXPECT_TRUE(fs::is_regular_file(stack.Path("velora-svc")));
    EXPECT_EQ(Entry(st, "apache/winServiceName"), "velora-apache");
    EXPECT_EQ(Entry(st, "mysql/winServiceName"), "velora-mariadb");
    EXPECT_EQ(Entry(st, "mysql/siteDbUser"), "drupaluser");
    const wxString siteDir = Entry(st, "common/siteDir");
    EXPECT_TRUE(
        fs::is_regular_file((siteDir + "/" + Entry(st, "common/drupalDir") + "/index.php").utf8_string()));
    EXPECT_TRUE(fs::is_regular_file((siteDir + "/" + Entry(st, "phpMyAdmin/configPath")).utf8_string()));
    for (const char* key : {"apache/executablePath", "apache/configPath", "apache/configVhostsPath",
                            "mysql/executablePath", "mysql/clientExecutablePath", "mysql/configPath",
                            "php/executablePath", "php/configPath", "setupScript/path",
                            "apache/osxServicePlistFile", "mysql/osxServicePlistFile", "common/hostsFile"}) {
        const wxString value = Entry(st, key);
        const wxString path = value.StartsWith("/") ? value : stack.Dir() + "/" + value;
        // The test for an empty value comes first: a missing key would otherwise become the stack
        // folder itself, which exists.
        EXPECT_TRUE(!value.empty() && fs::exists(path.utf8_string())) << key << " = " << value;
    }
    // Moves into the group, so the loop lists its entries and Entry can take their bare names.
    st.SetPath("/help");
    wxString key;
    long index = 0;
    int helpPages = 0;
    for (bool more = st.GetFirstEntry(key, index); more; more = st.GetNextEntry(key, index), ++helpPages) {
        const wxString url = Entry(st, key);
        EXPECT_TRUE(url.StartsWith("file://") && fs::is_regular_file(url.Mid(7).utf8_string())) << key;
    }
    // The count guards the loop above, which would pass without a single check if the group were
    // empty.
    EXPECT_EQ(helpPages, 8);
    // Back to the root, since the keys used below, such as "apache/executablePath", are relative
    // to the current group.
    st.SetPath("/");

    // Each program answers its version parameter in the form its regex expects.
    for (const char* block : {"apache", "mysql"}) {
        SCOPED_TRACE(block);
        const wxString b(block);
        const ChildResult r = RunChild({stack.Path(Entry(st, b + "/executablePath").utf8_string()),
                                        Entry(st, b + "/versionParam").utf8_string()});
        wxRegEx re(Entry(st, b + "/versionRegex"), wxRE_ADVANCED);
        ASSERT_TRUE(re.IsValid());
        ASSERT_TRUE(re.Matches(wxString::FromUTF8(r.out))) << r.out;
        // Group 1 is the version itself, and a match that leaves it empty would be of no use to
        // the panel.
        EXPECT_FALSE(re.GetMatch(wxString::FromUTF8(r.out), 1).empty());
    }

    // The lines the panel's port settings read and rewrite.
    EXPECT_EQ(PortMatches(stack.Path("apache/conf/httpd.conf"), "^\\s*Listen\\s+(\\d+)"),
              std::vector<std::string>{apachePort});
    EXPECT_EQ(PortMatches(stack.Path("apache/conf/httpd.conf"), "^\\s*ServerName\\s+([^:]+):(\\d+)"),
              std::vector<std::string>{apachePort});
    // my.cnf has two port lines, and both must carry the stack's port.
    EXPECT_EQ(PortMatches(stack.Path("mysql/my.cnf"), "^\\s*port\\s*=\\s*(\\d+)"),
              (std::vector<std::string>{mysqlPort, mysqlPort}));
    EXPECT_EQ(
        PortMatches((siteDir + "/phpmyadmin/config.inc.php").utf8_string(), "\\['port'\\]\\s*=\\s*'(\\d+)'"),
        std::vector<std::string>{mysqlPort});

    // Reads just this local file and takes backslashes literally, as for static.ini above.
    wxFileConfig dyn(wxEmptyString, wxEmptyString, stack.Path("dynamic.ini"), wxEmptyString,
                     wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
    EXPECT_EQ(Entry(dyn, "services/apachePort"), apachePort);
    EXPECT_EQ(Entry(dyn, "services/mysqlPort"), mysqlPort);
    EXPECT_EQ(Entry(dyn, "sites/current"), "localhost");
    EXPECT_EQ(Entry(dyn, "sites/latestCreated"), "localhost");
    EXPECT_EQ(Entry(dyn, "sites/m_sites/0/host"), "localhost");
    EXPECT_EQ(Entry(dyn, "sites/m_sites/0/drupalSiteDir"), "default");
    // The default site's database name is read from here, not assumed; the grant and data checks
    // below depend on it.
    const std::string defaultDb = Entry(dyn, "sites/m_sites/0/dbName").utf8_string();
    EXPECT_FALSE(defaultDb.empty());
    EXPECT_TRUE(fs::is_symlink(stack.Path("apache/bin/libmysql.so")));
    // is_symlink looks at the link and exists at its target, so a dangling link passes the first
    // check but not this one.
    EXPECT_TRUE(fs::exists(stack.Path("apache/bin/libmysql.so")));

    // The services, started as a user or a script would.
    ASSERT_NO_THROW(stack.StartServices());
    for (const char* name : {"velora-apache", "velora-mariadb"})
        EXPECT_TRUE(Contains(stack.Svc({"status", name}).out, "RUNNING")) << name;

    HttpReply reply = stack.Http("/");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(Contains(reply.body, "<title>Velora Drupal Stack</title>")) << reply.body;
    reply = stack.Http("/phpmyadmin/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(Contains(reply.body, "pma_username")) << reply.body.substr(0, 2000);

    EXPECT_EQ(stack.Sql("SELECT CURRENT_USER()"), "root@localhost\n");
    // 268435456 bytes are 256 MiB.
    EXPECT_EQ(stack.Sql("SELECT @@bind_address, @@max_allowed_packet"), "127.0.0.1\t268435456\n");
    // The site account may reach the default site's database and nothing else.
    EXPECT_EQ(stack.Sql("SHOW GRANTS", "drupaluser"), "GRANT USAGE ON *.* TO `drupaluser`@`localhost`\n"
                                                      "GRANT ALL PRIVILEGES ON `" +
                                                          defaultDb + "`.* TO `drupaluser`@`localhost`\n");
    // Accounts with an empty user name are MariaDB's anonymous ones; none may exist.
    EXPECT_EQ(stack.Sql("SELECT COUNT(*) FROM mysql.user WHERE User = ''"), "0\n");
    // Listening sockets of the MariaDB port, as the kernel reports them.
    const ChildResult ss = RunChild({"ss", "-Hltn", "sport = :" + mysqlPort});
    std::istringstream lines(ss.out);
    std::vector<std::string> localAddresses;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string state, recvQ, sendQ, local;
        // The local address is the fourth column; lines with fewer fields are skipped.
        if (fields >> state >> recvQ >> sendQ >> local)
            localAddresses.push_back(local);
    }
    EXPECT_EQ(localAddresses, std::vector<std::string>{"127.0.0.1:" + mysqlPort}) << ss.out;

    // A row to look for after the update, to show that the database files were kept.
    stack.Sql("CREATE TABLE `" + defaultDb + "`.kept (v INT); INSERT INTO `" + defaultDb +
              "`.kept VALUES (42)");

    ASSERT_NO_THROW(stack.StopServices());
    for (const char* name : {"velora-apache", "velora-mariadb"})
        EXPECT_TRUE(Contains(stack.Svc({"status", name}).out, "STOPPED")) << name;
    // MariaDB writes this line at the end of an orderly shutdown, so it tells a clean stop from a
    // killed process.
    EXPECT_TRUE(Contains(TestStack::ReadText(stack.Path("mysql/logs/error.log")), "Shutdown complete"));

    // A second run updates the stack and keeps its data, sites and settings.
    const std::string settings = TestStack::ReadText(stack.CodebaseDir() + "/sites/default/settings.php");
    TestStack::WriteText(stack.Path("apache/conf/extra/httpd-vhosts.conf"), "# a user's virtual hosts\n");
    TestStack::WriteText(stack.Path("dynamic.ini"),
                         TestStack::ReadText(stack.Path("dynamic.ini")) + "\n[mine]\nkey=1\n");
    // Taken after the [mine] group was added, so the later comparison covers entries that the
    // set-up script does not know.
    const std::string dynamicBefore = TestStack::ReadText(stack.Path("dynamic.ini"));
    // A program file goes missing on purpose: the update must bring it back while it leaves the
    // user's files alone.
    fs::remove(stack.CodebaseDir() + "/install.php");
    // A user's edit of Apache's configuration, made when the system had another PHP.
    const std::string httpdConf = stack.Path("apache/conf/httpd.conf");
    std::string conf = TestStack::ReadText(httpdConf);
    const std::regex phpLine("LoadModule php_module [^\n]*");
    // Without this the replacement could change nothing, and the later check that the old module
    // name is gone would pass for no reason.
    ASSERT_TRUE(std::regex_search(conf, phpLine));
    conf = std::regex_replace(conf, phpLine, "LoadModule php_module /usr/lib/apache2/modules/libphp5.6.so");
    TestStack::WriteText(httpdConf, conf + "# the user's own line\n");
    // The port 1 differs from the stack's own on purpose. An update keeps the existing port and
    // only reports that it does.
    const ChildResult update = TestStack::MakeStack(
        {"--stack", stack.Dir().utf8_string(), "--build", VEL_BUILD_DIR, "--mysql-port", "1"});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_TRUE(Contains(update.out, "Updated")) << update.out;
    EXPECT_FALSE(Contains(update.out, "password")) << "the password is shown only at creation";
    EXPECT_TRUE(Contains(update.err, "MariaDB port stays " + mysqlPort)) << update.err;
    EXPECT_TRUE(fs::exists(stack.CodebaseDir() + "/install.php")) << "program files are renewed";
    EXPECT_EQ(TestStack::ReadText(stack.Path("dynamic.ini")), dynamicBefore);
    EXPECT_EQ(TestStack::ReadText(stack.CodebaseDir() + "/sites/default/settings.php"), settings);
    EXPECT_EQ(TestStack::ReadText(stack.Path("apache/conf/extra/httpd-vhosts.conf")),
              "# a user's virtual hosts\n");
    // The other half of the port check: the message must agree with what the file still says.
    EXPECT_EQ(PortMatches(stack.Path("mysql/my.cnf"), "^\\s*port\\s*=\\s*(\\d+)"),
              (std::vector<std::string>{mysqlPort, mysqlPort}));

    conf = TestStack::ReadText(httpdConf);
    // httpd.conf is neither left as it was nor written anew: the user's line stays while the PHP
    // module line is renewed.
    EXPECT_TRUE(Contains(conf, "# the user's own line\n"));
    EXPECT_FALSE(Contains(conf, "libphp5.6.so"));

    // Starting again shows that the updated configuration works, and the row written before the
    // update must still be there.
    ASSERT_NO_THROW(stack.StartServices());
    EXPECT_EQ(stack.Sql("SELECT v FROM `" + defaultDb + "`.kept"), "42\n");
    EXPECT_TRUE(Contains(stack.Http("/").body, "<span class=\"admin\">admin</span>"));
    EXPECT_NO_THROW(stack.StopServices());
    // The update kept the stack private, without being told again.
    EXPECT_TRUE(Contains(TestStack::ReadText(stack.Path("static.ini")), "\nprivateHosts=1\n"));

    // Root's set-up of a stack that is not private installs the hosts-file
    // helper for every user, outside the stack (here under a private root
    // folder rather than the machine's /usr/local), and keeps none inside.
    if (geteuid() == 0) {
        TempDir system;
        const std::string staticIni = stack.Path("static.ini");
        std::string text = TestStack::ReadText(staticIni);
        // The searched line is 16 characters long with both newlines, and only its digit changes.
        // It has to be present, because replace throws when find has no result.
        text.replace(text.find("\nprivateHosts=1\n"), 16, "\nprivateHosts=0\n");
        TestStack::WriteText(staticIni, text);
        // Stands in for a helper from an earlier set-up, which this run has to remove from the
        // stack.
        TestStack::WriteText(stack.Path("velora-hosts"), "a copy an older set-up left in the stack\n");
        // The system root puts the files meant for the whole machine under the temporary folder,
        // so the test leaves the real system folders alone.
        const ChildResult shared = TestStack::MakeStack({"--stack", stack.Dir().utf8_string(), "--build",
                                                         VEL_BUILD_DIR, "--system-root", system.Path().utf8_string()});
        ASSERT_EQ(shared.exitCode, 0) << shared.out << shared.err;
        const std::string helper = system.Path().utf8_string() + "/usr/local/libexec/velora-hosts";
        // The installed helper must be the same, byte for byte, as the one in the build folder.
        EXPECT_EQ(TestStack::ReadText(std::string(VEL_BUILD_DIR) + "/velora-hosts"), TestStack::ReadText(helper));
        EXPECT_TRUE(fs::exists(system.Path().utf8_string() +
                               "/usr/share/polkit-1/actions/org.velora.panel.hosts.policy"));
        EXPECT_FALSE(fs::exists(stack.Path("velora-hosts")));
        // The update must keep the edited setting and not make the stack private again.
        EXPECT_TRUE(Contains(TestStack::ReadText(staticIni), "\nprivateHosts=0\n"));
    }
}
