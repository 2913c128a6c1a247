// The site manager's database work against a real MariaDB server.
#include "site_env.h"

#include "sites/site_rules.h"
#include "support/log_capture.h"
#include "support/mariadb_server.h"

#include <gtest/gtest.h>

namespace {

class SiteDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = &MariaDbServer::Shared();
        SiteEnvOptions options;
        options.mysqlPort = server->Port();
        options.defaultDbName = "sdb_default";
        env.reset();
        env = std::make_unique<SiteEnv>(options);
        server->Run(
            "DROP DATABASE IF EXISTS sdb_default; CREATE DATABASE sdb_default;"
            "CREATE TABLE sdb_default.users (uid INT PRIMARY KEY, name VARCHAR(60), pass VARCHAR(128),"
            " mail VARCHAR(64));"
            "INSERT INTO sdb_default.users VALUES (0, '', '', ''), (1, 'admin', '$S$default-hash',"
            " 'admin@example.com');");
    }

    bool Exists(const std::string& db) const
    {
        return server->QueryOne("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db +
                                "'") == "1";
    }

    MariaDbServer* server = nullptr;
    std::unique_ptr<SiteEnv> env;
};

} // namespace

TEST_F(SiteDbTest, CreatedDatabaseIsGrantedToTheSiteAccountOnly)
{
    server->Run("DROP DATABASE IF EXISTS sdb_new;");
    LogCapture log;
    env->mgr->CreateDatabase("sdb_new");
    EXPECT_TRUE(Exists("sdb_new"));
    EXPECT_FALSE(env->mgr->GetDb().IsConnected()) << "the operation's own scope closes the connection";

    // The stock site account, empty password, as settings.php uses it.
    EXPECT_EQ("1", server->QueryOne("CREATE TABLE sdb_new.t (i INT); INSERT INTO sdb_new.t VALUES (1);"
                                    "SELECT COUNT(*) FROM sdb_new.t;",
                                    "drupaluser"));
    EXPECT_THROW(server->QueryOne("SELECT COUNT(*) FROM sdb_default.users", "drupaluser"),
                 std::runtime_error);
    EXPECT_NE(wxNOT_FOUND,
              log.All().Find("Run SQL: GRANT ALL PRIVILEGES ON `sdb\\_new`.* TO `drupaluser`@'localhost'"));
    EXPECT_NE(wxNOT_FOUND, log.All().Find("Run SQL: FLUSH PRIVILEGES"));
}

TEST_F(SiteDbTest, GrantCoversOnlyTheSiteDatabase)
{
    // In a GRANT "_" and "%" are wildcards: m_sql would also match MariaDB's
    // own `mysql`, a_b would match axb.
    server->Run("DROP DATABASE IF EXISTS m_sql; DROP DATABASE IF EXISTS a_b; DROP DATABASE IF EXISTS `p%`;"
                "DROP DATABASE IF EXISTS axb; CREATE DATABASE axb; CREATE TABLE axb.t (i INT);"
                "DROP DATABASE IF EXISTS pz; CREATE DATABASE pz;");
    for (const char* name : {"m_sql", "a_b", "p%"})
        env->mgr->CreateDatabase(name);

    EXPECT_EQ("0",
              server->QueryOne("CREATE TABLE m_sql.t (i INT); SELECT COUNT(*) FROM m_sql.t;", "drupaluser"));
    EXPECT_EQ("0", server->QueryOne("CREATE TABLE a_b.t (i INT); SELECT COUNT(*) FROM a_b.t;", "drupaluser"));
    EXPECT_EQ("0",
              server->QueryOne("CREATE TABLE `p%`.t (i INT); SELECT COUNT(*) FROM `p%`.t;", "drupaluser"));
    const struct {
        const char* why;
        const char* sql;
    } denied[] = {
        {"MariaDB's own accounts", "SELECT COUNT(*) FROM mysql.global_priv"},
        {"a database that a_b matched as a pattern", "SELECT COUNT(*) FROM axb.t"},
        {"a database that p% matched as a pattern", "USE pz"},
    };
    for (const auto& d : denied)
        EXPECT_THROW(server->QueryOne(d.sql, "drupaluser"), std::runtime_error) << d.why;
}

