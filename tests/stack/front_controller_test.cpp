// The demo CMS as Apache serves it: site folder choice, the install link of
// an empty database, the web installer, login and the log report, and the
// virtual host blocks the panel generates.
#include "stack_sites.h"

#include "support/mariadb_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Returns the value of the first header line with this name, or an empty string when there is
// none. Case is ignored. The name goes into the pattern as it stands, so it must not contain
// characters that are special in a regular expression.
std::string Header(const HttpReply& reply, const std::string& name)
{
    std::smatch m;
    // The first group ties the name to the start of a line, so "Location" does not match inside
    // "Content-Location: /x". The second group is the value and stops before the carriage return.
    const std::regex re("(^|\n)" + name + ": ([^\r\n]*)", std::regex::icase);
    return std::regex_search(reply.headers, m, re) ? m[2].str() : std::string();
}

} // namespace

TEST(FrontController, PrefersTheHostsSiteFolderOverDefault)
{
    TestStack& stack = TestStack::Shared();
    const StackSite site = MakeStackSite(stack, "front");
    // The title and administrator differ from the default site's, so the page tells which site
    // answered. The folder has to exist first, because the host in the base URL selects the site
    // that gets installed.
    ASSERT_EQ(stack.Setup("Host Folder Site", "hostadmin", "pw", "h@example.com", BaseUrl(stack, site.host))
                  .exitCode,
              0);

    struct Case {
        std::string host;
        std::string folder, name, admin;
    };
    // The first row shows that a host's own folder wins; the other two show the fallback for a
    // known and an unknown name.
    const Case cases[] = {
        {site.host, "sites/" + site.host, "Host Folder Site", "hostadmin"},
        {"localhost", "sites/default", "Velora Drupal Stack", "admin"},
        // A host without a folder of its own gets the default site.
        {"nofolder.test", "sites/default", "Velora Drupal Stack", "admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const HttpReply reply = stack.Http("/", c.host);
        EXPECT_EQ(reply.status, 200) << reply.headers << reply.body;
        // Folder, title and administrator are checked together, so a page that names the right
        // folder but shows another site's content still fails.
        EXPECT_TRUE(Contains(reply.body, "<title>" + c.name + "</title>")) << reply.body;
        EXPECT_TRUE(Contains(reply.body, "<code>" + c.folder + "</code>")) << reply.body;
        EXPECT_TRUE(Contains(reply.body, "<span class=\"admin\">" + c.admin + "</span>")) << reply.body;
    }
}

// The two forms of the database connection that settings files carry, each
// on its own; a server that does not answer takes the site off-line.
TEST(FrontController, ReadsEitherFormOfTheDatabaseSettings)
{
    TestStack& stack = TestStack::Shared();
    const std::string port = std::to_string(stack.MysqlPort());
    // A port that nothing listens on, for the rows that need a server which does not answer.
    const std::string closed = std::to_string(MariaDbServer::FreePort());
    struct Case {
        std::string settings; // {db} stands for the site's database
        int status;
        const char* expected;
        const char* why;
    };
    // The install link on the 200 rows means that the connection worked and the database was found
    // empty. In the third row the URL form points at the closed port and the array form at the
    // live one, so a 200 is possible only if the array form is used.
    const Case cases[] = {
        {"$db_url = 'mysqli://drupaluser@127.0.0.1:" + port + "/{db}';\n", 200, "href=\"/install.php\"",
         "the older URL form alone"},
        {"$databases['default']['default'] = array('driver' => 'mysql', 'database' => '{db}', "
         "'username' => 'drupaluser', 'password' => '', 'host' => '127.0.0.1', 'port' => " +
             port + ");\n",
         200, "href=\"/install.php\"", "the array form alone"},
        {"$db_url = 'mysqli://drupaluser@127.0.0.1:" + closed +
             "/{db}';\n"
             "$databases['default']['default'] = array('driver' => 'mysql', 'database' => '{db}', "
             "'username' => 'drupaluser', 'password' => '', 'host' => '127.0.0.1', 'port' => " +
             port + ");\n",
         200, "href=\"/install.php\"", "the array form wins over the URL form"},
        {"$db_url = 'mysqli://drupaluser@127.0.0.1:" + closed + "/{db}';\n", 503,
         "Cannot connect to database", "no server on that port"},
        {"$base_url = 'http://x.test';\n", 500, "names no database", "no database at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const StackSite site = MakeStackSite(stack, "forms");
        std::string settings = c.settings;
        // Each pass replaces one placeholder of four characters and searches again from the start.
        // The row with both forms takes two passes, the row without a database none.
        for (size_t at; (at = settings.find("{db}")) != std::string::npos;)
            settings.replace(at, 4, site.db);
        // Overwrites the whole file, including the managed section that MakeStackSite put there,
        // so the row's lines are the only settings in it.
        TestStack::WriteText(site.settingsPath, "<?php\n" + settings);
        const HttpReply reply = stack.Http("/", site.host);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_TRUE(Contains(reply.body, c.expected)) << reply.body;
    }
}

TEST(FrontController, EmptyDatabaseLinksToTheInstallerThatInstallsTheSite)
{
    TestStack& stack = TestStack::Shared();
    const StackSite site = MakeStackSite(stack, "empty");
    HttpReply reply = stack.Http("/", site.host);
    // A database without tables is a normal state for the front page, not an error: it answers 200
    // and offers the installer.
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(Contains(reply.body, "<a href=\"/install.php\">")) << reply.body;

    // The same cookie file goes with the form request and the real post, so both belong to one
    // browser session.
    const std::string jar = stack.Path("tmp/installer.cookies");
    reply = stack.Http("/install.php", site.host, std::string(), jar);
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::smatch m;
    // An assertion rather than an expectation, because the post further down cannot work without
    // the token.
    ASSERT_TRUE(std::regex_search(reply.body, m, std::regex("name=\"token\" value=\"([0-9a-f]+)\"")))
        << reply.body;
    // Copied to a string at once: the match only points into reply.body, which the next request
    // replaces.
    const std::string token = m[1];

    // A post without the form's token installs nothing.
    reply = stack.Http("/install.php", site.host, "site_name=Forged&name=x&pass=y&mail=z");
    EXPECT_EQ(reply.status, 400);
    // Counts tables through information_schema, since the site's own tables must not exist yet and
    // could not be queried. The client ends its output with a newline, hence "0\n".
    EXPECT_EQ(
        stack.Sql("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + site.db + "'"),
        "0\n");

    // The body is form-encoded: "+" is a space and "%40" an at sign, so the title arrives as "Web
    // Installed" and the password as "web pw".
    reply = stack.Http(
        "/install.php", site.host,
        "token=" + token + "&site_name=Web+Installed&name=webadmin&pass=web+pw&mail=w%40example.com", jar);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(Contains(reply.body, "Installation complete")) << reply.body;
    reply = stack.Http("/", site.host);
    EXPECT_TRUE(Contains(reply.body, "<title>Web Installed</title>")) << reply.body;
    // Once the site is installed, the installer page must turn the visitor away instead of
    // offering the form again.
    EXPECT_TRUE(Contains(stack.Http("/install.php", site.host).body, "already installed"));
}

TEST(FrontController, LogReportNeedsTheAdministratorAndListsEntries)
{
    TestStack& stack = TestStack::Shared();
    // The logins below need the password from the stack's creation, so the test stops here and
    // prints that output if there is none.
    ASSERT_FALSE(stack.AdminPassword().empty()) << stack.Creation().out;
    const std::string jar = stack.Path("tmp/dblog.cookies");

    // Sent without a cookie file, so the visitor is anonymous and is sent to the login page, with
    // the wanted page kept as the destination.
    HttpReply reply = stack.Http("/admin/reports/dblog");
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(Header(reply, "Location"), "/user/login?destination=admin/reports/dblog");

    // This failure is needed later: it writes the "Login attempt failed" entry that the report
    // must list.
    reply = stack.Http("/user/login", "localhost", "name=admin&pass=wrong", jar);
    EXPECT_EQ(reply.status, 403);
    // A correct login redirects to the destination given in the form and leaves its session in the
    // cookie file, which the report requests below send back.
    reply = stack.Http("/user/login", "localhost",
                       "name=admin&destination=admin/reports/dblog&pass=" + stack.AdminPassword(), jar);
    ASSERT_EQ(reply.status, 303) << reply.body;
    EXPECT_EQ(Header(reply, "Location"), "/admin/reports/dblog");

    // The codebase's own URL path reaches the same page.
    for (const char* path : {"/admin/reports/dblog", "/velora-drupal/admin/reports/dblog"}) {
        SCOPED_TRACE(path);
        reply = stack.Http(path, "localhost", std::string(), jar);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(Contains(reply.body, "Login attempt failed for admin.")) << reply.body;
        EXPECT_TRUE(Contains(reply.body, "Session opened for admin.")) << reply.body;
        // The quotes around the profile name appear as &#039; because the page escapes log
        // messages for HTML.
        EXPECT_TRUE(Contains(reply.body, "Site installed with the &#039;velora&#039; profile."))
            << reply.body;
    }
}

TEST(FrontController, ServesPagesButNoInternals)
{
    TestStack& stack = TestStack::Shared();
    struct Case {
        const char* path;
        int status;
        const char* why;
    };
    // Existing files that are not pages answer 403, while a path that matches no file goes to the
    // front controller and gets its 404. A change to the access rules should keep both results
    // apart.
    const Case cases[] = {
        {"/phpinfo.php", 200, "the PHP information page the panel opens"},
        {"/velora-drupal/phpinfo.php", 200, "the same under the codebase's path"},
        {"/no/such/page", 404, "unknown clean URLs reach the front controller"},
        {"/velora-drupal/sites/default/settings.php", 403, "settings hold the database account"},
        {"/velora-drupal/includes/bootstrap.inc", 403, "code that is not a page"},
        {"/velora-drupal/profiles/velora/velora.profile", 403, "install profile code"},
        {"/velora-drupal/.htaccess", 403, "server configuration"},
        {"/phpmyadmin/libraries/constants.php", 403, "phpMyAdmin's library code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(stack.Http(c.path).status, c.status) << c.path;
    }
    // The information page names the configuration file in use, so this shows that Apache's PHP
    // runs with the stack's php.ini.
    EXPECT_TRUE(Contains(stack.Http("/phpinfo.php").body, stack.Path("php/php.ini")));
}

// Blocks in the panel's virtual host format: a site of the stack's codebase
// with a URL path, and one in a codebase of its own (which opens its folder
// with the older Order/Allow lines).
TEST(FrontController, GeneratedVirtualHostsServeTheirSites)
{
    TestStack& stack = TestStack::Shared();
    // The URL path is given twice, here for the site's settings and below in the base URL for the
    // setup script. The 0 keeps the stack's own database server.
    const StackSite dev = MakeStackSite(stack, "devpath", 0, "dev");
    ASSERT_EQ(stack.Setup("Dev Path Site", "devadmin", "pw", "d@example.com", BaseUrl(stack, dev.host, "dev"))
                  .exitCode,
              0);

    // An imported codebase outside the stack, beside it in the temporary folder.
    const fs::path imported = fs::path(stack.Dir().utf8_string()).parent_path() / "imported-codebase";
    fs::create_directories(imported);
    // A full copy of the source codebase, so this site shares no files with the stack's codebase.
    fs::copy(std::string(VEL_SOURCE_DIR) + "/stack/drupal", imported, fs::copy_options::recursive);
    const std::string importedHost = "imported.test";
    // Made by hand, because MakeStackSite only adds sites inside the stack's codebase.
    stack.Sql(
        "CREATE DATABASE `t_imported`; GRANT ALL PRIVILEGES ON `t_imported`.* TO 'drupaluser'@'localhost'");
    // The section is appended to the default settings and stored in sites/default, so this
    // codebase needs no folder named after the host.
    TestStack::WriteText(
        (imported / "sites/default/settings.php").string(),
        TestStack::ReadText((imported / "sites/default/default.settings.php").string()) +
            SettingsSection(importedHost, stack.ApachePort(), stack.MysqlPort(), "t_imported", ""));

    // The first block maps /dev onto the shared codebase. For /dev/admin the outer group is
    // "/admin", giving /velora-drupal/admin; for plain /dev it is empty. A path such as /devel is
    // left alone, since /dev must be followed by a slash or the end. The two conditions skip
    // addresses that already point at the codebase or phpMyAdmin.
    const std::string vhosts = "<VirtualHost *>\n"
                               "  ServerName " +
                               dev.host +
                               "\n"
                               "  RewriteEngine On\n"
                               "  RewriteOptions Inherit\n"
                               "  RewriteCond %{REQUEST_URI} !/velora-drupal.*\n"
                               "  RewriteCond %{REQUEST_URI} !/phpmyadmin.*\n"
                               "  RewriteRule ^/dev($|/(.*))$ /velora-drupal$1\n"
                               "</VirtualHost>\n\n"
                               "<VirtualHost *>\n"
                               "  ServerName " +
                               importedHost +
                               "\n"
                               "  DocumentRoot \"" +
                               imported.string() +
                               "\"\n"
                               "  <Directory \"" +
                               imported.string() +
                               "\">\n"
                               "    Options Indexes FollowSymLinks\n"
                               "    AllowOverride All\n"
                               "    Order allow,deny\n"
                               "    Allow from all\n"
                               "  </Directory>\n"
                               "</VirtualHost>\n\n";
    TestStack::WriteText(stack.Path("apache/conf/extra/httpd-vhosts.conf"), vhosts);
    // Apache reads its virtual hosts at start, so the new blocks count only after this restart.
    stack.RestartApache();

    HttpReply reply = stack.Http("/", importedHost);
    EXPECT_EQ(reply.status, 200) << reply.headers << reply.body;
    EXPECT_TRUE(Contains(reply.body, "<a href=\"/install.php\">")) << reply.body;
    EXPECT_EQ(stack.Http("/install.php", importedHost).status, 200);
    // Settings must stay unreadable in a codebase outside the stack too.
    EXPECT_EQ(stack.Http("/sites/default/settings.php", importedHost).status, 403);

    reply = stack.Http("/dev/", dev.host);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(Contains(reply.body, "<title>Dev Path Site</title>")) << reply.body;
    reply = stack.Http("/dev/admin/reports/dblog", dev.host);
    EXPECT_EQ(reply.status, 303);
    // The redirect carries the public /dev prefix, not the internal /velora-drupal, while the
    // destination stays relative to the site.
    EXPECT_EQ(Header(reply, "Location"), "/dev/user/login?destination=admin/reports/dblog");

    // The generated hosts never capture the default site, nor unnamed requests.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        reply = stack.Http("/", host);
        EXPECT_TRUE(Contains(reply.body, "<code>sites/default</code>")) << reply.body;
    }
}
