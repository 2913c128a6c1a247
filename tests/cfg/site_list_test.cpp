// The site list's index by host: after any sequence of changes every host
// is found at its first record in list order, exactly as a scan of the list
// would find it, and hosts no longer listed are unknown.
#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// One change of the list: "set HOST DB" (SetSite), "remove HOST",
// "push HOST DB" (a record appended directly, as loading does), "clear".
struct Step {
    std::string op, host, db;
};

velSiteInfo Record(const std::string& host, const std::string& db)
{
    velSiteInfo site;
    site.host = wxString::FromUTF8(host);
    site.dbName = db;
    site.drupalSiteDir = site.host;
    return site;
}

// The answer a plain scan of the list gives: the first record's position.
size_t ScanFor(const velSiteList& list, const wxString& host)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].host == host)
            return i;
    }
    return velSiteList::npos;
}

void ExpectIndexMatchesScan(const velCfgBlockDynamicSites& sites, const std::set<std::string>& hosts)
{
    for (const std::string& text : hosts) {
        const wxString host = wxString::FromUTF8(text);
        const size_t expected = ScanFor(sites.m_sites, host);
        EXPECT_EQ(expected, sites.m_sites.Find(host)) << text;
        EXPECT_EQ(expected != velSiteList::npos, sites.HasSite(host)) << text;
        if (expected == velSiteList::npos) {
            EXPECT_THROW(sites.GetSiteByHost(host), CCException) << text;
        } else {
            // The record itself, not just one with the same host.
            EXPECT_EQ(sites.m_sites[expected].dbName, sites.GetSiteByHost(host).dbName) << text;
        }
    }
}

std::string Order(const velCfgBlockDynamicSites& sites)
{
    std::string order;
    for (const velSiteInfo& site : sites.m_sites)
        order += (order.empty() ? "" : ",") + site.host.utf8_string() + "=" + site.dbName.utf8_string();
    return order;
}

} // namespace

TEST(SiteList, LookupsAgreeWithTheListAfterEveryChange)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* order; // host=db in list order at the end
    };
    const Case cases[] = {
        {"added sites are found where they were appended",
         {{"set", "localhost", "d0"}, {"set", "a.test", "a"}, {"set", "b.test", "b"}},
         "localhost=d0,a.test=a,b.test=b"},
        {"removing from the front renumbers every later record",
         {{"set", "localhost", "d0"},
          {"set", "a.test", "a"},
          {"set", "b.test", "b"},
          {"remove", "localhost", ""}},
         "a.test=a,b.test=b"},
        {"removing the last and an unknown host",
         {{"set", "a.test", "a"},
          {"set", "b.test", "b"},
          {"remove", "b.test", ""},
          {"remove", "zz.test", ""}},
         "a.test=a"},
        {"replacing a record moves it to the end with its new values",
         {{"set", "a.test", "a"}, {"set", "b.test", "b"}, {"set", "c.test", "c"}, {"set", "a.test", "a2"}},
         "b.test=b,c.test=c,a.test=a2"},
        {"a rename is a removal and an addition under the new host",
         {{"set", "a.test", "a"},
          {"set", "old.test", "o"},
          {"set", "z.test", "z"},
          {"remove", "old.test", ""},
          {"set", "new.test", "o"}},
         "a.test=a,z.test=z,new.test=o"},
        {"a host listed twice is found at its first record, then at the second once the first goes",
         {{"push", "a.test", "first"},
          {"push", "b.test", "b"},
          {"push", "a.test", "second"},
          {"remove", "a.test", ""}},
         "b.test=b,a.test=second"},
        {"hosts differing only in case are different sites",
         {{"set", "A.test", "upper"}, {"set", "a.test", "lower"}, {"remove", "A.test", ""}},
         "a.test=lower"},
        {"a cleared list knows no host, and fills again",
         {{"set", "a.test", "a"}, {"set", "b.test", "b"}, {"clear", "", ""}, {"set", "b.test", "b2"}},
         "b.test=b2"},
        {"everything removed one by one",
         {{"set", "a.test", "a"}, {"set", "b.test", "b"}, {"remove", "b.test", ""}, {"remove", "a.test", ""}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velCfgBlockDynamicSites sites;
        std::set<std::string> hosts = {"localhost", "unknown.test"};
        for (const Step& step : c.steps) {
            hosts.insert(step.host);
            if (step.op == "set")
                sites.SetSite(Record(step.host, step.db));
            else if (step.op == "remove")
                sites.RemoveSite(wxString::FromUTF8(step.host));
            else if (step.op == "push")
                sites.m_sites.push_back(Record(step.host, step.db));
            else
                sites.m_sites.clear();
            // After each step, not only at the end: a stale index shows at once.
            ExpectIndexMatchesScan(sites, hosts);
        }
        EXPECT_EQ(c.order, Order(sites));
        EXPECT_EQ(static_cast<int>(sites.m_sites.size()), sites.GetSiteCount());
    }
}

TEST(SiteList, ReplacingARecordWithItselfKeepsIt)
{
    velCfgBlockDynamicSites sites;
    sites.SetSite(Record("a.test", "a"));
    sites.SetSite(Record("b.test", "b"));
    // The record passed in is the list's own: it must survive its removal.
    sites.SetSite(sites.m_sites[0]);
    EXPECT_EQ("b.test=b,a.test=a", Order(sites));
    ExpectIndexMatchesScan(sites, {"a.test", "b.test"});
}

TEST(SiteList, ALoadedListIsIndexedIncludingDuplicatesAndManySites)
{
    TempDir dir;
    dir.WriteFile("static.ini", "[common]\ninstallDir=/opt/velora\n");
    std::string dynamic = "[sites]\ncurrent=localhost\n";
    std::set<std::string> hosts = {"missing.test"};
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        // Record 500 repeats the host of record 7, as a hand-edited file might.
        const std::string host = i == 500 ? "site7.test" : "site" + std::to_string(i) + ".test";
        hosts.insert(host);
        dynamic += "[sites/m_sites/" + std::to_string(i) + "]\nhost=" + host + "\ndbName=db" +
                   std::to_string(i) + "\n";
    }
    dir.WriteFile("dynamic.ini", dynamic);
    velCfgBlockDynamicSites& sites = velConfig::LoadFrom(dir.Path())->GetDynamic().sites;
    ASSERT_EQ(count, sites.GetSiteCount());
    ExpectIndexMatchesScan(sites, hosts);
    EXPECT_EQ("db7", sites.GetSiteByHost("site7.test").dbName);

    // Saved and read back, the list and its index are the same.
    const std::string order = Order(sites);
    ASSERT_TRUE(velConfig::Inst()->Save());
    velCfgBlockDynamicSites& reread = velConfig::LoadFrom(dir.Path())->GetDynamic().sites;
    EXPECT_EQ(order, Order(reread));
    ExpectIndexMatchesScan(reread, hosts);
    velConfig::ResetForTesting();
}
