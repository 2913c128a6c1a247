// The Ports page's check of its two fields, with real sockets held by small
// listener processes, and the addresses the Config and Logs pages open.
#include "settings/settings.h"

#include "support/temp_dir.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

struct Outcome {
    velPortField field;
    std::string message;
};

Outcome Check(const wxString& apache, const wxString& mysql, int openedApache, int openedMysql)
{
    wxString message = "left over";
    const velPortField field = velCheckPorts(apache, mysql, openedApache, openedMysql, message);
    return {field, message.utf8_string()};
}

const char* FieldName(velPortField field)
{
    switch (field) {
    case velPortField::None:
        return "none";
    case velPortField::Apache:
        return "apache";
    case velPortField::Mysql:
        return "mysql";
    }
    return "?";
}

std::string ExeName(int pid)
{
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename().string();
}

} // namespace

TEST(PortCheck, RefusesTextsThatAreNoPortsAndTheSamePortTwice)
{
    const std::string share = "\nApache and MySQL cannot share a port: choose a different port for MySQL.";
    const std::string shareApache =
        "\nApache and MySQL cannot share a port: choose a different port for Apache.";
    // The ports the dialog opened with are never tested for use, so the
    // valid cases below pass whoever holds 8082 and 33066 on this machine.
    struct Case {
        const char* apache;
        const char* mysql;
        int openedApache, openedMysql;
        velPortField field;
        std::string message;
    } const cases[] = {
        // Apache first: the MySQL field is not looked at while Apache's fails.
        {"", "x", 8082, 33066, velPortField::Apache, "Invalid port - "},
        {"0", "33066", 8082, 33066, velPortField::Apache, "Invalid port - 0"},
        {"65536", "33066", 8082, 33066, velPortField::Apache, "Invalid port - 65536"},
        {"-1", "33066", 8082, 33066, velPortField::Apache, "Invalid port - -1"},
        {" 80", "33066", 8082, 33066, velPortField::Apache, "Invalid port -  80"},
        {"80a", "33066", 8082, 33066, velPortField::Apache, "Invalid port - 80a"},
        {"a", "33066", 8082, 33066, velPortField::Apache, "Invalid port - a"},
        // Valid forms of the ports the dialog opened with.
        {"65535", "33066", 65535, 33066, velPortField::None, ""},
        {"+8082", "33066", 8082, 33066, velPortField::None, ""},
        {"08082", "1", 8082, 1, velPortField::None, ""},
        // A valid Apache port and a wrong MySQL one.
        {"8082", "", 8082, 33066, velPortField::Mysql, "Invalid port - "},
        {"8082", "65536", 8082, 33066, velPortField::Mysql, "Invalid port - 65536"},
        // Both servers on one port, whether the ports are new or not: a valid
        // number, only taken, on the field that was changed to the other's.
        {"8082", "8082", 8082, 33066, velPortField::Mysql, "Port is in use - 8082" + share},
        {"8082", "+8082", 8082, 8082, velPortField::Mysql, "Port is in use - +8082" + share},
        {"33066", "33066", 8082, 33066, velPortField::Apache, "Port is in use - 33066" + shareApache},
        {"+33066", "033066", 8082, 33066, velPortField::Apache, "Port is in use - +33066" + shareApache},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.apache + "' '" + c.mysql + "'");
        const Outcome outcome = Check(c.apache, c.mysql, c.openedApache, c.openedMysql);
        EXPECT_STREQ(FieldName(c.field), FieldName(outcome.field));
        EXPECT_EQ(c.message, outcome.message);
    }
}

TEST(PortCheck, ANewPortHeldByAnotherProgramNamesThatProgram)
{
    TempDir dir;
    TestServices services(dir / "services");
    SocketHolder apacheHolder(services, "tcp");
    SocketHolder mysqlHolder(services, "tcp");
    SocketHolder other(services, "tcp");
    ASSERT_NE(0, apacheHolder.Port());
    ASSERT_NE(0, mysqlHolder.Port());
    ASSERT_NE(0, other.Port());
    const wxString a = wxString::Format("%d", apacheHolder.Port());
    const wxString m = wxString::Format("%d", mysqlHolder.Port());
    const wxString o = wxString::Format("%d", other.Port());
    const std::string owner =
        "\nOwning process: " + ExeName(other.Pid()) + " (PID:" + std::to_string(other.Pid()) + ")";

    // The ports the dialog opened with pass while their servers hold them.
    Outcome outcome = Check(a, m, apacheHolder.Port(), mysqlHolder.Port());
    EXPECT_STREQ("none", FieldName(outcome.field));
    EXPECT_EQ("", outcome.message);

    outcome = Check(o, m, apacheHolder.Port(), mysqlHolder.Port());
    EXPECT_STREQ("apache", FieldName(outcome.field));
    EXPECT_EQ("Port is in use - " + o.utf8_string() + owner, outcome.message);

    outcome = Check(a, o, apacheHolder.Port(), mysqlHolder.Port());
    EXPECT_STREQ("mysql", FieldName(outcome.field));
    EXPECT_EQ("Port is in use - " + o.utf8_string() + owner, outcome.message);
}

TEST(PortCheck, AFieldGivesItsLeadingNumber)
{
    struct Case {
        const char* text;
        int port;
    } const cases[] = {{"8082", 8082}, {"+8082", 8082}, {"08082", 8082}, {"80a", 80}, {"", 0}, {"a1", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.port, velPortFromText(c.text)) << c.text;
}

TEST(PageAddresses, PortsArePrintedInFullAndUrlPathsGetTheirSlash)
{
    struct Case {
        const char* host;
        unsigned short port;
        const char* urlPath;
        const char* url;
    } const cases[] = {
        {"localhost", 8082, "", "http://localhost:8082/admin/reports/dblog"},
        {"localhost", 8082, "dev", "http://localhost:8082/dev/admin/reports/dblog"},
        // Above 32767: never printed as a negative number.
        {"alpha.test", 40000, "", "http://alpha.test:40000/admin/reports/dblog"},
        {"alpha.test", 65535, "a/b", "http://alpha.test:65535/a/b/admin/reports/dblog"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.url, velMakeDblogUrl(c.host, c.port, c.urlPath));
    EXPECT_EQ("http://localhost:40000/velora-drupal/phpinfo.php", velMakePhpinfoUrl(40000, "velora-drupal"));
}
