// Applying new settings to a stack in a temporary folder: the configuration
// files, dynamic.ini and the sites' settings files are real files, and the
// services are test servers under the stack's service names, restarted by a
// real controller.
#include "settings_env.h"

#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "settings/settings.h"
#include "support/read_only.h"
#include "svc/svcctl.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Texts = std::vector<std::string>;

// Every file of the stack that Apply may write, with its content.
std::map<std::string, std::string> StackFiles(const SettingsStack& stack)
{
    // Reading goes through the map's `operator[]`, so two calls compare as whole maps, and a
    // mismatch shows both the path and the content. Only the two sites listed here are covered; a
    // test that adds other sites has to read their settings files itself.
    std::map<std::string, std::string> files;
    for (const char* file :
         {"apache/conf/httpd.conf", "mysql/my.cnf", "htdocs/phpmyadmin/config.inc.php", "dynamic.ini",
          "htdocs/drupal/sites/default/settings.php", "htdocs/drupal/sites/alpha.test/settings.php"})
        files[file] = stack.Read(file);
    return files;
}

// What Apply takes as the old settings. Load reports the ports of the servers' own configuration,
// not those in dynamic.ini: for a stack built with 8085 and 33070 it yields these numbers while
// dynamic.ini still holds 8082 and 33066. Take it after the test has written its configuration
// files, or it describes the files from before.
CCSettingsData Snapshot()
{
    CCSettingsData settings;
    CCSettings::Load(settings);
    return settings;
}

// The record the dialog builds on OK: flags and ports, no paths.
CCSettingsData FromDialog(const CCSettingsData& snapshot)
{
    // Starts from an empty record instead of a copy of the snapshot, so every field not assigned
    // below keeps its default, as in the real call. A new option the dialog edits has to be copied
    // here too, or the tests would hand Apply a change nobody made.
    CCSettingsData settings;
    settings.startStackOnPanelStart = snapshot.startStackOnPanelStart;
    settings.stopStackOnPanelQuit = snapshot.stopStackOnPanelQuit;
    settings.openSiteOnStartup = snapshot.openSiteOnStartup;
    settings.apachePort = snapshot.apachePort;
    settings.mysqlPort = snapshot.mysqlPort;
    return settings;
}

// Turns the outcome of Apply into text that a test can compare. A run that succeeds gives "<no
// error>", so a test that expects a refusal fails with a readable difference. Only CCException is
// caught; anything else reaches the test framework and fails the test there.
std::string ApplyError(const CCSettingsData& oldSettings, const CCSettingsData& newSettings)
{
    try {
        CCSettings::Apply(oldSettings, newSettings);
    } catch (const CCException& e) {
        return e.GetMessage().utf8_string();
    }
    return "<no error>";
}

// Builds a whole file from one column of a before/after table: the first strings when `after` is
// false, the second ones when it is true. Each entry ends in a newline, the last one too, so an
// entry of "" becomes a blank line. Keeping both states side by side makes an untouched line
// visible as a pair of equal strings.
std::string Lines(const std::vector<std::pair<const char*, const char*>>& table, bool after)
{
    std::string text;
    for (const auto& line : table)
        text += std::string(after ? line.second : line.first) + "\n";
    return text;
}

