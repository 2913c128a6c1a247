// How the site operations grow with the number of sites: each is timed on
// stacks of 10, 100, 1000 and 5000 sites, and time(1000) / time(10) is
// judged against 120 (a linear operation gives about 100, one that grows
// with the square of the number of sites about 10000).
//
// The operations, as the panel runs them:
//   virtual hosts    the Apache virtual hosts file written for every site
//   settings         every site's settings.php section rewritten after a
//                    port change
//   dynamic.ini load the stack description and the panel's state read
//   dynamic.ini save the panel's state written back
//   list fill        every row of the sites list read through the manager
//   lookups          every site looked up once by its host
//
// Each figure is the median of alternating runs on the 10 and the 1000
// site stacks; 100 and 5000 are timed in the same alternation and shown as
// notes. Standard output gets one line per operation, tab-separated:
//   label  time(1000)_seconds  time(10)_seconds  ratio  goal
// and a "#" note line with all four sizes; progress goes to standard error.
// Options: --rounds N (pairs per operation, default 9; at most 5 for the
// settings rewrite, which flushes every site's file to the disk), --only
// TEXT (the operations whose label contains TEXT).
#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "sites/site_mgr.h"

#include "support/mariadb_server.h"
#include "support/temp_dir.h"

#include <wx/arrstr.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const double GOAL = 120;
const int SIZES[] = {10, 100, 1000, 5000};

const char* const DEFAULT_SETTINGS = "<?php\n"
                                     "// Site settings, as the installer leaves them.\n"
                                     "$update_free_access = FALSE;\n"
                                     "$drupal_hash_salt = 'b3f1c9a2';\n"
                                     "ini_set('session.gc_probability', 1);\n"
                                     "ini_set('session.cookie_lifetime', 2000000);\n";

std::string HostOf(int i)
{
    return i == 0 ? "localhost" : "site" + std::to_string(i) + ".test";
}

// A stack folder with `sites` sites: static.ini, dynamic.ini, and a site
// folder with a settings.php (section included) for each.
class SitesStack {
public:
    explicit SitesStack(int sites) : m_sites(sites)
    {
        const std::string root = m_dir.Path().utf8_string();
        m_dir.WriteFile("static.ini",
                        "[common]\ndrupalDir=velora-drupal\ninstallDir=" + root + "\nsiteDir=" + root +
                            "/htdocs\nhostsFile=" + root +
                            "/hosts\n[apache]\nconfigPath=apache/conf/httpd.conf\n"
                            "configVhostsPath=apache/conf/extra/httpd-vhosts.conf\n"
                            "[php]\nexecutablePath=php/bin/php\n"
                            "[setupScript]\npath=htdocs/velora-drupal/scripts/velora-setup.php\n");
        std::string dynamic =
            "[startup]\nstartStackOnPanelStart=0\nstopStackOnPanelQuit=1\nopenSiteOnStartup=0\n"
            "[services]\napachePort=8082\nmysqlPort=33066\n"
            "[sites]\nlatestCreated=" +
            HostOf(sites - 1) + "\ncurrent=localhost\n";
        for (int i = 0; i < sites; ++i) {
            const std::string host = HostOf(i);
            const std::string dir = i == 0 ? "default" : host;
            dynamic += "[sites/m_sites/" + std::to_string(i) + "]\nhost=" + host + "\ndbName=db_" +
                       std::to_string(i) + "\ndrupalSiteDir=" + dir +
                       "\nurlPath=" + (i % 3 == 1 ? "blog" + std::to_string(i) : std::string()) +
                       "\ncodebasePath=\n";
            m_dir.WriteFile("htdocs/velora-drupal/sites/" + dir + "/settings.php", DEFAULT_SETTINGS);
            m_hosts.push_back(host);
        }
        m_dir.WriteFile("dynamic.ini", dynamic);
        m_dir.WriteFile("hosts", "127.0.0.1 localhost\n");
        m_dir.WriteFile("apache/conf/extra/httpd-vhosts.conf", "");
        // Every settings file gets its section, so that the timed rewrites
        // replace a section as they do in a real stack. Written plainly: the
        // manager's careful writes would make setting up 5000 sites slow.
        Load();
        for (int i = 0; i < sites; ++i) {
            velSiteInfo site;
            m_mgr->GetSite(i, &site);
            std::ofstream out(m_mgr->GetSiteSettingsPath(site).utf8_string(), std::ios::app);
            out << "\n//<@@ORVX_CONF@@>\n"
                << m_mgr->GetSiteSettingsSection(site).utf8_string() << "\n//</@@ORVX_CONF@@>\n";
        }
    }

    ~SitesStack()
    {
        m_mgr.reset();
        velConfig::ResetForTesting();
    }

    // Makes this stack the loaded configuration, with a manager over it.
    void Load()
    {
        m_mgr.reset();
        velConfig* config = velConfig::LoadFrom(m_dir.Path());
        m_mgr.reset(velSiteManager::CreateFromConfig(config->GetStatic()));
    }