TEST_F(SiteDbTest, DroppingTakesTheGrantBack)
{
    server->Run(
        "DROP DATABASE IF EXISTS sdb_gr_one; DROP DATABASE IF EXISTS sdb_gr_old;"
        "DROP DATABASE IF EXISTS sdb_gr_gone;"
        // A grant as earlier versions made it, on the bare name.
        "CREATE DATABASE sdb_gr_old; GRANT ALL PRIVILEGES ON `sdb_gr_old`.* TO `drupaluser`@'localhost';");
    env->mgr->CreateDatabase("sdb_gr_one");
    env->mgr->CreateDatabase("sdb_gr_gone");
    server->Run("DROP DATABASE sdb_gr_gone;"); // dropped outside the panel: the grant is still there

    for (const char* name : {"sdb_gr_one", "sdb_gr_old", "sdb_gr_gone"})
        env->mgr->DropDatabase(name);
    // The names as granted now (sdb\_gr\_one) and as granted before (sdb_gr_old).
    EXPECT_EQ(
        "0", server->QueryOne("SELECT COUNT(*) FROM mysql.db WHERE User='drupaluser' AND Db LIKE 'sdb%gr%'"));
    EXPECT_FALSE(env->mgr->GetDb().IsConnected());

    // A database made later under the same name gives the site account nothing.
    server->Run("CREATE DATABASE sdb_gr_one;");
    EXPECT_THROW(server->QueryOne("USE sdb_gr_one", "drupaluser"), std::runtime_error);
    server->Run("DROP DATABASE sdb_gr_one;");
}

TEST_F(SiteDbTest, SiteAccountPasswordIsUsedButNeverLogged)
{
    SiteEnvOptions options;
    options.mysqlPort = server->Port();
    options.siteDbUser = "sdb_pw_user";
    options.siteDbPassword = "s3cr'et";
    SiteEnv pwEnv(options);
    server->Run("DROP DATABASE IF EXISTS sdb_pw;");
    LogCapture log;
    pwEnv.mgr->CreateDatabase("sdb_pw");
    EXPECT_EQ("1", server->QueryOne("SELECT 1 FROM DUAL", "sdb_pw_user", "s3cr'et"));
    EXPECT_EQ(wxNOT_FOUND, log.All().Find("s3cr")) << log.All();
    EXPECT_NE(wxNOT_FOUND, log.All().Find("IDENTIFIED BY '**********'")) << log.All();
}

