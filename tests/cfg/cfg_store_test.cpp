// Loading static.ini and dynamic.ini from a real folder, saving dynamic.ini
// back, and the sites block.
#include "cfg/cfg.h"
#include "core/common.h"
#include "core/exceptions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include <string>

namespace {

// Runs velConfig against real static.ini and dynamic.ini files in a temporary folder: what is
// read, which defaults fill the gaps, what a save writes and which errors are thrown. A typical
// test writes both files, loads them, changes the dynamic part, saves, and then loads again or
// searches the raw text. Loading again proves that values survive, while the raw text shows what
// parsing would hide, such as leftover groups and lost comments. The loaded configuration is
// shared by the whole process, so the fixture resets it after each test.
const char* const kStatic = "[common]\n"
                            "installDir=/opt/velora\n"
                            "siteDir=/opt/velora/www\n"
                            "drupalDir=drupal\n"
                            "vdVer=7.1\n"
                            "hostsFile=/opt/velora/etc/hosts\n"
                            "[apache]\n"
                            "winServiceName=velora-apache\n"
                            "versionRegex=Apache/([0-9.]+)\n"
                            "[mysql]\n"
                            "winServiceName=velora-mysql\n"
                            "[php]\n"
                            "executablePath=php/bin/php\n";

// Load replaces both files and then reads them, whereas Reload reads whatever is on disk now,
// which is how a test sees the result of a save.
class CfgStore : public ::testing::Test {
protected:
    // Without the reset, a later test could start with a configuration that still refers to this
    // test's folder.
    void TearDown() override { velConfig::ResetForTesting(); }

    velConfig* Load(const std::string& dynamicIni, const std::string& staticIni = kStatic)
    {
        m_dir.WriteFile("static.ini", staticIni);
        m_dir.WriteFile("dynamic.ini", dynamicIni);
        return velConfig::LoadFrom(m_dir.Path());
    }
    velConfig* Reload() { return velConfig::LoadFrom(m_dir.Path()); }
    std::string DynamicText() const { return TempDir::ReadFile(m_dir / "dynamic.ini"); }

    // Builds a record that has only the host, database and site folder set; urlPath and
    // codebasePath stay at their defaults.
    static velSiteInfo Site(const char* host, const char* db = "db")
    {
        velSiteInfo site;
        site.host = host;
        site.dbName = db;
        site.drupalSiteDir = host;
        return site;
    }

