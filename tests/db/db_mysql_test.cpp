// The MySQL binding and connection wrapper against a real MariaDB server.
#include "core/exceptions.h"
#include "db/db_mysql.h"
#include "support/log_capture.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <wx/dynlib.h>

#include <stdexcept>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A TCP listener on a free loopback port that accepts every connection and
// never sends a byte, until it is destroyed.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return; // shut down
                m_clients.push_back(client);
                ++m_accepted;
            }
        });
    }
    ~SilentListener()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
        for (int client : m_clients)
            close(client);
    }
    int Port() const { return m_port; }
    int Accepted() const { return m_accepted; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::vector<int> m_clients; // touched by the accepting thread until it ends
    std::thread m_thread;
};

// The message of the CCDBException that `fn` raises ("" when none).
template <typename Fn> wxString DbError(Fn fn)
{
    try {
        fn();
    } catch (const CCDBException& e) {
        return e.GetMessage();
    }
    return "";
}

class DbMySQLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MariaDbServer::Shared();
        MariaDbServer::BindClientLibrary();
        MariaDbServer::Shared().Run(
            "CREATE DATABASE IF NOT EXISTS dbtest;"
            "CREATE TABLE IF NOT EXISTS dbtest.t (id INT, name VARCHAR(50) NULL, note TEXT)"
            " CHARACTER SET utf8mb4;"
            "DELETE FROM dbtest.t;"
            "INSERT INTO dbtest.t VALUES (1, 'one', 'first'), (2, NULL, 'second'),"
            " (3, 'Grüße €', 'third');");
    }

    void SetUp() override
    {
        m_db = std::make_unique<velDbMySQL>();
        m_db->Connect("", MariaDbServer::Shared().Port(), "root", "");
    }

    std::unique_ptr<velDbMySQL> m_db;
};

// A loopback port whose server just ended after closing a connection
// itself, as a stopped MariaDB does: nothing listens, but the port is still
// taken by a connection in TIME_WAIT, so that a bind to it fails.
int PortOfAServerThatJustEnded()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), length) != 0)
        throw std::runtime_error("cannot connect on loopback");
    const int served = accept(listener, nullptr, nullptr);
    close(served); // the server side closes first and keeps the TIME_WAIT
    char byte;
    while (read(client, &byte, 1) > 0) {
    }
    close(client);
    close(listener);
    return ntohs(addr.sin_port);
}

} // namespace

// ---- binding ---------------------------------------------------------------

// First in this file: it needs a process in which nothing bound the library
// yet (the tests of this program run in one process, in the order of this file).
TEST(MysqlBinding, ConnectWithoutTheLibraryRaises)
{
    if (velMysqlAPI::IsInitialized())
        GTEST_SKIP() << "the library is already bound in this process";
    velDbMySQL db;
    EXPECT_EQ("MySQL client library is not loaded", DbError([&] { db.Connect("", 1, "root", ""); }));
    EXPECT_FALSE(db.IsConnected());
}

TEST(MysqlBinding, LoadFailureNamesThePath)
{
    wxDynamicLibrary lib;
    const wxString path = "/nonexistent/apache/bin/libmysql.so";
    try {
        velMysqlAPI::LoadLibrary(lib, path);
        FAIL() << "no exception";
    } catch (const CCDBException& e) {
        EXPECT_EQ("Cannot load dll: " + path, e.GetMessage());
    }
}

TEST(MysqlBinding, LibraryWithoutTheFunctionsNamesTheFirstMissingOne)
{
    // libz is a real shared library that exports none of the client functions.
    wxDynamicLibrary lib;
    ASSERT_TRUE(lib.Load("libz.so.1", wxDL_NOW | wxDL_VERBATIM));
    try {
        velMysqlAPI api(lib);
        FAIL() << "no exception";
    } catch (const CCDBException& e) {
        EXPECT_EQ("Cannot import function - 'mysql_real_connect'", e.GetMessage());
        EXPECT_STREQ(wxS("velMysqlAPI::velMysqlAPI"), e.GetFunction());
    }
}