TEST_F(SiteDbTest, ExistsMatchesTheNameLiterally)
{
    server->Run("DROP DATABASE IF EXISTS `sdb_my_site`; DROP DATABASE IF EXISTS `sdb_pct%db`;"
                "CREATE DATABASE `sdb_my_site`; CREATE DATABASE `sdb_pct%db`;");
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {
        {"sdb_my_site", true}, {"sdbXmyXsite", false}, // "_" is no wildcard
        {"sdb_pct%db", true},  {"sdb_pct", false},     // nor is "%"
        {"sdb_%", false},      {"sdb_it's", false},    {"sdb_back\\slash", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.exists, env->mgr->DatabaseExists(c.name)) << c.name;
}

TEST_F(SiteDbTest, DropExistingAndMissingDatabases)
{
    server->Run("DROP DATABASE IF EXISTS sdb_drop; CREATE DATABASE sdb_drop;");
    env->mgr->DropDatabase("sdb_drop");
    EXPECT_FALSE(Exists("sdb_drop"));
    EXPECT_NO_THROW(env->mgr->DropDatabase("sdb_drop"));
    // A name with a backquote is one name, not a way out of the statement.
    server->Run("DROP DATABASE IF EXISTS `sdb_x``y`; CREATE DATABASE `sdb_x``y`;");
    env->mgr->DropDatabase("sdb_x`y");
    EXPECT_FALSE(Exists("sdb_x`y"));
    EXPECT_TRUE(Exists("sdb_default"));
}

TEST_F(SiteDbTest, LatestCreatedSiteAdministrator)
{
    server->Run(
        "DROP DATABASE IF EXISTS sdb_latest; CREATE DATABASE sdb_latest;"
        "CREATE TABLE sdb_latest.users (uid INT, name VARCHAR(60), pass VARCHAR(128), mail VARCHAR(64));"
        "INSERT INTO sdb_latest.users VALUES (1, 'chief', '$S$latest', 'chief@example.com'),"
        " (2, 'other', 'x', 'o@example.com');"
        "DROP DATABASE IF EXISTS sdb_gone; DROP DATABASE IF EXISTS sdb_noadmin; CREATE DATABASE sdb_noadmin;"
        "CREATE TABLE sdb_noadmin.users (uid INT, name VARCHAR(60), pass VARCHAR(128), mail VARCHAR(64));");
    env->AddRecord("latest.localhost", "sdb_latest");
    env->AddRecord("gone.localhost", "sdb_gone");
    env->AddRecord("noadmin.localhost", "sdb_noadmin");
    struct Case {
        const char* latest;
        const char* user;
        const char* pass;
        const char* mail;
        const char* error;
    } cases[] = {
        {"latest.localhost", "chief", "$S$latest", "chief@example.com", ""},
        {"gone.localhost", "admin", "$S$default-hash", "admin@example.com", ""}, // its database was dropped
        {"deleted.localhost", "admin", "$S$default-hash", "admin@example.com", ""}, // not in the list
        {"noadmin.localhost", "kept", "kept", "kept", "User with uid=1 not found"},
    };
    for (const Case& c : cases) {
        env->mgr->SetLatestCreatedSite(c.latest);
        velSiteWInfo info;
        info.username = info.password = info.email = "kept";
        info.siteName = "untouched";
        EXPECT_EQ(c.error, ErrorOf([&] { env->mgr->GetLatestCreatedSiteWInfo(&info); })) << c.latest;
        EXPECT_EQ(c.user, info.username) << c.latest;
        EXPECT_EQ(c.pass, info.password) << c.latest;
        EXPECT_EQ(c.mail, info.email) << c.latest;
        EXPECT_EQ("untouched", info.siteName);
        EXPECT_FALSE(env->mgr->GetDb().IsConnected()) << c.latest;
    }
}

TEST_F(SiteDbTest, PasswordHashIsStoredAndMaskedInTheLog)
{
    env->AddRecord("pw.localhost", "sdb_default");
    LogCapture log;
    const wxString hash = "$S$DnewHash'with/quote";
    env->mgr->SetUserPassword("pw.localhost", 1, hash, true);
    EXPECT_EQ("$S$DnewHash'with/quote", server->QueryOne("SELECT pass FROM sdb_default.users WHERE uid=1"));
    EXPECT_EQ("", server->QueryOne("SELECT pass FROM sdb_default.users WHERE uid=0"));
    EXPECT_EQ(wxNOT_FOUND, log.All().Find("DnewHash")) << log.All();
    EXPECT_NE(wxNOT_FOUND, log.All().Find("UPDATE users SET pass='**********' WHERE uid=1")) << log.All();
}

TEST_F(SiteDbTest, EmptyDatabaseProbe)
{
    server->Run("DROP DATABASE IF EXISTS sdb_empty; CREATE DATABASE sdb_empty;"
                "DROP DATABASE IF EXISTS sdb_full; CREATE DATABASE sdb_full; CREATE TABLE sdb_full.t (i INT);"
                "DROP DATABASE IF EXISTS sdb_dropped;");
    env->AddRecord("empty.localhost", "sdb_empty");
    env->AddRecord("full.localhost", "sdb_full");
    env->AddRecord("dropped.localhost", "sdb_dropped");
    struct Case {
        const char* host;
        bool empty;
    } cases[] = {
        {"empty.localhost", true},
        {"full.localhost", false},
        {"dropped.localhost", false},
        {"unknown.localhost", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.empty, env->mgr->IsSiteDbEmpty(c.host)) << c.host;
        EXPECT_FALSE(env->mgr->GetDb().IsConnected()) << c.host;
    }
}

TEST_F(SiteDbTest, EmptyDatabaseProbeWithMysqlStoppedDoesNotConnect)
{
    SiteEnvOptions options;
    options.mysqlPort = MariaDbServer::FreePort();
    SiteEnv stopped(options);
    stopped.AddRecord("empty.localhost", "sdb_empty");
    LogCapture log;
    EXPECT_FALSE(stopped.mgr->IsSiteDbEmpty("empty.localhost"));
    EXPECT_EQ(wxNOT_FOUND, log.All().Find("mysql connect")) << log.All();
}

TEST_F(SiteDbTest, ErrorsCarryTheServersTextAndCloseTheConnection)
{
    env->AddRecord("nodb.localhost", "sdb_does_not_exist");
    EXPECT_EQ("MySQL Error:Unknown database 'sdb_does_not_exist'",
              ErrorOf([&] { env->mgr->SetUserPassword("nodb.localhost", 1, "$S$x", true); }));
    EXPECT_FALSE(env->mgr->GetDb().IsConnected());

    // An outer scope keeps its connection across an inner failure.
    {
        velDbConnectionScope outer(*env->mgr);
        EXPECT_NE("", ErrorOf([&] { env->mgr->SetUserPassword("nodb.localhost", 1, "$S$x", true); }));
        EXPECT_TRUE(env->mgr->GetDb().IsConnected());
        EXPECT_TRUE(env->mgr->DatabaseExists("sdb_default"));
    }
    EXPECT_FALSE(env->mgr->GetDb().IsConnected());

    // A wrong administrative account fails in the scope's constructor and
    // leaves nothing open.
    velSiteManager wrongAdmin(env->codebase, "php", "setup.php", env->vhostsFile, env->hostsFile,
                              "drupaluser", "", "root", "wrong-password");
    const wxString msg = ErrorOf([&] { wrongAdmin.DatabaseExists("sdb_default"); });
    EXPECT_TRUE(msg.StartsWith("MySQL Error:Access denied")) << msg;
    EXPECT_EQ(wxNOT_FOUND, msg.Find("wrong-password"));
    EXPECT_FALSE(wrongAdmin.GetDb().IsConnected());
}

// The database-name rule is what MariaDB really takes: each name just
// within it is created and granted, and the server itself refuses the name
// one character beyond, in CREATE DATABASE or in the GRANT (where "_" is
// written as "\_"). The manager never leaves a database without its grant.
TEST_F(SiteDbTest, TheDatabaseNameRuleIsWhatMariaDbTakes)
{
    struct Case {
        const char* why;
        wxString within, beyond;
    } cases[] = {
        {"plain letters", wxString('a', 64), wxString('a', 65)},
        {"\"_\" counts twice in the GRANT", Repeat("s_", 21) + "t", Repeat("s_", 21) + "tu"},
        {"\"-\" and \".\" take five characters of the folder name", wxString('-', 51), wxString('-', 52)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string within = c.within.utf8_string(), beyond = c.beyond.utf8_string();
        EXPECT_EQ(velSiteRules::CheckDatabaseName(c.within), "");
        env->mgr->CreateDatabase(c.within);
        EXPECT_TRUE(Exists(within));
        EXPECT_EQ("1", server->QueryOne("CREATE TABLE `" + within + "`.t (i INT); SELECT 1;", "drupaluser"));
        env->mgr->DropDatabase(c.within);
        EXPECT_FALSE(Exists(within));

        EXPECT_TRUE(velSiteRules::CheckDatabaseName(c.beyond).StartsWith("Invalid database name\n"));
        // Refused whole: no database is left without its grant.
        EXPECT_NE(ErrorOf([&] { env->mgr->CreateDatabase(c.beyond); }), "");
        EXPECT_FALSE(Exists(beyond));
        wxString grantName = c.beyond;
        grantName.Replace("_", "\\_");
        EXPECT_THROW(server->Run("CREATE DATABASE `" + beyond + "`; GRANT ALL ON `" +
                                 grantName.utf8_string() + "`.* TO `drupaluser`@'localhost';"),
                     std::runtime_error);
        try {
            server->Run("DROP DATABASE IF EXISTS `" + beyond + "`;");
        } catch (const std::runtime_error&) {
            // a name MariaDB refuses was never created
        }
    }
}