    TempDir m_dir;
};

// Lists hosts by index, which makes the order of the records part of each comparison.
std::string HostsOf(const velCfgBlockDynamicSites& sites)
{
    std::string hosts;
    for (int i = 0; i < sites.GetSiteCount(); ++i)
        hosts += (i ? "," : "") + sites.GetSite(i).host.ToStdString();
    return hosts;
}

TEST_F(CfgStore, ReadsStaticPartAndKeepsStaticIniUntouched)
{
    velConfig* cfg = Load("");
    const velCfgBlockStatic& s = cfg->GetStatic();
    EXPECT_EQ(s.common.installDir, "/opt/velora");
    EXPECT_EQ(s.common.drupalDir, "drupal");
    EXPECT_EQ(s.common.hostsFile, "/opt/velora/etc/hosts");
    EXPECT_EQ(s.apache.winServiceName, "velora-apache");
    EXPECT_EQ(s.apache.versionRegex, "Apache/([0-9.]+)");
    EXPECT_EQ(s.mysql.winServiceName, "velora-mysql");
    EXPECT_EQ(s.php.executablePath, "php/bin/php");
    // kStatic has no [help] group, so this value reads as empty and the load does not fail.
    EXPECT_TRUE(s.help.mainPage.empty());
    EXPECT_EQ(cfg->GetFolder(), m_dir.Path());
    // Groups that static.ini lacks must not be added to it by reading.
    EXPECT_EQ(TempDir::ReadFile(m_dir / "static.ini"), kStatic);
}

// Bad numbers do not fall back to the default: "abc" reads as 0, not 8082, and "-1" is kept as it
// is. A number too large for int is held at 2147483647.
TEST_F(CfgStore, ReadsBoolsAndIntsLeniently)
{
    const struct {
        const char* start; // startStackOnPanelStart, default true
        const char* port;  // apachePort, default 8082
        bool startRead;
        int portRead;
    } cases[] = {
        {nullptr, nullptr, true, 8082}, // keys missing
        {"", "", true, 8082},           // empty keeps the default
        {"0", "80", false, 80},
        {"1", "-1", true, -1},
        {"true", "80abc", false, 80}, // only "1" is true; the leading number counts
        {"yes", "abc", false, 0},
        {"01", "+443", false, 443},
        {"2", "99999999999", false, 2147483647},
    };
    for (const auto& c : cases) {
        std::string ini = "[startup]\n";
        // A null pointer leaves the key out and "" writes it with no value, two different inputs
        // that both have to give the default.
        if (c.start)
            ini += std::string("startStackOnPanelStart=") + c.start + "\n";
        ini += "[services]\n";
        if (c.port)
            ini += std::string("apachePort=") + c.port + "\n";
        velConfig* cfg = Load(ini);
        EXPECT_EQ(cfg->GetDynamic().startup.startStackOnPanelStart, c.startRead) << ini;
        EXPECT_EQ(cfg->GetDynamic().services.apachePort, c.portRead) << ini;
        // The input never mentions mysqlPort or openSiteOnStartup, so odd values in neighbouring
        // keys must leave their defaults alone.
        EXPECT_EQ(cfg->GetDynamic().services.mysqlPort, 33066) << ini;
        EXPECT_FALSE(cfg->GetDynamic().startup.openSiteOnStartup) << ini;
    }
}

// Here an empty value counts, unlike for the bools and numbers above: "adminUser=" gives an empty
// name, and only a missing key gives "root". The same holds for siteDbUser and "drupaluser".
TEST_F(CfgStore, AccountKeysKeepDefaultsOnlyWhenMissing)
{
    const struct {
        const char* lines;
        const char* adminUser;
        const char* adminPassword;
        const char* siteDbUser;
        const char* siteDbPassword;
    } cases[] = {
        // An older static.ini without the keys.
        {"", "root", "", "drupaluser", ""},
        {"adminUser=\nsiteDbUser=\n", "", "", "", ""},
        {"adminUser=admin\nadminPassword=s3cret\nsiteDbUser=site\nsiteDbPassword=pw\n", "admin", "s3cret",
         "site", "pw"},
    };
    for (const auto& c : cases) {
        const velCfgBlockMysql& m =
            Load("", std::string("[mysql]\nwinServiceName=x\n") + c.lines)->GetStatic().mysql;
        EXPECT_EQ(m.adminUser, c.adminUser) << c.lines;
        EXPECT_EQ(m.adminPassword, c.adminPassword) << c.lines;
        EXPECT_EQ(m.siteDbUser, c.siteDbUser) << c.lines;
        EXPECT_EQ(m.siteDbPassword, c.siteDbPassword) << c.lines;
        EXPECT_EQ(m.winServiceName, "x");
    }
}

TEST_F(CfgStore, MissingFileNamesItsPathAndLeavesNoConfiguration)
{
    for (const char* missing : {"static.ini", "dynamic.ini"}) {
        // Both files are written again on each pass because the previous pass removed one. Just
        // one is missing at a time, so the path in the message can be told apart.
        m_dir.WriteFile("static.ini", kStatic);
        m_dir.WriteFile("dynamic.ini", "");
        wxRemoveFile(m_dir / missing);
        try {
            velConfig::LoadFrom(m_dir.Path());
            ADD_FAILURE() << "no exception for missing " << missing;
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), "Configuration file not found\n" + (m_dir / missing));
            // The exception names velConfig::Inst although LoadFrom was called.
            EXPECT_STREQ(e.GetFunction(), wxS("velConfig::Inst"));
        }
    }

    // Inst() looks beside the executable, where the tests keep no static.ini.
    velConfig::ResetForTesting();
    try {
        velConfig::Inst();
        ADD_FAILURE() << "no exception without static.ini beside the executable";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), "Configuration file not found\n" + CCUtil::GetAppFilePath("static.ini"));
    }
    // A failed load must not leave a defaulted configuration behind for the next call.
    EXPECT_THROW(velConfig::Inst(), CCException);
}