// A loading begun on its own thread is finished by the next Init, or by the
// first connection that needs the library: a library that cannot be loaded
// raises as a direct Init would, and leaves nothing bound, so that a later
// start can still succeed. A connection object made before all this takes
// the library when it connects. The cases run in order.
TEST(MysqlBinding, TheLoadingStartedEarlierIsFinishedByInitOrByTheFirstConnect)
{
    if (velMysqlAPI::IsInitialized())
        GTEST_SKIP() << "the library is already bound in this process";
    velDbMySQL madeFirst; // as the site manager's connection is, before start-up binds the library
    const wxString library = MariaDbServer::ClientLibraryPath();
    ASSERT_FALSE(library.empty());
    TempDir tmp;
    const wxString text = tmp.WriteFile("apache/bin/libmysql.so", "not a library\n");
    const int port = MariaDbServer::Shared().Port();
    const struct {
        const char* why;
        wxString path;
        bool byConnect; // finished by a connection instead of Init
        wxString error; // empty: bound
    } cases[] = {
        {"missing library", "/nonexistent/apache/bin/libmysql.so", false,
         "Cannot load dll: /nonexistent/apache/bin/libmysql.so"},
        {"a file that is no library, met by a connection", text, true, "Cannot load dll: " + text},
        {"a file that is no library", text, false, "Cannot load dll: " + text},
        {"the real client library, met by a connection", library, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        velMysqlAPI::StartLoading(c.path);
        EXPECT_FALSE(velMysqlAPI::IsInitialized());
        // Init's own path does not matter: the loading begun earlier is the one finished.
        const wxString error = DbError([&] {
            if (c.byConnect)
                madeFirst.Connect("", port, "root", "");
            else
                velMysqlAPI::Init("/elsewhere/libmysql.so");
        });
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.error.empty(), velMysqlAPI::IsInitialized());
        EXPECT_EQ(c.error.empty() && c.byConnect, madeFirst.IsConnected());
    }
    ASSERT_TRUE(madeFirst.IsConnected());
    EXPECT_TRUE(madeFirst.FetchOne("SELECT 1", nullptr));
    // Init after a connection bound the library does nothing more.
    velMysqlAPI* bound = &velMysqlAPI::Get();
    EXPECT_NO_THROW(velMysqlAPI::Init("/elsewhere/libmysql.so"));
    EXPECT_EQ(bound, &velMysqlAPI::Get());
}

TEST(MysqlBinding, SecondInitDoesNothing)
{
    MariaDbServer::BindClientLibrary();
    ASSERT_TRUE(velMysqlAPI::IsInitialized());
    velMysqlAPI* before = &velMysqlAPI::Get();
    EXPECT_NO_THROW(velMysqlAPI::Init("/nonexistent/libmysql.so"));
    EXPECT_EQ(before, &velMysqlAPI::Get());
}

TEST(MysqlBinding, StackLibraryPath)
{
    EXPECT_EQ("/opt/stack/apache/bin/libmysql.so", velMysqlAPI::StackLibraryPath("/opt/stack"));
}

// ---- connecting ------------------------------------------------------------

TEST_F(DbMySQLTest, EmptyHostReachesTheLocalServerOverTcp)
{
    // The test server has no socket in the client's default place, so only a
    // TCP connection to the given port can succeed.
    EXPECT_TRUE(m_db->IsConnected());
    wxString charset;
    ASSERT_TRUE(m_db->FetchOne("SELECT @@character_set_client", &charset));
    EXPECT_TRUE(charset.StartsWith("utf8")) << charset;
}

TEST_F(DbMySQLTest, FailedConnectsLeaveTheObjectClosedWithAMessageThatSaysWhy)
{
    const int port = MariaDbServer::Shared().Port();
    const int closedPort = MariaDbServer::FreePort();
    struct Case {
        const char* why;
        const char* host;
        int port;
        const char* user;
        const char* password;
        wxString expectedStart;
        const char* expectedPart;
    } cases[] = {
        {"wrong password", "127.0.0.1", port, "root", "not-the-password", "MySQL Error:", "Access denied"},
        {"unknown user", "127.0.0.1", port, "nobody_here", "", "MySQL Error:", "Access denied"},
        // The server of the stack is not started: say so, as the site dialog does.
        {"nothing listens", "127.0.0.1", closedPort, "root", "", velDbMySQL::NOT_RUNNING_MESSAGE, ""},
        {"nothing listens on the local server", "", closedPort, "root", "", velDbMySQL::NOT_RUNNING_MESSAGE, ""},
        {"the server ended a moment ago", "", PortOfAServerThatJustEnded(), "root", "",
         velDbMySQL::NOT_RUNNING_MESSAGE, ""},
    };
    for (const Case& c : cases) {
        velDbMySQL db;
        LogCapture log;
        const wxString msg = DbError([&] { db.Connect(c.host, c.port, c.user, c.password); });
        EXPECT_TRUE(msg.StartsWith(c.expectedStart)) << c.why << ": " << msg;
        EXPECT_NE(wxNOT_FOUND, msg.Find(c.expectedPart)) << c.why << ": " << msg;
        EXPECT_FALSE(db.IsConnected()) << c.why;
        EXPECT_NE(wxNOT_FOUND, log.All().Find(wxString::Format("mysql connect. host:%s port:%d user:%s", c.host,
                                                               c.port, c.user)))
            << c.why;
        if (wxString(c.password).length()) {
            EXPECT_EQ(wxNOT_FOUND, log.All().Find(c.password)) << c.why;
        }
        // A closed object can connect again.
        EXPECT_NO_THROW(db.Connect("", port, "root", "")) << c.why;
    }
}

