// dynamic.ini shared by several programs (the panel and velora-site): each
// save merges what the others saved meanwhile, under a lock, and a reload
// takes their changes in.
#include "cfg/cfg.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Checks how one program's unsaved changes to dynamic.ini are combined with what another program
// wrote to the same file. The merge test hands velMergeDynamic three in-memory copies, base, mine
// and theirs, while the CfgShare tests work on a real folder and play the other program by
// overwriting the file behind the loaded configuration. Site lists are compared as one joined
// string, so a wrong order fails as well as a wrong member. Results of a save are checked by
// loading the folder again, after which the earlier reference is no longer used.
velSiteInfo Site(const char* host, const char* db, const char* urlPath = "")
{
    velSiteInfo si;
    si.host = host;
    si.dbName = db;
    si.drupalSiteDir = host;
    si.urlPath = urlPath;
    return si;
}

// Joins the hosts in list order and adds the URL path where there is one, so a.localhost with
// "shop" reads "a.localhost/shop" and an empty list gives "".
std::string Hosts(const velCfgDynamicValues& values)
{
    std::string hosts;
    for (const velSiteInfo& si : values.sites.m_sites)
        hosts += (hosts.empty() ? "" : ",") + si.host.utf8_string() + (si.urlPath.empty() ? "" : "/" + si.urlPath.utf8_string());
    return hosts;
}

const char* const kStatic = "[common]\ninstallDir=/opt/velora\n";

// The site records go last because each opens its own group; a key written after them would land
// in that group instead of [sites].
std::string DynamicIni(const std::string& sites, const std::string& current = "localhost", int apachePort = 8082)
{
    return "[services]\napachePort=" + std::to_string(apachePort) + "\n[sites]\ncurrent=" + current + "\n" + sites;
}

std::string Record(int index, const std::string& host)
{
    // The database name is the host up to its first dot: "shell.localhost" gives "shell".
    // "localhost" has no dot, so find returns npos and substr keeps the whole name.
    return "[sites/m_sites/" + std::to_string(index) + "]\nhost=" + host + "\ndbName=" + host.substr(0, host.find('.')) +
           "\ndrupalSiteDir=" + host + "\n";
}

class CfgShare : public ::testing::Test {
protected:
    void TearDown() override { velConfig::ResetForTesting(); }
    // Both files must exist before LoadFrom, which throws if either is missing.
    velCfgBlockDynamic& Load(const std::string& dynamicIni)
    {
        m_dir.WriteFile("static.ini", kStatic);
        m_dir.WriteFile("dynamic.ini", dynamicIni);
        return velConfig::LoadFrom(m_dir.Path())->GetDynamic();
    }
    // Another program's save, as it leaves the file.
    void OtherProgramWrites(const std::string& dynamicIni) { m_dir.WriteFile("dynamic.ini", dynamicIni); }
    velCfgBlockDynamic& Reread() { return velConfig::LoadFrom(m_dir.Path())->GetDynamic(); }
    wxString IniPath() const { return m_dir / "dynamic.ini"; }

    TempDir m_dir;
};

} // namespace

