// A dynamic.ini the user (or a crash, or a merge) damaged: which lines count
// as damaged, what start-up is told, and that saving keeps the damaged file
// beside it before writing a sound one.
#include "cfg/cfg.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <string>

namespace {

// Each test writes an INI text into a temporary directory, loads it through velConfig and checks
// three results: the first damaged line, the warning text and the files a save leaves behind.
// CfgDamage loads with a minimal static.ini. CfgDamageWithStack adds Apache, MariaDB and Drupal
// settings files, so that lost ports and the default site have a source to come back from. Order
// matters: whatever a load has to find must be on disk before it, and the copy's name is compared
// with what the directory held at that time. Snapshot and HostsOf turn a loaded configuration into
// a string, which lets two loads be compared.
const char* const kStatic = "[common]\ninstallDir=/opt/velora\n";

// The test framework builds a new fixture, and so a new directory, for each test. Within one test
// the directory stays the same, and files of an earlier loop round are still there unless a later
// write replaces them or the test removes them.
class CfgDamage : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test body early, so the next test does not start with
    // this one's configuration.
    void TearDown() override { velConfig::ResetForTesting(); }

    // Writes both files anew and then loads, so a second call in the same test replaces the text
    // of the first. The tests use the returned pointer but never delete it.
    velConfig* Load(const std::string& dynamicIni)
    {
        m_dir.WriteFile("static.ini", kStatic);
        m_dir.WriteFile("dynamic.ini", dynamicIni);
        return velConfig::LoadFrom(m_dir.Path());
    }
    std::string Read(const wxString& name) const { return TempDir::ReadFile(m_dir / name); }
    bool Exists(const wxString& name) const { return wxFileName::Exists(m_dir / name); }

    TempDir m_dir;
};

// Everything the panel reads from the dynamic part, to compare two loads;
// with `asWritten`, without the default site a damaged load takes from the
// stack (the file does not hold it).
std::string Snapshot(velCfgBlockDynamic& d, bool asWritten = false)
{
    // The ports are read with load() because Format takes variable arguments and needs plain
    // integers for %d.
    wxString s = wxString::Format("%d%d%d %d %d [%s][%s] %s %s", d.startup.startStackOnPanelStart,
                                  d.startup.stopStackOnPanelQuit, d.startup.openSiteOnStartup,
                                  d.services.apachePort.load(), d.services.mysqlPort.load(),
                                  d.dlgDirs.selImportedSiteCodebase, d.dlgDirs.selImportedSiteDbDump,
                                  d.sites.current, d.sites.latestCreated);
    // With `asWritten` a site is left out only if it has the default host and an empty database
    // name. A default site with a database is still listed, so losing a real record shows as a
    // difference.
    for (const velSiteInfo& site : d.sites.m_sites)
        if (!asWritten || site.host != velDEFAULT_SITE_HOST || !site.dbName.empty())
            s << " {" << site.host << "|" << site.dbName << "|" << site.drupalSiteDir << "|" << site.urlPath
              << "}";
    return s.utf8_string();
}

wxArrayString Lines(const std::string& text)
{
    // The escape character is set to '\0' because wxSplit would otherwise treat a backslash before
    // a separator as an escape. Only '\n' splits, so a Windows line keeps its '\r' at the end.
    return wxSplit(wxString::FromUTF8(text), '\n', '\0');
}