// A program that takes the connection and never says a word (a stopped
// mariadbd, another program on the port) costs the caller the connect
// timeout, not its life, and the message says what happened.
TEST_F(DbMySQLTest, AServerThatNeverAnswersEndsTheConnectWithAMessage)
{
    SilentListener listener;
    velDbMySQL db;
    auto connecting = std::async(std::launch::async, [&] {
        return DbError([&] { db.Connect("", listener.Port(), "root", ""); });
    });
    // Far above the connect timeout; a hang fails here instead of at ctest's limit.
    ASSERT_EQ(std::future_status::ready, connecting.wait_for(std::chrono::seconds(30)))
        << "Connect still waits for the silent listener";
    const wxString msg = connecting.get();
    EXPECT_EQ(wxString::Format("MariaDB does not answer on port %d.", listener.Port()), msg.BeforeFirst('\n'))
        << msg;
    EXPECT_NE(wxNOT_FOUND, msg.Find("stop and start the stack")) << msg;
    EXPECT_FALSE(db.IsConnected());
    EXPECT_GE(listener.Accepted(), 1);
}

TEST_F(DbMySQLTest, NonAsciiUserNameIsSentWithUnderscores)
{
    MariaDbServer::Shared().Run("CREATE USER IF NOT EXISTS 'us_r'@'localhost' IDENTIFIED BY 'pw';"
                                "CREATE USER IF NOT EXISTS 'us_r'@'127.0.0.1' IDENTIFIED BY 'pw';");
    velDbMySQL db;
    db.Connect("127.0.0.1", MariaDbServer::Shared().Port(), wxString::FromUTF8("usär"), "pw");
    wxString who;
    ASSERT_TRUE(db.FetchOne("SELECT SUBSTRING_INDEX(USER(), '@', 1)", &who));
    EXPECT_EQ("us_r", who);
}

TEST_F(DbMySQLTest, UseAfterCloseRaisesInsteadOfTouchingTheHandle)
{
    m_db->Close();
    EXPECT_FALSE(m_db->IsConnected());
    m_db->Close(); // closing twice is harmless
    EXPECT_TRUE(DbError([&] { m_db->Execute("SELECT 1"); }).StartsWith("MySQL Error:"));
    EXPECT_TRUE(DbError([&] { m_db->Escape("x"); }).StartsWith("MySQL Error:"));
}

// ---- statements ------------------------------------------------------------

TEST_F(DbMySQLTest, FetchOneCases)
{
    struct Case {
        const char* sql;
        bool found;
        const char* value; // expected value; unchanged marker when not found
    } cases[] = {
        {"SELECT name FROM dbtest.t WHERE id=1", true, "one"},
        {"SELECT name FROM dbtest.t WHERE id=2", true, ""},        // NULL gives empty text
        {"SELECT name FROM dbtest.t WHERE id=3", true, "Grüße €"}, // UTF-8 both ways
        {"SELECT name FROM dbtest.t WHERE id=99", false, "unchanged"},
        {"SELECT id, name FROM dbtest.t ORDER BY id", true, "1"}, // first column of the first row
    };
    for (const Case& c : cases) {
        wxString value = "unchanged";
        EXPECT_EQ(c.found, m_db->FetchOne(wxString::FromUTF8(c.sql), &value)) << c.sql;
        EXPECT_EQ(wxString::FromUTF8(c.value), value) << c.sql;
    }
    EXPECT_TRUE(m_db->FetchOne("SELECT 1", nullptr));
}

