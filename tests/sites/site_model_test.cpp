// Construction, the read side of the site list and the scan of site folders.
#include "site_env.h"

#include "support/log_capture.h"
#include "support/mariadb_server.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <algorithm>

// A codebase without a sites folder is refused at construction, so a manager that exists has had
// one to work on.
TEST(SiteModel, ConstructionNeedsTheSitesFolder)
{
    SiteEnv env;
    LogCapture log;
    const wxString missing = env.dir / "nowhere";
    EXPECT_EQ("Sites directory not found - '" + missing + "/sites'", ErrorOf([&] {
                  velSiteManager mgr(missing, "php", "setup.php", env.vhostsFile, env.hostsFile);
              }));
    // The log line is there although construction failed, so it is written before the folder is
    // checked.
    EXPECT_NE(wxNOT_FOUND, log.All().Find("velSiteManager created. Sites dir: " + missing + "/sites"));
}

// Which paths come from the configuration, which from the constructor and which from the site's
// own record.
TEST(SiteModel, PathsFromTheStackDescription)
{
    SiteEnv env;
    const wxString root = env.dir.Path();
    EXPECT_EQ(root + "/htdocs/velora-drupal", env.mgr->GetDefaultCodebaseDir());
    EXPECT_EQ(root + "/htdocs/velora-drupal/sites", env.mgr->GetSitesDir());
    EXPECT_EQ(root + "/php/bin/php", env.mgr->GetPhpExePath());
    EXPECT_EQ(root + "/htdocs/velora-drupal/scripts/velora-setup.php", env.mgr->GetSetupScriptPath());
    EXPECT_EQ(env.vhostsFile, env.mgr->GetApacheVHostsCfgPath());
    EXPECT_EQ(env.hostsFile, env.mgr->GetHostsFilePath());

    // An empty hosts path means the system's own file. The test reads the path back and writes
    // nothing.
    velSiteManager systemHosts(env.codebase, "php", "setup.php", env.vhostsFile, "");
    EXPECT_EQ("/etc/hosts", systemHosts.GetHostsFilePath());

    // A record with its own codebasePath is resolved below that root, not below the stack's
    // codebase.
    const velSiteInfo own = SiteEnv::Site("own.local", "own", "", "/srv/own");
    EXPECT_EQ("/srv/own/sites/own.local/settings.php", env.mgr->GetSiteSettingsPath(own));
    EXPECT_EQ("/srv/own/sites/own.local", env.mgr->GetSiteDir(own));
    velSiteInfo def;
    env.mgr->GetSiteByHost("localhost", &def);
    // The default site's host is localhost but its folder is "default", so a path cannot be built
    // from the host alone.
    EXPECT_EQ(root + "/htdocs/velora-drupal/sites/default/settings.php", env.mgr->GetSiteSettingsPath(def));
}

// Capitals matter to the list, so another spelling of a registered host counts as unknown.
TEST(SiteModel, LookupIsExactAndCaseSensitive)
{
    SiteEnv env;
    env.AddRecord("MySite.localhost", "mysite");
    EXPECT_TRUE(env.mgr->HasSite("MySite.localhost"));
    EXPECT_FALSE(env.mgr->HasSite("mysite.localhost"));
    EXPECT_EQ("Site with host 'mysite.localhost' not found", ErrorOf([&] {
                  velSiteInfo si;
                  env.mgr->GetSiteByHost("mysite.localhost", &si);
              }));
    // The default site is in the list too: it has index 0, and the added record has index 1.
    ASSERT_EQ(2, env.mgr->GetSiteCount());
    velSiteInfo si;
    env.mgr->GetSite(1, &si);
    EXPECT_EQ("MySite.localhost", si.host);
    EXPECT_EQ("mysite", si.dbName);
}

TEST(SiteModel, CurrentAndLatestCreatedFallBackToTheDefaultSite)
{
    SiteEnv env;
    env.AddRecord("blog.localhost", "blog");

    // Saved first, so that the comparison below shows whether reading writes the fallback to disk.
    env.Dynamic().sites.current = "";
    env.Dynamic().Save();
    const std::string before = env.DynamicIniOnDisk();
    EXPECT_EQ("localhost", env.mgr->GetCurrentSite());
    EXPECT_EQ(before, env.DynamicIniOnDisk()) << "reading the current site changes nothing";

    env.mgr->SetCurrentSite("blog.localhost");
    EXPECT_EQ("blog.localhost", env.mgr->GetCurrentSite());
    EXPECT_NE(std::string::npos, env.DynamicIniOnDisk().find("current=blog.localhost"));

    env.mgr->SetLatestCreatedSite("blog.localhost");
    EXPECT_EQ("blog.localhost", env.mgr->GetLatestCreatedSite());
    EXPECT_NE(std::string::npos, env.DynamicIniOnDisk().find("latestCreated=blog.localhost"));

    // An unregistered host falls back to the default site, and here, unlike for the empty current
    // site, the fallback does reach dynamic.ini.
    env.mgr->SetLatestCreatedSite("gone.localhost");
    EXPECT_EQ("localhost", env.mgr->GetLatestCreatedSite());
    EXPECT_NE(std::string::npos, env.DynamicIniOnDisk().find("latestCreated=localhost"));
}

// The scan leaves out "all", "CVS", ".svn" and the plain file sites.php but keeps "default". "All"
// stays in because the comparison respects case, so the test needs a file system that does too.
TEST(SiteModel, ScanListsSiteFoldersOnly)
{
    TempDir dir;
    for (const char* folder : {"all", "default", "CVS", ".svn", "example.com", "All"})
        dir.WriteFile(wxString("code/sites/") + folder + "/settings.php", "");
    dir.WriteFile("code/sites/sites.php", "<?php\n");
    wxArrayString names;
    // An entry from before the scan must disappear: the list is replaced, not extended.
    names.push_back("stale");
    velSiteManager::UtlScanSites(dir / "code", &names);
    // The order of folder entries depends on the file system, so the names are sorted before
    // comparing; capitals come first.
    std::vector<wxString> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<wxString>{"All", "default", "example.com"}), sorted);

    // The sites folder lies below "code", so the temporary folder itself is a root without one.
    EXPECT_EQ("Sites directory not found - '" + dir.Path() + "/sites'",
              ErrorOf([&] { velSiteManager::UtlScanSites(dir.Path(), &names); }));
}
