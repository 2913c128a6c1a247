// Reading the ports out of the stack's configuration files and the snapshot
// the settings dialog opens with, over real files in a temporary folder.
#include "settings_env.h"

#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs GetPort on `text` and answers the port, or the exception's message.
std::string PortOf(const TempDir& dir, const std::string& text, const wxString& pattern)
{
    const wxString path = dir.WriteFile("port.conf", text);
    try {
        return std::to_string(CCSettings::GetPort(path, pattern));
    } catch (const CCException& e) {
        std::string message = e.GetMessage().utf8_string();
        const size_t at = message.find(path.utf8_string());
        if (at != std::string::npos)
            message.replace(at, path.length(), "<path>");
        return message;
    }
}

} // namespace

TEST(GetPort, ReadsTheFirstPortLineOfEachFile)
{
    TempDir dir;
    const std::string bad = "Cannot parse config file - <path>";
    struct Case {
        const char* text;
        const char* apache; // port or message with CCSettings::APACHE_PORT_PATTERN
        const char* mysql;  // with CCSettings::MYSQL_PORT_PATTERN
    } const cases[] = {
        {"Listen 8082\n", "8082", bad.c_str()},
        // Indented, after blank lines, the first of several.
        {"\n\n   Listen 8090\nListen 8091\n", "8090", bad.c_str()},
        // Comments are no port lines.
        {"# Listen 80\nListen 8093\n", "8093", bad.c_str()},
        // An address before the port: the port is what follows its last colon.
        {"Listen 127.0.0.1:8094\n", "8094", bad.c_str()},
        {"Listen [::1]:8095 http\n", "8095", bad.c_str()},
        // The keyword needs a blank after it.
        {"Listener 80\nListen\t8096\n", "8096", bad.c_str()},
        {"[client]\nport=33066\n[mysqld]\nport = 3306\n", bad.c_str(), "33066"},
        {"  port\t=\t3307\n", bad.c_str(), "3307"},
        // Not a port line: another key that ends in "port", a commented one.
        {"extra_port=1\n#port=2\nport=3308\n", bad.c_str(), "3308"},
        // A file without a port line, an empty one, a number too large for any int.
        {"ServerName localhost\n", bad.c_str(), bad.c_str()},
        {"", bad.c_str(), bad.c_str()},
        {"Listen 99999999999999999999\nport=99999999999999999999\n", bad.c_str(), bad.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.apache, PortOf(dir, c.text, CCSettings::APACHE_PORT_PATTERN));
        EXPECT_EQ(c.mysql, PortOf(dir, c.text, CCSettings::MYSQL_PORT_PATTERN));
    }
    // A pattern that does not compile is the same parse failure.
    EXPECT_EQ(bad, PortOf(dir, "Listen 80\n", "^Listen (\\d+"));
}

TEST(GetPort, AFileThatCannotBeReadSaysSo)
{
    TempDir dir;
    const wxString missing = dir / "missing.conf";
    try {
        CCSettings::GetPort(missing, CCSettings::APACHE_PORT_PATTERN);
        FAIL() << "no exception";
    } catch (const CCException& e) {
        EXPECT_EQ("Cannot read file - " + missing, e.GetMessage());
    }
}

TEST(Load, TakesTheFlagsFromDynamicIniAndThePortsFromTheStackFiles)
{
    // dynamic.ini says 8082 and 33066; the files the servers read say otherwise.
    SettingsStack stack(8085, 33070);
    velConfig::Inst()->GetDynamic().startup.openSiteOnStartup = true;
    velConfig::Inst()->GetDynamic().startup.stopStackOnPanelQuit = false;

    CCSettingsData settings;
    CCSettings::Load(settings);
    EXPECT_TRUE(settings.startStackOnPanelStart);
    EXPECT_FALSE(settings.stopStackOnPanelQuit);
    EXPECT_TRUE(settings.openSiteOnStartup);
    EXPECT_EQ(8085, settings.apachePort);
    EXPECT_EQ(33070, settings.mysqlPort);
    EXPECT_EQ(stack.Path("apache/conf/httpd.conf"), settings.apacheConfigPath);
    EXPECT_EQ(stack.Path("mysql/my.cnf"), settings.mysqlConfigPath);
    EXPECT_EQ(stack.Path("php/php.ini"), settings.phpConfigPath);
    EXPECT_EQ(stack.Path("apache/logs/access.log"), settings.apacheAccessLogPath);
    EXPECT_EQ(stack.Path("apache/logs/error.log"), settings.apacheErrLogPath);
    EXPECT_EQ(stack.Path("mysql/logs/error.log"), settings.mysqlErrLogPath);
}

TEST(Load, FailsOnAConfigurationFileWithoutAPortLine)
{
    struct Case {
        const char* file;
        const char* text;
    } const cases[] = {
        {"apache/conf/httpd.conf", "ServerName localhost:8085\n"},
        {"mysql/my.cnf", "[mysqld]\nbind-address=127.0.0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SettingsStack stack;
        stack.Write(c.file, c.text);
        CCSettingsData settings;
        try {
            CCSettings::Load(settings);
            ADD_FAILURE() << "no exception";
        } catch (const CCException& e) {
            EXPECT_EQ("Cannot parse config file - " + stack.Path(c.file), e.GetMessage());
        }
    }
}

TEST(SettingsData, RecordsAreEqualWhenFlagsAndPortsAre)
{
    CCSettingsData a;
    a.apachePort = 8082;
    a.mysqlPort = 33066;
    CCSettingsData b = a;
    b.apacheConfigPath = "/elsewhere/httpd.conf"; // paths are not compared
    EXPECT_TRUE(a == b);
    for (int field = 0; field < 5; ++field) {
        SCOPED_TRACE(field);
        CCSettingsData c = a;
        switch (field) {
        case 0:
            c.startStackOnPanelStart = !c.startStackOnPanelStart;
            break;
        case 1:
            c.stopStackOnPanelQuit = !c.stopStackOnPanelQuit;
            break;
        case 2:
            c.openSiteOnStartup = !c.openSiteOnStartup;
            break;
        case 3:
            c.apachePort = 8083;
            break;
        default:
            c.mysqlPort = 33067;
        }
        EXPECT_FALSE(a == c);
        EXPECT_TRUE(a != c);
    }
}
