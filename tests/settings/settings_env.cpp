/*
 * Sets up a small stack in a temporary folder and points the process-wide configuration and
 * command targets at it. The constructor writes the files, loads them and registers a site manager
 * without a controller; StartServices may follow, to start two test services and register again
 * with a controller over them. The destructor clears what was registered before it frees the
 * objects. As the configuration and the targets are global, two stacks alive at once would
 * overwrite each other's.
 */
#include "settings_env.h"

#include "cfg/cfg.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"

#include <gtest/gtest.h>

const char* const SettingsStack::APACHE_SERVICE = "velora-apache";
const char* const SettingsStack::MYSQL_SERVICE = "velora-mariadb";

SettingsStack::SettingsStack(int apachePort, int mysqlPort, const std::vector<SettingsSite>& sites)
{
    const std::string dir = m_dir.Path().utf8_string();
    const std::string a = std::to_string(apachePort);
    const std::string m = std::to_string(mysqlPort);
    Write("static.ini",
          "[common]\ninstallDir=" + dir + "\nsiteDir=" + dir +
              "/htdocs\ndrupalDir=drupal\n"
              "[apache]\nname=Apache\nconfigPath=apache/conf/httpd.conf\n"
              "accessLogPath=apache/logs/access.log\nerrLogPath=apache/logs/error.log\n"
              "winServiceName=" +
              APACHE_SERVICE +
              "\n[mysql]\nname=MariaDB\nconfigPath=mysql/my.cnf\nerrLogPath=mysql/logs/error.log\n"
              "winServiceName=" +
              MYSQL_SERVICE +
              "\n[php]\nconfigPath=php/php.ini\n"
              "[phpMyAdmin]\nconfigPath=phpmyadmin/config.inc.php\n");
    std::string dynamic = "; the panel's state\n[startup]\nstartStackOnPanelStart=1\nstopStackOnPanelQuit=1\n"
                          "openSiteOnStartup=0\n[services]\napachePort=8082\nmysqlPort=33066\n"
                          "[sites]\ncurrent=localhost\n";
    for (size_t i = 0; i < sites.size(); ++i) {
        // The site localhost lives in the folder default, other sites in one named after their
        // host: with the default sites, index 0 gets sites/default and db0, index 1 gets
        // sites/alpha.test and db1. SettingsFile repeats this mapping, so the two must change
        // together.
        const std::string siteDir = sites[i].host == "localhost" ? "default" : sites[i].host;
        dynamic += "[sites/m_sites/" + std::to_string(i) + "]\nhost=" + sites[i].host + "\ndbName=db" +
                   std::to_string(i) + "\ndrupalSiteDir=" + siteDir + "\nurlPath=" + sites[i].urlPath +
                   "\ncodebasePath=\n";
        // A site without the file is still listed in dynamic.ini.
        if (sites[i].hasSettingsFile)
            Write("htdocs/drupal/sites/" + siteDir + "/settings.php", "<?php\n$kept = 1;\n");
    }
    Write("dynamic.ini", dynamic);
    Write("apache/conf/httpd.conf",
          "ServerRoot \"" + dir + "/apache\"\n\nListen " + a + "\nServerName localhost:" + a + "\n");
    Write("mysql/my.cnf", "[client]\nport=" + m + "\n\n[mysqld]\nport=" + m + "\nbind-address=127.0.0.1\n");
    Write("htdocs/phpmyadmin/config.inc.php", "<?php\n$i = 1;\n$cfg['Servers'][$i]['port'] = '" + m + "';\n");
    Write("php/php.ini", "[PHP]\n");

    velConfig::LoadFrom(m_dir.Path());
    m_mgr =
        std::make_unique<velSiteManager>(Path("htdocs/drupal"), "", "", Path("vhosts.conf"), Path("hosts"));
    velSetCommandTargets(m_mgr.get(), nullptr);
}

SettingsStack::~SettingsStack()
{
    // The targets are raw pointers, so they are cleared before their objects go. The controller
    // goes before the services it was built over; the recorder and the folder are members and
    // outlive both.
    velSetCommandTargets(nullptr, nullptr);
    m_ctl.reset();
    m_services.reset();
    m_mgr.reset();
    velConfig::ResetForTesting();
}

void SettingsStack::StartServices(const TestServices::Options& mysql)
{
    m_services = std::make_unique<TestServices>(Path("services"));
    m_services->AddListener(APACHE_SERVICE);
    m_services->AddListener(MYSQL_SERVICE, mysql);
    for (const char* name : {APACHE_SERVICE, MYSQL_SERVICE}) {
        const ChildResult r = m_services->Tool({"start", name});
        // A failed ASSERT leaves just this function: m_ctl stays null and the calling test runs on
        // unless it checks for the failure.
        ASSERT_EQ(0, r.exitCode) << name << ": " << r.out << r.err;
    }
    wxArrayString names;
    names.Add(APACHE_SERVICE);
    names.Add(MYSQL_SERVICE);
    m_ctl =
        std::make_unique<velSvcController>(new velSvcControllerInternal(m_services->Dir(), names, nullptr));
    m_ctl->SetEventSink(&m_recorder);
    velSetCommandTargets(m_mgr.get(), m_ctl.get());
}

void SettingsStack::Write(const std::string& relative, const std::string& text) const
{
    m_dir.WriteFile(wxString::FromUTF8(relative), text);
}

std::string SettingsStack::SettingsFile(const std::string& host) const
{
    return Read("htdocs/drupal/sites/" + (host == "localhost" ? std::string("default") : host) +
                "/settings.php");
}

int SettingsStack::ServicePid(const char* name) const
{
    if (!m_services)
        return 0;
    // A service whose status lacks RUNNING gives 0 without asking for its main process.
    return m_services->Tool({"status", name}).out.find("RUNNING") == std::string::npos
               ? 0
               : m_services->MainPid(name);
}
