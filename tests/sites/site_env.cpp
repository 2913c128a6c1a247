#include "site_env.h"

#include "core/exceptions.h"
#include "support/mariadb_server.h"

#include <wx/filename.h>

SiteEnv::SiteEnv(const SiteEnvOptions& options)
{
    MariaDbServer::BindClientLibrary();
    const std::string root = dir.Path().utf8_string();
    dir.WriteFile("static.ini", "[common]\n"
                                "drupalDir=velora-drupal\n"
                                "installDir=" +
                                    root +
                                    "\n"
                                    "siteDir=" +
                                    root +
                                    "/htdocs\n"
                                    "hostsFile=" +
                                    root +
                                    "/hosts\n"
                                    "[apache]\n"
                                    "configPath=apache/conf/httpd.conf\n"
                                    "configVhostsPath=apache/conf/extra/httpd-vhosts.conf\n"
                                    "[mysql]\n"
                                    "siteDbUser=" +
                                    options.siteDbUser.utf8_string() +
                                    "\n"
                                    "siteDbPassword=" +
                                    options.siteDbPassword.utf8_string() +
                                    "\n"
                                    "[php]\n"
                                    "executablePath=php/bin/php\n"
                                    "[setupScript]\n"
                                    "path=htdocs/velora-drupal/scripts/velora-setup.php\n");
    dir.WriteFile("dynamic.ini", "[services]\n"
                                 "apachePort=" +
                                     std::to_string(options.apachePort) +
                                     "\n"
                                     "mysqlPort=" +
                                     std::to_string(options.mysqlPort) +
                                     "\n"
                                     "[sites]\n"
                                     "latestCreated=localhost\n"
                                     "current=localhost\n"
                                     "[sites/m_sites/0]\n"
                                     "host=localhost\n"
                                     "dbName=" +
                                     options.defaultDbName +
                                     "\n"
                                     "drupalSiteDir=default\n"
                                     "urlPath=\n"
                                     "codebasePath=\n");
    if (!options.apacheConfig.empty())
        dir.WriteFile("apache/conf/httpd.conf", options.apacheConfig);
    hostsFile = dir.WriteFile("hosts", options.hosts);
    vhostsFile = dir.WriteFile("apache/conf/extra/httpd-vhosts.conf", "# old content\n");
    codebase = dir / "htdocs/velora-drupal";
    sitesDir = codebase + "/sites";
    dir.WriteFile("htdocs/velora-drupal/sites/default/settings.php", options.defaultSettings);
    dir.WriteFile("htdocs/velora-drupal/sites/all/modules/.keep", "");

    velConfig* cfg = velConfig::LoadFrom(dir.Path());
    mgr.reset(velSiteManager::CreateFromConfig(cfg->GetStatic()));
    // A stand-in for /etc/hosts and no helper: no test reaches the system's file.
    systemHostsFile = dir.WriteFile("system-hosts", "127.0.0.1 localhost\n");
    mgr->SetSystemHosts(velSystemHosts(systemHostsFile));

    if (options.apacheConfigTest) {
        // What "apache2 -t" needs to judge the virtual hosts: the modules
        // their lines use; nothing is started.
        const std::string modules = "/usr/lib/apache2/modules/";
        apacheConfigFile = dir.WriteFile(
            "apache/conf/httpd-test.conf",
            "ServerRoot \"" + root + "/apache\"\nListen 127.0.0.1:" + std::to_string(options.apachePort) +
                "\nServerName localhost:" + std::to_string(options.apachePort) + "\nErrorLog \"" + root +
                "/apache/error.log\"\nPidFile \"" + root + "/apache/httpd.pid\"\n" +
                "LoadModule mpm_prefork_module " + modules + "mod_mpm_prefork.so\n" +
                "LoadModule authz_core_module " + modules + "mod_authz_core.so\n" +
                "LoadModule access_compat_module " + modules + "mod_access_compat.so\n" +
                "LoadModule rewrite_module " + modules + "mod_rewrite.so\n" + "Include \"" +
                vhostsFile.utf8_string() + "\"\n");
        mgr->SetApacheConfigTest("/usr/sbin/apache2", apacheConfigFile);
    }
}

SiteEnv::~SiteEnv()
{
    mgr.reset();
    velConfig::ResetForTesting();
}

velSiteInfo SiteEnv::Site(const wxString& host, const wxString& dbName, const wxString& urlPath,
                          const wxString& codebasePath)
{
    velSiteInfo si;
    si.host = host;
    si.dbName = dbName;
    si.drupalSiteDir = host;
    si.urlPath = urlPath;
    si.codebasePath = codebasePath;
    return si;
}

void SiteEnv::AddRecord(const wxString& host, const wxString& dbName, const wxString& urlPath,
                        const wxString& codebasePath)
{
    Dynamic().sites.SetSite(Site(host, dbName, urlPath, codebasePath));
    Dynamic().Save();
}

std::string SiteEnv::DynamicIniOnDisk() const
{
    return TempDir::ReadFile(dir / "dynamic.ini");
}
