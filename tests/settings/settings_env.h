// A small stack description in a temporary folder for the port settings
// tests: static.ini and dynamic.ini, the Apache, MySQL and phpMyAdmin
// configuration files, a codebase with sites, and on request test services
// under the stack's service names with a real controller over them.
#pragma once

#include "support/svc_event_recorder.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

#include <memory>
#include <string>
#include <vector>

class velSiteManager;
class velSvcController;

struct SettingsSite {
    std::string host;
    std::string urlPath;
    bool hasSettingsFile = true;
};

class SettingsStack {
public:
    static const char* const APACHE_SERVICE;
    static const char* const MYSQL_SERVICE;

    // Writes the files, loads the configuration and builds the site manager,
    // registered for the commands. dynamic.ini holds the ports 8082 and
    // 33066; the configuration files hold `apachePort` and `mysqlPort`.
    SettingsStack(int apachePort = 8085, int mysqlPort = 33070,
                  const std::vector<SettingsSite>& sites = {{"localhost", ""}, {"alpha.test", "dev"}});
    ~SettingsStack();
    SettingsStack(const SettingsStack&) = delete;
    SettingsStack& operator=(const SettingsStack&) = delete;

    // Test services named like the stack's, both started, and a controller
    // over them whose events `Recorder()` collects.
    void StartServices(const TestServices::Options& mysql = TestServices::Options());

    wxString Path(const std::string& relative) const { return m_dir / wxString::FromUTF8(relative); }
    std::string Read(const std::string& relative) const { return TempDir::ReadFile(Path(relative)); }
    void Write(const std::string& relative, const std::string& text) const;
    std::string SettingsFile(const std::string& host) const;

    TestServices& Services() { return *m_services; }
    SvcEventRecorder& Recorder() { return m_recorder; }
    velSvcController* Controller() { return m_ctl.get(); }
    velSiteManager* SiteManager() { return m_mgr.get(); }

    // The main process of a test service, 0 when it does not run.
    int ServicePid(const char* name) const;

private:
    TempDir m_dir;
    std::unique_ptr<TestServices> m_services;
    SvcEventRecorder m_recorder;
    std::unique_ptr<velSvcController> m_ctl;
    std::unique_ptr<velSiteManager> m_mgr;
};