TEST_F(DbMySQLTest, FetchMultiTakesTheFirstRowOnly)
{
    wxArrayString values;
    values.push_back("stale");
    ASSERT_TRUE(m_db->FetchMulti("SELECT id, name, note FROM dbtest.t ORDER BY id", &values));
    ASSERT_EQ(3u, values.size());
    EXPECT_EQ("1", values[0]);
    EXPECT_EQ("one", values[1]);
    EXPECT_EQ("first", values[2]);

    values.clear();
    values.push_back("kept");
    EXPECT_FALSE(m_db->FetchMulti("SELECT id FROM dbtest.t WHERE id=99", &values));
    EXPECT_EQ(1u, values.size());
}

TEST_F(DbMySQLTest, StatementWithoutResultSetIsNoDataForFetch)
{
    EXPECT_EQ("Query returned no data",
              DbError([&] { m_db->FetchOne("UPDATE dbtest.t SET note=note WHERE id=1", nullptr); }));
    wxArrayString values;
    EXPECT_EQ("Query returned no data",
              DbError([&] { m_db->FetchMulti("UPDATE dbtest.t SET note=note WHERE id=1", &values); }));
    EXPECT_EQ(nullptr, m_db->Query("UPDATE dbtest.t SET note=note WHERE id=1"));
}

TEST_F(DbMySQLTest, FailingStatementCarriesTheServersText)
{
    const wxString syntax = DbError([&] { m_db->Execute("SELEKT 1"); });
    EXPECT_TRUE(syntax.StartsWith("MySQL Error:You have an error in your SQL syntax")) << syntax;
    const wxString missing = DbError([&] { m_db->FetchOne("SELECT * FROM dbtest.missing", nullptr); });
    EXPECT_EQ("MySQL Error:Table 'dbtest.missing' doesn't exist", missing);
    // The connection stays usable after a failed statement.
    EXPECT_TRUE(m_db->FetchOne("SELECT 1", nullptr));
}

TEST_F(DbMySQLTest, EscapedTextRoundTrips)
{
    const char* texts[] = {
        "plain",        "it's", "back\\slash", "quote\" and '' two", "new\nline", "nul-free ünïcödé €",
        "%_ wildcards", ""};
    for (const char* t : texts) {
        const wxString text = wxString::FromUTF8(t);
        wxString back = "unset";
        ASSERT_TRUE(m_db->FetchOne("SELECT '" + m_db->Escape(text) + "'", &back)) << t;
        EXPECT_EQ(text, back) << t;
    }
}

TEST_F(DbMySQLTest, QuotedIdentifiersNameExactlyThatDatabase)
{
    struct Case {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"plain", "`plain`"},
        {"with`tick", "`with``tick`"},
        {"a`; DROP DATABASE dbtest; --", "`a``; DROP DATABASE dbtest; --`"},
        {"it's", "`it's`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.quoted, velDbMySQL::QuoteIdentifier(c.name)) << c.name;
        m_db->Execute("CREATE DATABASE " + velDbMySQL::QuoteIdentifier(c.name));
        wxString found;
        ASSERT_TRUE(m_db->FetchOne("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" +
                                       m_db->Escape(c.name) + "'",
                                   &found))
            << c.name;
        EXPECT_EQ(c.name, found);
        m_db->Execute("DROP DATABASE " + velDbMySQL::QuoteIdentifier(c.name));
    }
    EXPECT_EQ("1", MariaDbServer::Shared().QueryOne("SELECT COUNT(*) FROM information_schema.SCHEMATA "
                                                    "WHERE SCHEMA_NAME='dbtest'"));
}

TEST_F(DbMySQLTest, SqlTraceMasksTheHiddenValue)
{
    LogCapture log;
    m_db->Execute("SELECT 'secret-hash', 'other'", "secret-hash");
    m_db->Execute("SELECT 'visible'");
    m_db->Execute("SELECT 'also visible'", "");
    const wxString all = log.All();
    EXPECT_NE(wxNOT_FOUND, all.Find("Run SQL: SELECT '**********', 'other'")) << all;
    EXPECT_EQ(wxNOT_FOUND, all.Find("secret-hash")) << all;
    EXPECT_NE(wxNOT_FOUND, all.Find("Run SQL: SELECT 'visible'")) << all;
    EXPECT_NE(wxNOT_FOUND, all.Find("Run SQL: SELECT 'also visible'")) << all;
}