// Position of the first match. When the text is absent the result is `texts.size()`, which is
// greater than any real position, so an absent event compares as later than every one that was
// recorded.
size_t IndexOf(const Texts& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) - texts.begin();
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(Apply, UnchangedSettingsWriteNothingAndRestartNothing)
{
    SettingsStack stack;
    stack.StartServices();
    // A service that is restarted gets a new process, so an unchanged process ID at the end shows
    // that it ran on undisturbed.
    const int apachePid = stack.ServicePid(SettingsStack::APACHE_SERVICE);
    const int mysqlPid = stack.ServicePid(SettingsStack::MYSQL_SERVICE);
    const auto before = StackFiles(stack);

    const CCSettingsData snapshot = Snapshot();
    CCSettings::Apply(snapshot, FromDialog(snapshot));

    EXPECT_EQ(before, StackFiles(stack));
    EXPECT_EQ(apachePid, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    EXPECT_EQ(mysqlPid, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
    // An empty list means the controller reported no event at all, so not even a stop or start
    // that leaves the service as it was has been tried.
    EXPECT_EQ(Texts(), stack.Recorder().Process());
}

TEST(Apply, AStartUpOptionAloneSavesOnlyDynamicIni)
{
    // No controller at all: nothing may be restarted.
    SettingsStack stack;
    // Taken before Apply, so that the other files can be compared as a whole once dynamic.ini has
    // been looked at on its own.
    const auto before = StackFiles(stack);
    const CCSettingsData snapshot = Snapshot();
    CCSettingsData changed = FromDialog(snapshot);
    changed.openSiteOnStartup = true;
    changed.stopStackOnPanelQuit = false;

    CCSettings::Apply(snapshot, changed);

    auto after = StackFiles(stack);
    const std::string dynamic = after["dynamic.ini"];
    EXPECT_TRUE(Contains(dynamic, "openSiteOnStartup=1")) << dynamic;
    EXPECT_TRUE(Contains(dynamic, "stopStackOnPanelQuit=0")) << dynamic;
    EXPECT_TRUE(Contains(dynamic, "startStackOnPanelStart=1")) << dynamic;
    // The ports dynamic.ini held stay, and so does what the panel does not know.
    EXPECT_TRUE(Contains(dynamic, "apachePort=8082\nmysqlPort=33066")) << dynamic;
    EXPECT_TRUE(Contains(dynamic, "; the panel's state")) << dynamic;
    // dynamic.ini is the one file that must differ. With it removed from both maps, the comparison
    // demands that every other file is identical to the byte.
    after.erase("dynamic.ini");
    auto unchanged = before;
    unchanged.erase("dynamic.ini");
    EXPECT_EQ(unchanged, after);
}

TEST(Apply, ANewApachePortRewritesEveryPortLineAndRestartsApache)
{
    // These ports go into the servers' configuration, while dynamic.ini keeps its own 8082 and
    // 33066. The different numbers let the checks below tell which source a written port came
    // from.
    SettingsStack stack(8085, 33070);
    // One entry per line of Apache's configuration: before, and after the
    // port became 8090.
    const std::vector<std::pair<const char*, const char*>> httpd = {
        {"ServerRoot \"/srv/stack/apache\"", "ServerRoot \"/srv/stack/apache\""},
        // Blank lines above a port line stay.
        {"", ""},
        {"", ""},
        {"Listen 8085", "Listen 8090"},
        // Every Listen line, with its indentation and its address.
        {"  Listen 127.0.0.1:8085", "  Listen 127.0.0.1:8090"},
        {"Listen\t[::1]:8085", "Listen\t[::1]:8090"},
        // The server's name is kept; only the port changes.
        {"ServerName localhost:8085", "ServerName localhost:8090"},
        {"    ServerName www.example.test:8085", "    ServerName www.example.test:8090"},
        // A name without a port and commented lines are not port lines.
        {"ServerName localhost", "ServerName localhost"},
        {"# Listen 80", "# Listen 80"},
        {"#ServerName old:80", "#ServerName old:80"},
        {"<VirtualHost *>", "<VirtualHost *>"},
        {"</VirtualHost>", "</VirtualHost>"},
    };
    // Replaces the configuration before the services start and before Snapshot reads it, so the
    // old port that Apply sees is the 8085 of this table.
    stack.Write("apache/conf/httpd.conf", Lines(httpd, false));
    stack.StartServices();
    const int apachePid = stack.ServicePid(SettingsStack::APACHE_SERVICE);
    const int mysqlPid = stack.ServicePid(SettingsStack::MYSQL_SERVICE);
    const std::string myCnf = stack.Read("mysql/my.cnf");

    const CCSettingsData snapshot = Snapshot();
    // Everything after this rests on the port Load found. Stopping here points at the reading of
    // the file and not at a rewrite that had the wrong old port to begin with.
    ASSERT_EQ(8085, snapshot.apachePort);
    CCSettingsData changed = FromDialog(snapshot);
    changed.apachePort = 8090;
    CCSettings::Apply(snapshot, changed);

    // Comparing the whole file checks both directions at once: each port line changed as the table
    // says, and comments, blank lines and names without a port came through as they were.
    EXPECT_EQ(Lines(httpd, true), stack.Read("apache/conf/httpd.conf"));
    EXPECT_EQ(myCnf, stack.Read("mysql/my.cnf"));
    const std::string dynamic = stack.Read("dynamic.ini");
    // Only the port that changed is stored. MySQL's entry stays at 33066 although the
    // configuration says 33070, because the old and the new record agree on that port.
    EXPECT_TRUE(Contains(dynamic, "apachePort=8090\nmysqlPort=33066")) << dynamic;
    // Every site's managed section names the new port; the rest of the file stays.
    EXPECT_TRUE(Contains(stack.SettingsFile("localhost"), "$base_url = 'http://localhost:8090';"));
    const std::string alpha = stack.SettingsFile("alpha.test");
    EXPECT_TRUE(Contains(alpha, "$base_url = 'http://alpha.test:8090/dev';")) << alpha;
    EXPECT_TRUE(Contains(alpha, "<?php\n$kept = 1;\n")) << alpha;
    // The managed section's MySQL port is the one dynamic.ini keeps.
    EXPECT_TRUE(Contains(alpha, "'port' => 33066 );")) << alpha;

    // A different process ID alone would also be met by 0, so the next line asks for a service
    // that is really there after the restart.
    EXPECT_NE(apachePid, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    EXPECT_NE(0, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    EXPECT_EQ(mysqlPid, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
    // Each event is the service's ID, a colon and the state reported; 0 is Apache and 1 is MySQL.
    // The exact list proves a single full cycle, stopped before it is started, and no event for
    // MySQL.
    EXPECT_EQ(Texts({"0:stop", "0:notR", "0:strt", "0:run"}), stack.Recorder().Process());
}

TEST(Apply, ANewMysqlPortRewritesMysqlAndPhpMyAdminAndRestartsMysql)
{
    SettingsStack stack(8085, 33070);
    // The key decides, not the number: `report_port` holds the very 33070 that is being replaced
    // and must keep it, and `extra_port` ends in the word "port" without being the port line. A
    // plain search for either the number or the word would damage these lines.
    const std::vector<std::pair<const char*, const char*>> myCnf = {
        {"[client]", "[client]"},
        {"port=33070", "port=3307"},
        {"", ""},
        {"[mysqld]", "[mysqld]"},
        // Every port line, keeping its spacing and what follows the number.
        {"  port = 33070 # the stack's port", "  port = 3307 # the stack's port"},
        {"extra_port=33071", "extra_port=33071"},
        {"#port=1", "#port=1"},
        {"report_port=33070", "report_port=33070"},
    };
    // The two entries differ in index and in spacing around the equals sign, and both must come
    // out with only the quoted number changed. The host line shares the same beginning and has to
    // stay.
    const std::vector<std::pair<const char*, const char*>> pma = {
        {"<?php", "<?php"},
        // The text in front of the entry, its server index, is kept.
        {"$cfg['Servers'][$i]['port'] = '33070';", "$cfg['Servers'][$i]['port'] = '3307';"},
        {"$cfg['Servers'][2]['port']='33070';", "$cfg['Servers'][2]['port']='3307';"},
        {"$cfg['Servers'][$i]['host'] = '127.0.0.1';", "$cfg['Servers'][$i]['host'] = '127.0.0.1';"},
    };
    stack.Write("mysql/my.cnf", Lines(myCnf, false));
    stack.Write("htdocs/phpmyadmin/config.inc.php", Lines(pma, false));
    stack.StartServices();
    const int apachePid = stack.ServicePid(SettingsStack::APACHE_SERVICE);
    const int mysqlPid = stack.ServicePid(SettingsStack::MYSQL_SERVICE);
    const std::string httpd = stack.Read("apache/conf/httpd.conf");

    const CCSettingsData snapshot = Snapshot();
    ASSERT_EQ(33070, snapshot.mysqlPort);
    CCSettingsData changed = FromDialog(snapshot);
    changed.mysqlPort = 3307;
    CCSettings::Apply(snapshot, changed);

    EXPECT_EQ(Lines(myCnf, true), stack.Read("mysql/my.cnf"));
    EXPECT_EQ(Lines(pma, true), stack.Read("htdocs/phpmyadmin/config.inc.php"));
    EXPECT_EQ(httpd, stack.Read("apache/conf/httpd.conf"));
    const std::string dynamic = stack.Read("dynamic.ini");
    EXPECT_TRUE(Contains(dynamic, "apachePort=8082\nmysqlPort=3307")) << dynamic;
    const std::string alpha = stack.SettingsFile("alpha.test");
    // The managed section names the MySQL port twice, in the connection URL and in the array entry
    // checked on the next line. Both have to move to 3307, or the site would hold two conflicting
    // ports.
    EXPECT_TRUE(Contains(alpha, "$db_url = 'mysqli://drupaluser@127.0.0.1:3307/db1';")) << alpha;
    EXPECT_TRUE(Contains(alpha, "'port' => 3307 );")) << alpha;

    EXPECT_EQ(apachePid, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    EXPECT_NE(mysqlPid, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
    EXPECT_NE(0, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
    EXPECT_EQ(Texts({"1:stop", "1:notR", "1:strt", "1:run"}), stack.Recorder().Process());
}

TEST(Apply, BothPortsChangeApacheFirst)
{
    SettingsStack stack(8085, 33070);
    stack.StartServices();
    const CCSettingsData snapshot = Snapshot();
    CCSettingsData changed = FromDialog(snapshot);
    changed.apachePort = 8090;
    changed.mysqlPort = 3307;
    CCSettings::Apply(snapshot, changed);

    // The order matters as well as the content: Apache has gone through its whole cycle to "run"
    // before the first event of MySQL, so the two restarts neither overlap nor swap places.
    EXPECT_EQ(Texts({"0:stop", "0:notR", "0:strt", "0:run", "1:stop", "1:notR", "1:strt", "1:run"}),
              stack.Recorder().Process());
    const std::string alpha = stack.SettingsFile("alpha.test");
    EXPECT_TRUE(Contains(alpha, "'http://alpha.test:8090/dev'")) << alpha;
    EXPECT_TRUE(Contains(alpha, "'port' => 3307 );")) << alpha;
    EXPECT_TRUE(Contains(stack.Read("dynamic.ini"), "apachePort=8090\nmysqlPort=3307"));
}

// Before the first write every file Apply would write is looked at: one
// that cannot be written stops Apply with the list, and nothing changes.
TEST(Apply, AFileThatCannotBeWrittenIsRefusedBeforeAnyWrite)
{
    struct Case {
        const char* why;
        std::string file; // made unwritable, or removed
        bool remove;
    } cases[] = {
        {"a site's settings.php, immutable or on a read-only mount",
         "htdocs/drupal/sites/alpha.test/settings.php", false},
        {"Apache's configuration", "apache/conf/httpd.conf", false},
        {"phpMyAdmin's configuration has gone missing", "htdocs/phpmyadmin/config.inc.php", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SettingsStack stack(8085, 33070);
        stack.StartServices();
        const int apachePid = stack.ServicePid(SettingsStack::APACHE_SERVICE);
        const int mysqlPid = stack.ServicePid(SettingsStack::MYSQL_SERVICE);
        const wxString path = stack.Path(c.file);
        // Declared outside the branch so that the lock lasts through Apply and all checks of this
        // round. As it is declared after the stack, it is also destroyed before it.
        std::unique_ptr<ReadOnlyPath> lock;
        if (c.remove) {
            ASSERT_TRUE(wxRemoveFile(path));
        } else {
            lock = std::make_unique<ReadOnlyPath>(path);
            // Without a working lock Apply would go through and the test would fail for a
            // misleading reason, so the round ends here.
            ASSERT_TRUE(lock->IsLocked());
        }
        // Taken once the file is locked or removed, so the test's own preparation does not count
        // as a change made by Apply.
        const auto before = StackFiles(stack);

        const CCSettingsData snapshot = Snapshot();
        CCSettingsData changed = FromDialog(snapshot);
        // A start-up option is changed along with the ports so that the last check of the round
        // can see whether the refusal also left the configuration in memory alone.
        changed.openSiteOnStartup = true;
        changed.apachePort = 8090;
        changed.mysqlPort = 3307;
        // The whole message is compared, so it must list exactly one file, by its full path, even
        // though the change concerns many files.
        EXPECT_EQ("Cannot apply the settings: these files cannot be written:\n  - " + path.utf8_string() +
                      "\nNothing was changed. Make the files writable, then press OK again.",
                  ApplyError(snapshot, changed));

        EXPECT_EQ(before, StackFiles(stack));
        EXPECT_EQ(apachePid, stack.ServicePid(SettingsStack::APACHE_SERVICE));
        EXPECT_EQ(mysqlPid, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
        EXPECT_EQ(Texts(), stack.Recorder().Process());
        EXPECT_FALSE(velConfig::Inst()->GetDynamic().startup.openSiteOnStartup) << "the configuration stays";
    }
}

TEST(Apply, DynamicIniThatCannotBeWrittenIsRefusedToo)
{
    SettingsStack stack;
    // Where dynamic.ini would go, nothing can be written.
    const wxString unwritable = stack.Path("gone/dynamic.ini");
    // Only the path held in memory is redirected. Since no port changes here, dynamic.ini is the
    // single file to be written, and the message must name this path alone.
    velConfig::Inst()->GetDynamic().m_filePath = unwritable;
    const CCSettingsData snapshot = Snapshot();
    CCSettingsData changed = FromDialog(snapshot);
    changed.startStackOnPanelStart = false;

    EXPECT_EQ("Cannot apply the settings: these files cannot be written:\n  - " + unwritable.utf8_string() +
                  "\nNothing was changed. Make the files writable, then press OK again.",
              ApplyError(snapshot, changed));
    // The option was switched off in the new record, so still reading true here shows that the
    // refusal came before the configuration in memory was touched.
    EXPECT_TRUE(velConfig::Inst()->GetDynamic().startup.startStackOnPanelStart);
}

namespace {

// Lets this process write no file longer than `bytes` while it lives: a
// write past it fails as on a full disk, after every check has passed.
class FileSizeLimit {
public:
    // The limit belongs to the whole process, so every thread is bound by it, and child processes
    // started meanwhile inherit it. Keep the object's scope as small as the call under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
        // instead (EFBIG). This has to happen before the limit is lowered.
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. An unprivileged process may raise that again up to the
        // hard limit, whereas a lowered hard limit could not be restored.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the old limit returns first, so there is no moment when the low
        // limit is in force with the signal's old handling.
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// A write that fails after the check stops only its own step: the other
// sites get the new ports, dynamic.ini records them, and both servers are
// restarted, so that what runs matches the files. The site left behind is
// named.
TEST(Apply, AWriteThatFailsHalfWayStopsNothingElse)
{
    SettingsStack stack(8085, 33070,
                        {{"localhost", ""}, {"alpha.test", "dev"}, {"big.test", ""}, {"omega.test", ""}});
    // One settings.php too big to be written again under the limit below.
    const std::string big = "<?php\n$kept = 1;\n// " + std::string(2 << 20, 'x') + "\n";
    stack.Write("htdocs/drupal/sites/big.test/settings.php", big);
    stack.StartServices();
    const int apachePid = stack.ServicePid(SettingsStack::APACHE_SERVICE);
    const int mysqlPid = stack.ServicePid(SettingsStack::MYSQL_SERVICE);

    const CCSettingsData snapshot = Snapshot();
    CCSettingsData changed = FromDialog(snapshot);
    changed.apachePort = 8090;
    changed.mysqlPort = 3307;
    std::string message;
    {
        // The inner block ends the limit as soon as Apply returns, so the checks and the test's
        // own output run without it.
        FileSizeLimit limit(1 << 20);
        message = ApplyError(snapshot, changed);
    }
    const std::string bigPath = stack.Path("htdocs/drupal/sites/big.test/settings.php").utf8_string();
    // Position 0: the message opens with the error of the failed write itself, and the report on
    // what was done follows.
    EXPECT_EQ(0u, message.find("Cannot write file - " + bigPath)) << message;
    // Writing the sites is one step in this report. It counts as failed as soon as one site fails,
    // so it is missing under "Done" although three sites were written, and only big.test is named.
    EXPECT_TRUE(Contains(
        message, "\nThe settings were applied only in part.\nDone:"
                 "\n  - Apache port 8090 written to " +
                     stack.Path("apache/conf/httpd.conf").utf8_string() +
                     "\n  - MariaDB port 3307 written to " + stack.Path("mysql/my.cnf").utf8_string() +
                     "\n  - MariaDB port 3307 written to " +
                     stack.Path("htdocs/phpmyadmin/config.inc.php").utf8_string() +
                     "\n  - start-up options, Apache port 8090 and MariaDB port 3307 saved to "
                     "dynamic.ini"
                     "\n  - Apache restarted on port 8090"
                     "\n  - MariaDB restarted on port 3307"
                     "\nFailed:"
                     "\n  - Apache port 8090 and MariaDB port 3307 written to the settings of "
                     "big.test"
                     "\nThese sites still name the old port in their settings.php:"
                     "\n  - big.test (" +
                     bigPath + ")"))
        << message;

    EXPECT_EQ(big, stack.SettingsFile("big.test")) << "the failed write left the file whole";
    // omega.test comes after big.test in the stack's list, so its new ports show that the work
    // went on past the site that failed.
    for (const char* host : {"localhost", "alpha.test", "omega.test"}) {
        const std::string settings = stack.SettingsFile(host);
        EXPECT_TRUE(Contains(settings, ":8090")) << host;
        EXPECT_TRUE(Contains(settings, "'port' => 3307 );")) << host;
    }
    EXPECT_TRUE(Contains(stack.Read("dynamic.ini"), "apachePort=8090\nmysqlPort=3307"));
    EXPECT_NE(apachePid, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    EXPECT_NE(0, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    EXPECT_NE(mysqlPid, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
    EXPECT_NE(0, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
}

// A restart that fails is no reason to leave the other server on its old
// port: the MariaDB part is still done.
TEST(Apply, AFailedRestartStopsNothingElse)
{
    SettingsStack stack(8085, 33070);
    stack.StartServices();
    const int mysqlPid = stack.ServicePid(SettingsStack::MYSQL_SERVICE);
    // Apache's server now exits at once when it is started.
    ASSERT_EQ(0, stack.Services().Tool({"stop", SettingsStack::APACHE_SERVICE}).exitCode);
    stack.Services().AddFailing(SettingsStack::APACHE_SERVICE);

    const CCSettingsData snapshot = Snapshot();
    CCSettingsData changed = FromDialog(snapshot);
    changed.apachePort = 8090;
    changed.mysqlPort = 3307;
    const std::string message = ApplyError(snapshot, changed);
    EXPECT_EQ(0u, message.find("Cannot start service 'velora-apache'.")) << message;
    // The sites and MariaDB appear under "Done" and Apache's restart alone under "Failed": the
    // port is in the files even though the server did not come up on it.
    EXPECT_TRUE(Contains(message,
                         "\n  - start-up options, Apache port 8090 and MariaDB port 3307 saved to "
                         "dynamic.ini"
                         "\n  - Apache port 8090 and MariaDB port 3307 written to the sites' settings "
                         "files"
                         "\n  - MariaDB restarted on port 3307"
                         "\nFailed:"
                         "\n  - Apache restarted on port 8090"))
        << message;
    EXPECT_TRUE(Contains(stack.Read("mysql/my.cnf"), "port=3307"));
    EXPECT_NE(mysqlPid, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
    EXPECT_NE(0, stack.ServicePid(SettingsStack::MYSQL_SERVICE));
}

// With both ports new, each settings.php is replaced once, not once per port.
TEST(Apply, EachSettingsFileIsWrittenOnce)
{
    SettingsStack stack(8085, 33070);
    stack.StartServices();
    // The folder is watched, not the file. A watch on a file follows its inode, which a
    // replacement by rename leaves behind, while the folder reports each name moved into it.
    const wxString folder = stack.Path("htdocs/drupal/sites/alpha.test");
    // Non-blocking, so that `read` fails once the queue is empty and ends the loop below; a
    // blocking descriptor would wait there forever.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Must be in place before Apply, as inotify reports only what happens after the watch was
    // added. `IN_MOVED_TO` counts finished replacements and leaves out the creation of temporary
    // files.
    ASSERT_GE(inotify_add_watch(watch, folder.fn_str(), IN_MOVED_TO), 0);

    const CCSettingsData snapshot = Snapshot();
    CCSettingsData changed = FromDialog(snapshot);
    changed.apachePort = 8090;
    changed.mysqlPort = 3307;
    CCSettings::Apply(snapshot, changed);

    int replaced = 0;
    // The bytes are read as `inotify_event` records, so the buffer needs the alignment of that
    // type.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // `len` covers the name with its padding of null bytes, and is 0 when there is no
            // name. Building a string from the pointer stops at the first null, so the padding
            // does not spoil the comparison.
            if (event->len > 0 && std::string(event->name) == "settings.php")
                ++replaced;
            // Records vary in size, so the next one starts after the fixed part plus this record's
            // `len`.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(1, replaced);
    const std::string alpha = stack.SettingsFile("alpha.test");
    EXPECT_TRUE(Contains(alpha, "'http://alpha.test:8090/dev'")) << alpha;
    EXPECT_TRUE(Contains(alpha, "'port' => 3307 );")) << alpha;
}

TEST(Apply, WaitsForABusyControllerBeforeRestarting)
{
    SettingsStack stack(8085, 33070);
    TestServices::Options slowMysql;
    slowMysql.startDelayMs = 3000; // keeps the controller busy for a while
    stack.StartServices(slowMysql);
    // MySQL has to be down first, so that the Start below is a real operation that takes the 3
    // seconds set above.
    ASSERT_EQ(0, stack.Services().Tool({"stop", SettingsStack::MYSQL_SERVICE}).exitCode);
    const int apachePid = stack.ServicePid(SettingsStack::APACHE_SERVICE);

    // Another operation is under way when Apply wants to restart Apache.
    ASSERT_TRUE(stack.Controller()->Start(SVC_ID_MYSQL));
    const CCSettingsData snapshot = Snapshot();
    CCSettingsData changed = FromDialog(snapshot);
    changed.apachePort = 8090;
    CCSettings::Apply(snapshot, changed);

    EXPECT_NE(apachePid, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    EXPECT_NE(0, stack.ServicePid(SettingsStack::APACHE_SERVICE));
    const Texts events = stack.Recorder().Process();
    // MySQL's start must be complete before Apache is stopped. IndexOf gives the list's size for a
    // missing event, so a list without "0:stop" would pass this line; the new process ID above and
    // the count below cover that case.
    EXPECT_LT(IndexOf(events, "1:run"), IndexOf(events, "0:stop")) << Joined(events);
    EXPECT_EQ(1, CountOf(events, "0:run")) << Joined(events);
}