    int Sites() const { return m_sites; }
    const wxString& Folder() const { return m_dir.Path(); }
    velSiteManager& Mgr() { return *m_mgr; }
    const std::vector<wxString>& Hosts() const { return m_hosts; }

private:
    TempDir m_dir;
    int m_sites;
    std::vector<wxString> m_hosts;
    std::unique_ptr<velSiteManager> m_mgr;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Operation {
    const char* label;
    // Writes every site's file safely (one flush to the disk each): fewer
    // rounds, or the run would take many minutes.
    bool slow;
    // Runs the operation once on the loaded stack and returns its seconds;
    // whatever it needs beforehand is done before the clock starts.
    std::function<double(SitesStack&)> run;
};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<Operation> Operations()
{
    static int port = 8082;
    return {
        {"virtual hosts regeneration", false,
         [](SitesStack& s) {
             const auto start = Clock::now();
             s.Mgr().WriteApacheVHostsCfg();
             return Since(start);
         }},
        {"settings sections rewrite after a port change", true,
         [](SitesStack& s) {
             port = port == 8082 ? 8083 : 8082;
             velConfig::Inst()->GetDynamic().services.apachePort = port;
             const auto start = Clock::now();
             s.Mgr().UpdateAllSitesSettingsFiles();
             return Since(start);
         }},
        {"dynamic.ini load", false,
         [](SitesStack& s) {
             const auto start = Clock::now();
             velConfig::LoadFrom(s.Folder());
             const double seconds = Since(start);
             s.Load(); // the manager over the configuration just read
             return seconds;
         }},
        {"dynamic.ini save", false,
         [](SitesStack&) {
             const auto start = Clock::now();
             if (!velConfig::Inst()->Save())
                 throw std::runtime_error("dynamic.ini could not be saved");
             return Since(start);
         }},
        {"sites list fill", false,
         [](SitesStack& s) {
             wxArrayString rows;
             const auto start = Clock::now();
             for (int i = 0; i < s.Mgr().GetSiteCount(); ++i) {
                 velSiteInfo site;
                 s.Mgr().GetSite(i, &site);
                 rows.Add(site.host);
             }
             const double seconds = Since(start);
             if (static_cast<int>(rows.size()) != s.Sites())
                 throw std::runtime_error("the list lost rows");
             return seconds;
         }},
        {"sites lookups, each site once by host", false,
         [](SitesStack& s) {
             int found = 0;
             const auto start = Clock::now();
             for (const wxString& host : s.Hosts()) {
                 velSiteInfo site;
                 s.Mgr().GetSiteByHost(host, &site);
                 found += site.host == host;
             }
             const double seconds = Since(start);
             if (found != s.Sites())
                 throw std::runtime_error("a lookup found another site");
             return seconds;
         }},
    };
}

std::string Ms(double seconds)
{
    char text[32];
    if (seconds >= 1)
        snprintf(text, sizeof text, "%.3g s", seconds);
    else
        snprintf(text, sizeof text, "%.3g ms", seconds * 1000);
    return text;
}

int Run(int rounds, const std::string& only)
{
    MariaDbServer::BindClientLibrary();
    std::map<int, std::unique_ptr<SitesStack>> stacks;
    for (int n : SIZES) {
        fprintf(stderr, "making a stack of %d sites...\n", n);
        stacks[n] = std::make_unique<SitesStack>(n);
    }
    bool met = true;
    for (const Operation& op : Operations()) {
        if (!only.empty() && std::string(op.label).find(only) == std::string::npos)
            continue;
        std::map<int, std::vector<double>> times;
        // 10 and 1000 alternate every round; 100 and 5000 join every third.
        const int opRounds = op.slow ? std::min(rounds, 5) : rounds;
        for (int round = 0; round < opRounds; ++round) {
            for (int n : SIZES) {
                if ((n == 100 || n == 5000) && round % 3 != 0)
                    continue;
                SitesStack& stack = *stacks[n];
                stack.Load();
                times[n].push_back(op.run(stack));
            }
        }
        std::map<int, double> median;
        for (int n : SIZES)
            median[n] = Median(times[n]);
        const double ratio = median[1000] / median[10];
        met = met && ratio <= GOAL;
        printf("%s\t%.6f\t%.6f\t%.1f\t<=%.0f\tscaling\n", op.label, median[1000], median[10], ratio, GOAL);
        printf("# %s: 10 sites %s, 100 sites %s, 1000 sites %s, 5000 sites %s\n", op.label,
               Ms(median[10]).c_str(), Ms(median[100]).c_str(), Ms(median[1000]).c_str(),
               Ms(median[5000]).c_str());
        fflush(stdout);
        fprintf(stderr, "%s: ratio %.1f\n", op.label, ratio);
    }
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 9;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (option == "--only")
            only = argv[i + 1];
    }
    if (rounds <= 0) {
        fprintf(stderr, "usage: bench_scaling [--rounds N] [--only TEXT]\n");
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 2;
    wxLog::SetLogLevel(wxLOG_Warning); // the manager's trace is not the measure
    try {
        return Run(rounds, only);
    } catch (const CCExceptionBase& e) {
        fprintf(stderr, "bench_scaling: %s\n", e.GetMessage().utf8_str().data());
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_scaling: %s\n", e.what());
    }
    return 2;
}