TEST_F(CfgDamage, FindsTheLinesThePanelCannotUse)
{
    const struct {
        const char* why;
        std::string text;
        int line; // first damaged line, 0: sound
        velCfgDamage::Kind kind;
    } cases[] = {
        {"the shipped layout is sound",
         "[startup]\nstartStackOnPanelStart=1\n[services]\napachePort=8082\nmysqlPort=33066\n[dlgDirs]\n"
         "selImportedSiteCodebase=\n[sites]\ncurrent=localhost\n[sites/m_sites/0]\nhost=localhost\n",
         0, velCfgDamage::SKIPPED},
        {"comments, blank lines, blanks around names and values",
         "; note\n# note\n\n  [services]  ; ports\n  apachePort = 8090 \n\tmysqlPort=+33070\n", 0,
         velCfgDamage::SKIPPED},
        {"an empty number keeps its default and is no damage", "[services]\napachePort=\n", 0,
         velCfgDamage::SKIPPED},
        {"groups and keys the panel does not know are the user's business",
         "[mine]\napachePort=abc\nkey=a=b\n[a\\]b]\nx=1\n", 0, velCfgDamage::SKIPPED},
        {"only \"1\" is true, but other words are still read as a setting",
         "[startup]\nopenSiteOnStartup=yes\n", 0, velCfgDamage::SKIPPED},
        {"a stray line of text", "[startup]\nthis is not a setting\nstartStackOnPanelStart=0\n", 2,
         velCfgDamage::SKIPPED},
        {"a group name without its bracket", "[services\napachePort=8090\n", 1, velCfgDamage::SKIPPED},
        {"text after a group name", "[services] ports\napachePort=8090\n", 1, velCfgDamage::TEXT_AFTER_GROUP},
        {"a value without a name", "[services]\n=8090\n", 2, velCfgDamage::SKIPPED},
        {"a port that is a word", "[services]\napachePort=abc\n", 2, velCfgDamage::NOT_A_NUMBER},
        {"a port with text after the number", "[services]\nmysqlPort=80abc\n", 2, velCfgDamage::NOT_A_NUMBER},
        {"a port beyond any int", "[services]\napachePort=99999999999\n", 2, velCfgDamage::NOT_A_NUMBER},
        {"the first of several, with Windows line ends",
         "[startup]\r\nstartStackOnPanelStart=0\r\n<<<<<<< HEAD\r\n[services\r\napachePort=x\r\n", 3,
         velCfgDamage::SKIPPED},
        {"binary rubbish", std::string("\x7f\x45\x4c\x46\x02\x01\x01\n\xff\xfe\x01\n", 12), 1,
         velCfgDamage::SKIPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        velCfgBlockDynamic& dynamic = Load(c.text)->GetDynamic();
        const velCfgDamage first = dynamic.GetFirstDamage();
        EXPECT_EQ(first.line, c.line);
        EXPECT_EQ(dynamic.IsDamaged(), c.line != 0);
        if (c.line == 0) {
            EXPECT_TRUE(dynamic.DescribeDamage().empty());
            continue;
        }
        EXPECT_EQ(first.kind, c.kind);
        EXPECT_FALSE(first.reason.empty());
    }
}

// Repairing must not change what the panel reads: the damaged text is loaded, repaired in memory
// and loaded again, and both snapshots must match.
TEST_F(CfgDamage, RepairedTextReadsTheSameAndIsSound)
{
    const std::string damaged[] = {
        "[startup]\nthis is not a setting\nstartStackOnPanelStart=0\n[services]\napachePort=8090\n",
        // The broken header is skipped, so its keys land in the group before it.
        "[services]\nmysqlPort=33070\n[sites\ncurrent=a.test\n[sites/m_sites/0]\nhost=a.test\n",
        // Dropping the header instead of its tail would move apachePort out of [services].
        "[startup]\n[services] ports\napachePort=8090\n",
        "[services]\n=8090\napachePort=abc\n<<<<<<< ours\n",
    };
    // The paths of the keys whose values must be numbers. The finder works on bare lines, so it
    // has to be told which keys these are.
    const wxArrayString numberKeys = wxSplit("/services/apachePort /services/mysqlPort", ' ');
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        // Kept as a string, so the comparison below does not depend on the first configuration
        // after the second Load.
        const std::string before = Snapshot(Load(text)->GetDynamic(), true);
        const wxArrayString lines = Lines(text);
        const std::string repaired =
            velRepairCfgText(lines, velFindCfgDamage(lines, numberKeys)).utf8_string();
        velCfgBlockDynamic& again = Load(repaired)->GetDynamic();
        // In the last text "=8090" and the conflict mark are dropped, but "apachePort=abc" may
        // stay: it reads as the default port before and after, so the snapshots agree.
        EXPECT_EQ(Snapshot(again, true), before) << repaired;
        // Only a value that is no number is left, for the save to overwrite.
        EXPECT_TRUE(!again.IsDamaged() || again.GetFirstDamage().kind == velCfgDamage::NOT_A_NUMBER)
            << repaired;
    }
}

TEST_F(CfgDamage, StartUpIsToldTheFileTheLineAndWhereTheCopyGoes)
{
    velCfgBlockDynamic& dynamic = Load("[startup]\nstartStackOnPanelStart=0\n"
                                       "this line was pasted here by mistake\n[services]\napachePort=x\n")
                                      ->GetDynamic();
    const wxString message = dynamic.DescribeDamage();
    EXPECT_TRUE(message.Contains(m_dir / "dynamic.ini")) << message;
    EXPECT_TRUE(message.Contains("Line 3: this line was pasted here by mistake")) << message;
    EXPECT_TRUE(message.Contains(dynamic.GetFirstDamage().reason)) << message;
    EXPECT_TRUE(message.Contains("One more line after it")) << message;
    EXPECT_TRUE(message.EndsWith(m_dir / "dynamic.ini.damaged")) << message;
    EXPECT_EQ(dynamic.GetDamagedCopyPath(), m_dir / "dynamic.ini.damaged");
}