// Groups 0, 1 and 3 exist. Reading stops at the missing 2, so d.test never enters the list, and a
// save then writes the two known records and removes group 3.
TEST_F(CfgStore, SiteGroupsAfterAGapAreDroppedAndRenumberedOnSave)
{
    velConfig* cfg = Load("[sites]\ncurrent=b.test\nlatestCreated=a.test\n"
                          "[sites/m_sites/0]\nhost=a.test\ndbName=a\n"
                          "[sites/m_sites/1]\nhost=b.test\ndbName=b\nurlPath=blog\n"
                          "[sites/m_sites/3]\nhost=d.test\ndbName=d\n");
    velCfgBlockDynamicSites& sites = cfg->GetDynamic().sites;
    EXPECT_EQ(HostsOf(sites), "a.test,b.test");
    EXPECT_EQ(sites.current, "b.test");
    EXPECT_EQ(sites.latestCreated, "a.test");
    EXPECT_EQ(sites.GetSite(1).urlPath, "blog");
    EXPECT_TRUE(sites.GetSite(1).codebasePath.empty());

    cfg->Save();
    // The raw text is searched because a reload would skip a leftover group 3 just as the first
    // load did, and so hide it.
    const std::string text = DynamicText();
    EXPECT_NE(text.find("[sites/m_sites/1]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[sites/m_sites/3]"), std::string::npos) << text;
    EXPECT_EQ(text.find("d.test"), std::string::npos) << text;
    EXPECT_EQ(HostsOf(Reload()->GetDynamic().sites), "a.test,b.test");
}

// SetSite replaces the record with the same host and appends the new one, so the latest edit is
// always last. Starting from a,b,c, storing a again gives b,c,a.
TEST_F(CfgStore, SetSiteMovesTheRecordToTheEndAndSaveWritesItLast)
{
    velConfig* cfg = Load("");
    velCfgBlockDynamicSites& sites = cfg->GetDynamic().sites;
    sites.SetSite(Site("a.test"));
    sites.SetSite(Site("b.test"));
    sites.SetSite(Site("c.test"));
    // This is a copy, so the new dbName reaches the list only through SetSite.
    velSiteInfo edited = sites.GetSiteByHost("a.test");
    edited.dbName = "a_new";
    sites.SetSite(edited);
    EXPECT_EQ(HostsOf(sites), "b.test,c.test,a.test");
    // The argument comes from the list being reordered, so its data must survive the removal of
    // the old record. b.test moves from the front to the end.
    sites.SetSite(sites.GetSite(0)); // a record of the list itself
    EXPECT_EQ(HostsOf(sites), "c.test,a.test,b.test");
    sites.SetSite(sites.GetSite(0));
    EXPECT_EQ(HostsOf(sites), "a.test,b.test,c.test");
    // The list is a,b,c again at this point, so storing a.test leaves b,c,a to be saved.
    sites.SetSite(edited);
    cfg->Save();

    const std::string text = DynamicText();
    // Index 2 is the third and last record. Searching from this position keeps a host or dbName in
    // an earlier group from satisfying the checks.
    const size_t last = text.find("[sites/m_sites/2]");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_NE(text.find("host=a.test", last), std::string::npos) << text;
    EXPECT_NE(text.find("dbName=a_new", last), std::string::npos) << text;

    const velCfgBlockDynamicSites& reloaded = Reload()->GetDynamic().sites;
    EXPECT_EQ(HostsOf(reloaded), "b.test,c.test,a.test");
    EXPECT_EQ(reloaded.GetSite(2).dbName, "a_new");
}

