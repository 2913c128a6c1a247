// A small stack for site tests, all in a temporary folder: static.ini and
// dynamic.ini (loaded as the configuration), a codebase with
// sites/default/settings.php, a hosts file, a stand-in for the system's
// hosts file, a virtual hosts file, and a site manager over them. The MySQL
// port is the test server's or any port the test passes; the client library
// is bound either way.
#pragma once

#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "sites/site_mgr.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

struct SiteEnvOptions {
    int mysqlPort = 33066;
    int apachePort = 8082;
    wxString siteDbUser = "drupaluser";
    wxString siteDbPassword;
    std::string hosts = "127.0.0.1 localhost\n";
    std::string defaultSettings = "<?php\n// default site\n$update_free_access = FALSE;\n";
    std::string defaultDbName = "velora_default";
    // Apache's main configuration (apache/conf/httpd.conf); none when empty.
    std::string apacheConfig;
    // The system's Apache tests the configuration the manager writes: a
    // small main configuration that includes the virtual hosts file.
    bool apacheConfigTest = false;
};

class SiteEnv {
public:
    explicit SiteEnv(const SiteEnvOptions& options = SiteEnvOptions());
    ~SiteEnv();

    TempDir dir;
    wxString codebase; // the stack's own codebase root
    wxString sitesDir;
    wxString hostsFile;
    wxString systemHostsFile; // stands in for /etc/hosts
    wxString vhostsFile;
    wxString apacheConfigFile; // with apacheConfigTest
    std::unique_ptr<velSiteManager> mgr;

    velCfgBlockDynamic& Dynamic() { return velConfig::Inst()->GetDynamic(); }
    // Adds a record to the list in memory and on disk, without the manager.
    void AddRecord(const wxString& host, const wxString& dbName, const wxString& urlPath = wxString(),
                   const wxString& codebasePath = wxString());
    std::string DynamicIniOnDisk() const;
    static velSiteInfo Site(const wxString& host, const wxString& dbName,
                            const wxString& urlPath = wxString(), const wxString& codebasePath = wxString());
};

// `text` `count` times over.
inline wxString Repeat(const wxString& text, int count)
{
    wxString result;
    for (int i = 0; i < count; ++i)
        result << text;
    return result;
}

// The message of the CCException (or subclass) that `fn` raises, "" if none.
template <typename Fn> wxString ErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const CCException& e) {
        return e.GetMessage();
    }
    return "";
}