// Each program's own changes win; everything else is the file's.
TEST(CfgMerge, ChangesOfBothSidesMeet)
{
    // The state both programs started from. Against it the merge can tell a deletion on one side
    // from an addition on the other.
    velCfgDynamicValues base;
    base.sites.SetSite(Site("localhost", "default"));
    base.sites.SetSite(Site("a.localhost", "a"));
    base.sites.SetSite(Site("b.localhost", "b"));
    base.sites.current = "a.localhost";

    // The lambdas capture nothing, so they convert to these plain function pointers.
    struct Case {
        const char* why;
        void (*mine)(velCfgDynamicValues&);
        void (*theirs)(velCfgDynamicValues&);
        const char* hosts;
        const char* current;
        int apachePort;
    } cases[] = {
        {"both add a site: theirs first, then mine",
         [](velCfgDynamicValues& v) { v.sites.SetSite(Site("mine.localhost", "m")); },
         [](velCfgDynamicValues& v) { v.sites.SetSite(Site("shell.localhost", "s")); },
         "localhost,a.localhost,b.localhost,shell.localhost,mine.localhost", "a.localhost", 8082},
        {"a site the other program deleted stays deleted",
         [](velCfgDynamicValues&) {},
         [](velCfgDynamicValues& v) {
             v.sites.RemoveSite("a.localhost");
             v.sites.current = "localhost";
         },
         "localhost,b.localhost", "localhost", 8082},
        {"a site this program deleted goes, one it changed moves last",
         [](velCfgDynamicValues& v) {
             // Mine becomes localhost,a.localhost/shop and theirs ends in shell.localhost. The
             // merge drops b.localhost and puts the changed a.localhost after the other side's new
             // site.
             v.sites.RemoveSite("b.localhost");
             v.sites.SetSite(Site("a.localhost", "a", "shop"));
         },
         [](velCfgDynamicValues& v) { v.sites.SetSite(Site("shell.localhost", "s")); },
         "localhost,shell.localhost,a.localhost/shop", "a.localhost", 8082},
        {"a rename here and a new site there",
         [](velCfgDynamicValues& v) {
             // The host identifies a record, so a rename is a removal plus an addition, and
             // current has to be moved along by hand.
             v.sites.RemoveSite("a.localhost");
             v.sites.SetSite(Site("renamed.localhost", "a"));
             v.sites.current = "renamed.localhost";
         },
         [](velCfgDynamicValues& v) { v.sites.SetSite(Site("shell.localhost", "s")); },
         "localhost,b.localhost,shell.localhost,renamed.localhost", "renamed.localhost", 8082},
        {"settings: each side's own change",
         [](velCfgDynamicValues& v) { v.services.apachePort = 8090; },
         [](velCfgDynamicValues& v) { v.sites.current = "b.localhost"; },
         "localhost,a.localhost,b.localhost", "b.localhost", 8090},
        {"both changed the same value: this program's save wins",
         [](velCfgDynamicValues& v) { v.sites.current = "localhost"; },
         [](velCfgDynamicValues& v) { v.sites.current = "b.localhost"; },
         "localhost,a.localhost,b.localhost", "localhost", 8082},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case keep base unchanged as the common starting point.
        velCfgDynamicValues mine = base, theirs = base;
        c.mine(mine);
        c.theirs(theirs);
        const velCfgDynamicValues merged = velMergeDynamic(base, mine, theirs);
        EXPECT_EQ(c.hosts, Hosts(merged)) << c.why;
        EXPECT_EQ(c.current, merged.sites.current) << c.why;
        EXPECT_EQ(c.apachePort, merged.services.apachePort) << c.why;
    }
}

// The panel's save after velora-site changed the file keeps velora-site's
// change, and a reload shows it before that.
TEST_F(CfgShare, SaveKeepsAndReloadShowsAnotherProgramsChange)
{
    velCfgBlockDynamic& dyn = Load(DynamicIni(Record(0, "localhost") + Record(1, "a.localhost")));
    EXPECT_FALSE(dyn.Reload()) << "nothing changed on disk";

    OtherProgramWrites(DynamicIni(Record(0, "localhost") + Record(1, "a.localhost") + Record(2, "shell.localhost")));
    ASSERT_TRUE(dyn.Reload());
    EXPECT_EQ("localhost,a.localhost,shell.localhost", Hosts(dyn));
    EXPECT_FALSE(dyn.Reload()) << "the same version is read once";

    // Unsaved here, deleted there: both stay so.
    dyn.services.apachePort = 9000;
    // This write drops a.localhost while dyn still lists it, and no Reload comes between, so Save
    // itself has to notice the deletion. The file also says port 8082, which the unsaved 9000 must
    // override.
    OtherProgramWrites(DynamicIni(Record(0, "localhost") + Record(1, "shell.localhost"), "shell.localhost"));
    ASSERT_TRUE(dyn.Save());
    EXPECT_FALSE(dyn.Reload()) << "its own save is no change from outside";
    velCfgBlockDynamic& reread = Reread();
    EXPECT_EQ("localhost,shell.localhost", Hosts(reread));
    EXPECT_EQ("shell.localhost", reread.sites.current);
    EXPECT_EQ(9000, reread.services.apachePort);
}

// A save waits for the program that holds the lock and then merges what
// that program wrote under it.
TEST_F(CfgShare, SaveWaitsForTheLockAndMergesWhatWasWrittenUnderIt)
{
    velCfgBlockDynamic& dyn = Load(DynamicIni(Record(0, "localhost")));
    dyn.services.apachePort = 9100;

    velFiles::FileLock other;
    wxString error;
    // Save has to use this same ".lock" name for the two to exclude each other. The assertion
    // stands before the thread starts, since returning from the test with an unjoined thread would
    // end the process.
    ASSERT_TRUE(other.Lock(IniPath() + ".lock", 1000, error)) << error;
    // Atomic because the saver thread writes it while the test thread reads it.
    std::atomic<bool> saved{false};
    std::thread saver([&] {
        dyn.Save();
        saved = true;
    });
    // Written before Unlock, so the waiting save finds shell.localhost in the file once it gets
    // the lock.
    OtherProgramWrites(DynamicIni(Record(0, "localhost") + Record(1, "shell.localhost")));
    EXPECT_FALSE(saved) << "the save went ahead while another program held the lock";
    other.Unlock();
    // Joining first makes sure the save is finished and no thread still uses dyn when Reread loads
    // the folder again.
    saver.join();

    velCfgBlockDynamic& reread = Reread();
    EXPECT_EQ("localhost,shell.localhost", Hosts(reread));
    EXPECT_EQ(9100, reread.services.apachePort);
}