// Hosts are compared with regard to case. GetSiteByHost throws for an unknown host, while
// RemoveSite ignores it.
TEST_F(CfgStore, SiteLookupIsExactAndUnknownHostsAreReported)
{
    velCfgBlockDynamicSites& sites = Load("")->GetDynamic().sites;
    sites.SetSite(Site("Mixed.Test"));
    EXPECT_TRUE(sites.HasSite("Mixed.Test"));
    EXPECT_FALSE(sites.HasSite("mixed.test"));
    sites.RemoveSite("mixed.test"); // no record: no effect
    EXPECT_EQ(sites.GetSiteCount(), 1);
    try {
        sites.GetSiteByHost("mixed.test");
        ADD_FAILURE() << "no exception for an unknown host";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), "Site with host 'mixed.test' not found");
        EXPECT_STREQ(e.GetFunction(), wxS("velCfgBlockDynamicSites::GetSiteByHost"));
    }
    sites.RemoveSite("Mixed.Test");
    EXPECT_EQ(sites.GetSiteCount(), 0);
}

// A save has to change the existing text and not write a new file from the known fields, or
// settings and notes that other tools keep there would be lost.
TEST_F(CfgStore, SaveKeepsUnknownGroupsKeysAndComments)
{
    velConfig* cfg = Load("; written by the stack installer\n"
                          "[startup]\n"
                          "# keep me\n"
                          "startStackOnPanelStart=0\n"
                          "futureOption=42\n"
                          "[installer]\n"
                          "stamp=2024-01-01\n");
    // The input has no [services] group, so the save must add one without disturbing the rest.
    cfg->GetDynamic().services.apachePort = 8090;
    cfg->Save();

    const std::string text = DynamicText();
    for (const char* kept : {"; written by the stack installer", "# keep me", "futureOption=42",
                             "[installer]", "stamp=2024-01-01"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost from:\n" << text;
    velConfig* again = Reload();
    EXPECT_EQ(again->GetDynamic().services.apachePort, 8090);
    EXPECT_FALSE(again->GetDynamic().startup.startStackOnPanelStart);
    EXPECT_TRUE(again->GetDynamic().startup.stopStackOnPanelQuit);
}

// The configuration remembers its folder, so a save needs no existing file. Both values are set
// after the removal and can therefore come only from memory.
TEST_F(CfgStore, SaveCreatesAMissingDynamicIniInTheFolderLoadedFrom)
{
    velConfig* cfg = Load("");
    wxRemoveFile(m_dir / "dynamic.ini");
    cfg->GetDynamic().startup.openSiteOnStartup = true;
    cfg->GetDynamic().sites.current = "localhost";
    cfg->Save();
    velConfig* again = Reload();
    EXPECT_TRUE(again->GetDynamic().startup.openSiteOnStartup);
    EXPECT_EQ(again->GetDynamic().sites.current, "localhost");
}

// Variables expand on reading, so a save has to escape the signs. Otherwise a stored
// "%VEL_CFG_ROOT%" would come back as /srv/stack.
TEST_F(CfgStore, ValuesExpandVariablesOnReadAndRoundTripUnchanged)
{
    // Must be set before Load, because the expansion happens while the files are read.
    wxSetEnv("VEL_CFG_ROOT", "/srv/stack");
    velConfig* cfg = Load("[dlgDirs]\n"
                          "selImportedSiteCodebase=%VEL_CFG_ROOT%/code\n"
                          "selImportedSiteDbDump=${VEL_CFG_ROOT}/dumps\n",
                          "[common]\ninstallDir=$VEL_CFG_ROOT\n");
    EXPECT_EQ(cfg->GetStatic().common.installDir, "/srv/stack");
    EXPECT_EQ(cfg->GetDynamic().dlgDirs.selImportedSiteCodebase, "/srv/stack/code");
    EXPECT_EQ(cfg->GetDynamic().dlgDirs.selImportedSiteDbDump, "/srv/stack/dumps");

    // What the panel itself writes reads back as written, signs and backslashes included.
    const char* values[] = {
        "C:\\velora\\www\\sites\\", "/home/me/100%done", "/home/me/$VEL_CFG_ROOT",
        "%VEL_CFG_ROOT%",           "\\%VEL_CFG_ROOT%",  "caf\xC3\xA9 \xE2\x82\xAC",
    };
    for (const char* v : values) {
        const wxString value = wxString::FromUTF8(v);
        velSiteInfo site = Site("x.test");
        // Each value goes into a site record and into a plain setting, so both ways of writing
        // text are covered.
        site.codebasePath = value;
        cfg->GetDynamic().sites.SetSite(site);
        cfg->GetDynamic().dlgDirs.selImportedSiteCodebase = value;
        cfg->Save();
        // The next pass works on the configuration just loaded, so every value starts from a file
        // that an earlier save wrote.
        cfg = Reload();
        EXPECT_EQ(cfg->GetDynamic().dlgDirs.selImportedSiteCodebase, value) << v;
        EXPECT_EQ(cfg->GetDynamic().sites.GetSiteByHost("x.test").codebasePath, value) << v;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    wxUnsetEnv("VEL_CFG_ROOT");
}

TEST_F(CfgStore, ByteOrderMarksAreHonouredAndSaveStaysReadable)
{
    // "é.test" in [sites/m_sites/0], as UTF-8 with a mark and as UTF-16LE with a mark.
    const std::string text = "[sites/m_sites/0]\nhost=\xC3\xA9.test\n";
    // FF FE is the byte order mark of UTF-16LE, where the low byte of each unit comes first.
    std::string utf16 = "\xFF\xFE";
    // An ASCII character in UTF-16LE is its own byte followed by a zero byte.
    for (const char c : std::string("[sites/m_sites/0]\nhost=")) {
        utf16 += c;
        utf16 += '\0';
    }
    // The length is given because the literal contains zero bytes, at which the string would
    // otherwise end. Seven characters of two bytes each make 14.
    utf16 += std::string("\xE9\0.\0t\0e\0s\0t\0\n\0", 14);

    const wxString host = wxString::FromUTF8("\xC3\xA9.test");
    for (const std::string& file : {"\xEF\xBB\xBF" + text, utf16, text}) {
        velConfig* cfg = Load(file);
        // An assertion that stops the test, since GetSite(0) needs at least one record.
        ASSERT_EQ(cfg->GetDynamic().sites.GetSiteCount(), 1);
        EXPECT_EQ(cfg->GetDynamic().sites.GetSite(0).host, host);
        // Makes the save add non-ASCII text of its own next to the host already in the file. Both
        // must read back, so old and new text have to end up in one encoding.
        cfg->GetDynamic().sites.latestCreated = host;
        cfg->Save();
        velConfig* again = Reload();
        ASSERT_EQ(again->GetDynamic().sites.GetSiteCount(), 1);
        EXPECT_EQ(again->GetDynamic().sites.GetSite(0).host, host);
        EXPECT_EQ(again->GetDynamic().sites.latestCreated, host);
    }
}

// A relative path is joined to installDir or siteDir, so "drupal" becomes /opt/velora/drupal or
// /opt/velora/www/drupal. An absolute path such as /etc/php/php.ini is returned unchanged by both.
TEST_F(CfgStore, ResolvesRelativePathsAgainstTheirBaseFolder)
{
    const velConfig* cfg = Load("");
    const struct {
        const char* path;
        const char* install;
        const char* site;
    } cases[] = {
        {"apache/conf/httpd.conf", "/opt/velora/apache/conf/httpd.conf",
         "/opt/velora/www/apache/conf/httpd.conf"},
        {"/etc/php/php.ini", "/etc/php/php.ini", "/etc/php/php.ini"},
        {"drupal", "/opt/velora/drupal", "/opt/velora/www/drupal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg->ResolveInstallPath(c.path), c.install) << c.path;
        EXPECT_EQ(cfg->ResolveSitePath(c.path), c.site) << c.path;
    }

    // Without a base folder a relative path must not turn into one under "/".
    const velConfig* bare = Load("", "[common]\n");
    EXPECT_EQ(bare->ResolveInstallPath("log.txt"), "log.txt");
}

} // namespace