TEST_F(CfgDamage, TheFirstSaveKeepsTheDamagedFileAndWritesASoundOne)
{
    const std::string fixture = TempDir::ReadFile(VEL_FIXTURES_DIR "/dynamic-merge-conflict.ini");
    ASSERT_FALSE(fixture.empty());
    velConfig* cfg = Load(fixture);
    ASSERT_TRUE(cfg->GetDynamic().IsDamaged());
    // Taken before any change, to be compared with the file after two saves.
    const std::string read = Snapshot(cfg->GetDynamic());
    EXPECT_FALSE(Exists("dynamic.ini.damaged")) << "loading changes nothing";

    // A real change before the first save, so the sound file is not just the old content written
    // back.
    cfg->GetDynamic().sites.current = "localhost";
    cfg->Save();
    EXPECT_EQ(Read("dynamic.ini.damaged"), fixture) << "the copy holds the file as the user left it";
    const std::string saved = Read("dynamic.ini");
    EXPECT_EQ(saved.find("<<<<<<<"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(">>>>>>>"), std::string::npos) << saved;
    // Dropping the conflict marks must not cost the user's comments or the groups the panel does
    // not use.
    EXPECT_NE(saved.find("; the stack's own comment"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[installer]"), std::string::npos) << saved;

    // The second save starts from the same damaged load, but the file on disk is sound by now.
    // This value is also the one the fixture must have held, as the last comparison includes the
    // current site.
    cfg->GetDynamic().sites.current = "blog.localhost";
    cfg->Save();
    EXPECT_FALSE(Exists("dynamic.ini.damaged.2")) << "one copy per damaged load";
    EXPECT_EQ(Read("dynamic.ini.damaged"), fixture);

    velConfig* again = velConfig::LoadFrom(m_dir.Path());
    EXPECT_FALSE(again->GetDynamic().IsDamaged()) << Read("dynamic.ini");
    EXPECT_EQ(Snapshot(again->GetDynamic()), read);
}

TEST_F(CfgDamage, AnEarlierCopyIsNeverOverwritten)
{
    // Both names are taken before the load, so the search goes from "dynamic.ini.damaged" over
    // ".2" to the first free one, ".3".
    m_dir.WriteFile("dynamic.ini.damaged", "from last week\n");
    m_dir.WriteFile("dynamic.ini.damaged.2", "from yesterday\n");
    velConfig* cfg = Load("[services]\napachePort=8090\ngarbage\n");
    EXPECT_EQ(cfg->GetDynamic().GetDamagedCopyPath(), m_dir / "dynamic.ini.damaged.3");
    cfg->Save();
    EXPECT_EQ(Read("dynamic.ini.damaged"), "from last week\n");
    EXPECT_EQ(Read("dynamic.ini.damaged.2"), "from yesterday\n");
    EXPECT_EQ(Read("dynamic.ini.damaged.3"), "[services]\napachePort=8090\ngarbage\n");
}

TEST_F(CfgDamage, NoCopyOfASoundFileOrOfOneMendedMeanwhile)
{
    velConfig* cfg = Load("[services]\napachePort=8090\n");
    cfg->Save();
    EXPECT_FALSE(Exists("dynamic.ini.damaged"));

    cfg = Load("[services]\napachePort=8090\ngarbage\n");
    ASSERT_TRUE(cfg->GetDynamic().IsDamaged());
    // The loaded object still reports damage while the file no longer has any. The save must
    // therefore judge the file as it is now, not by what the load found.
    m_dir.WriteFile("dynamic.ini", "[services]\napachePort=8090\n"); // the user mended it
    cfg->Save();
    EXPECT_FALSE(Exists("dynamic.ini.damaged"));
    EXPECT_EQ(velConfig::LoadFrom(m_dir.Path())->GetDynamic().services.apachePort, 8090);
}

} // namespace

namespace {

// A stack the panel can fall back on: its Apache and MariaDB configuration
// and the default site's settings.php, as the stack's set-up writes them.
class CfgDamageWithStack : public CfgDamage {
protected:
    // The stack's files are written before dynamic.ini is loaded, because the fallback values are
    // already expected in the loaded result. installDir and siteDir point into the temporary
    // directory, so the paths in static.ini lead to these files.
    velConfig* LoadWithStack(const std::string& dynamicIni)
    {
        const std::string root = m_dir.Path().utf8_string();
        m_dir.WriteFile("static.ini",
                        "[common]\ndrupalDir=velora-drupal\ninstallDir=" + root + "\nsiteDir=" + root +
                            "/htdocs\n[apache]\nname=Apache\nconfigPath=apache/conf/httpd.conf\n"
                            "[mysql]\nname=MariaDB\nconfigPath=mysql/my.cnf\n");
        m_dir.WriteFile("apache/conf/httpd.conf",
                        "ServerRoot \"" + root + "/apache\"\nListen 8085\nServerName localhost:8085\n");
        m_dir.WriteFile("mysql/my.cnf",
                        "[client]\nport=33070\n[mysqld]\nport=33070\nbind-address=127.0.0.1\n");
        m_dir.WriteFile("htdocs/velora-drupal/sites/default/settings.php",
                        "<?php\n//<@@ORVX_CONF@@>\n$base_url = 'http://localhost:8085';\n"
                        "$databases['default']['default'] = array(\n    'driver' => 'mysql',\n"
                        "    'database' => 'velora_default',\n    'port' => 33070 );\n//</@@ORVX_CONF@@>\n");
        m_dir.WriteFile("dynamic.ini", dynamicIni);
        return velConfig::LoadFrom(m_dir.Path());
    }
};

// One site record in file form. With `bracket` false its header lacks the closing "]", as in
// "[sites/m_sites/2". The database name follows from the host, "b.test" giving "b.test_db", so a
// test can tell whose keys a record holds.
std::string Record(int index, const std::string& host, bool bracket = true)
{
    return "[sites/m_sites/" + std::to_string(index) + (bracket ? "]" : "") + "\nhost=" + host +
           "\ndbName=" + host + "_db\ndrupalSiteDir=" + host + "\nurlPath=\ncodebasePath=\n";
}

// The hosts in list order, joined by commas, so one comparison covers count, order and duplicates.
std::string HostsOf(const velCfgBlockDynamic& d)
{
    std::string hosts;
    for (const velSiteInfo& site : d.sites.m_sites)
        hosts += (hosts.empty() ? "" : ",") + site.host.utf8_string();
    return hosts;
}

// The ports equal those in the stack's own files, so tests built on this head are about the site
// records alone.
const std::string kHead = "[services]\napachePort=8085\nmysqlPort=33070\n[sites]\ncurrent=b.test\n";

} // namespace

TEST_F(CfgDamageWithStack, AHeaderWithoutItsBracketLosesNoRecord)
{
    const std::string file = kHead + Record(0, "localhost") + Record(1, "a.test") +
                             Record(2, "b.test", false) + Record(3, "c.test") + Record(4, "d.test");
    velConfig* cfg = LoadWithStack(file);
    ASSERT_TRUE(cfg->GetDynamic().IsDamaged());
    EXPECT_EQ(HostsOf(cfg->GetDynamic()), "localhost,a.test,b.test,c.test,d.test");
    EXPECT_EQ(cfg->GetDynamic().sites.GetSiteByHost("b.test").dbName, "b.test_db");
    EXPECT_TRUE(cfg->GetDynamic().DescribeDamage().Contains("All 5 site records were read."))
        << cfg->GetDynamic().DescribeDamage();

    // Saved and loaded again and again, the list stays what it is.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        cfg->Save();
        cfg = velConfig::LoadFrom(m_dir.Path());
        EXPECT_FALSE(cfg->GetDynamic().IsDamaged()) << Read("dynamic.ini");
        EXPECT_EQ(HostsOf(cfg->GetDynamic()), "localhost,a.test,b.test,c.test,d.test");
        EXPECT_EQ(cfg->GetDynamic().sites.GetSiteByHost("b.test").dbName, "b.test_db");
        EXPECT_EQ(cfg->GetDynamic().sites.GetSiteByHost("a.test").dbName, "a.test_db");
    }
    // Only the first of the three saves met a damaged file, so there is one copy and it holds the
    // original text.
    EXPECT_EQ(Read("dynamic.ini.damaged"), file);
    EXPECT_FALSE(Exists("dynamic.ini.damaged.2"));
}

TEST_F(CfgDamageWithStack, ACutOffFileIsReportedAndWhatItHoldsIsKept)
{
    // Record 2 comes last, so a cut near the end touches it alone. Dropping 40 bytes leaves "drup"
    // after its whole host and dbName lines, and the record still counts. Cutting 8 bytes into
    // "host=b.test" leaves "host=b.t".
    const std::string whole = kHead + Record(0, "localhost") + Record(1, "a.test") + Record(2, "b.test");
    struct Case {
        const char* why;
        size_t cut;            // bytes kept
        std::string hosts;     // the list the panel goes on with
        const char* sitesText; // what the warning says of the records
    } cases[] = {
        {"inside the last record's database name", whole.size() - 40, "localhost,a.test,b.test",
         "All 3 site records were read."},
        // The last host is cut: it would name another site.
        {"inside the last record's host", whole.find("host=b.test") + 8, "localhost,a.test",
         "1 of its 3 site records could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        velConfig* cfg = LoadWithStack(whole.substr(0, c.cut));
        velCfgBlockDynamic& dynamic = cfg->GetDynamic();
        ASSERT_TRUE(dynamic.IsDamaged());
        const wxString warning = dynamic.DescribeDamage();
        EXPECT_TRUE(warning.Contains("it was cut off")) << warning;
        EXPECT_TRUE(warning.Contains(c.sitesText)) << warning;
        EXPECT_TRUE(warning.EndsWith(m_dir / "dynamic.ini.damaged")) << warning;
        EXPECT_EQ(HostsOf(dynamic), c.hosts);

        cfg->Save();
        EXPECT_EQ(Read("dynamic.ini.damaged"), whole.substr(0, c.cut)) << "the cut file is kept as it was";
        EXPECT_EQ(HostsOf(velConfig::LoadFrom(m_dir.Path())->GetDynamic()), c.hosts);
        // Otherwise the next round's load would find the name taken and announce
        // "dynamic.ini.damaged.2", and the check on the warning's end would fail.
        wxRemoveFile(m_dir / "dynamic.ini.damaged");
    }
}

TEST_F(CfgDamageWithStack, RandomBytesLeaveTheDefaultSiteAndThePortsToTheStack)
{
    std::string rubbish;
    // A fixed start value gives the same 4096 bytes on every run, so a failure can be repeated.
    // Unsigned overflow wraps by definition. The byte comes from bits 16 to 23 because the lowest
    // bits of such a generator repeat after a few steps; with 32-bit unsigned the first one is
    // 0xDC.
    unsigned value = 12345;
    for (int i = 0; i < 4096; ++i) {
        value = value * 1103515245u + 12345u;
        rubbish += static_cast<char>(value >> 16);
    }
    velConfig* cfg = LoadWithStack(rubbish);
    velCfgBlockDynamic& dynamic = cfg->GetDynamic();
    ASSERT_TRUE(dynamic.IsDamaged());
    // The stack runs on 8085 and 33070, not on the panel's defaults.
    EXPECT_EQ(dynamic.services.apachePort, 8085);
    EXPECT_EQ(dynamic.services.mysqlPort, 33070);
    // An ASSERT, because GetSite(0) below needs a first record.
    ASSERT_EQ(HostsOf(dynamic), "localhost");
    const velSiteInfo site = dynamic.sites.GetSite(0);
    EXPECT_EQ(site.dbName, "velora_default");
    EXPECT_EQ(site.drupalSiteDir, "default");
    const wxString warning = dynamic.DescribeDamage();
    EXPECT_TRUE(warning.Contains("No site record could be read")) << warning;
    EXPECT_TRUE(warning.Contains("The default site was taken from the stack.")) << warning;
    EXPECT_TRUE(warning.Contains("Apache 8085, MariaDB 33070")) << warning;

    cfg->Save();
    // What was taken from the stack must also be in the saved file: this load finds no damage and
    // still gives the same port and site.
    velConfig* again = velConfig::LoadFrom(m_dir.Path());
    EXPECT_FALSE(again->GetDynamic().IsDamaged()) << Read("dynamic.ini");
    EXPECT_EQ(again->GetDynamic().services.apachePort, 8085);
    EXPECT_EQ(HostsOf(again->GetDynamic()), "localhost");
}

TEST_F(CfgDamageWithStack, RecordsThatCannotBeReadAreCountedAndKeptInTheCopy)
{
    // Four record headers: localhost and the first a.test are usable, record 1 has no host and
    // record 3 repeats one, which makes "2 of its 4". The stray last line is sure to count as
    // damage, so there is a warning and a copy to check.
    const std::string file = kHead + Record(0, "localhost") + "[sites/m_sites/1]\ndbName=orphan\n" +
                             Record(2, "a.test") + Record(3, "a.test") + "garbage\n";
    velConfig* cfg = LoadWithStack(file);
    velCfgBlockDynamic& dynamic = cfg->GetDynamic();
    EXPECT_EQ(HostsOf(dynamic), "localhost,a.test");
    const wxString warning = dynamic.DescribeDamage();
    // One without a host, one that names a host a second time.
    EXPECT_TRUE(
        warning.Contains("2 of its 4 site records could not be read; the copy below still holds them."))
        << warning;
    cfg->Save();
    EXPECT_EQ(Read("dynamic.ini.damaged"), file);
}
