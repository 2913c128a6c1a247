// What the site dialog decides, without the dialog: the host its fields
// compose, the names a site name gives, the custom-settings switch, and the
// records OK fills. The checks OK makes run against the real MariaDB in
// the dialog's own tests (gui_sitedlg).
#include "sites/site_entries.h"
#include "sites/site_mgr.h"
#include "sites/site_rules.h"

#include <gtest/gtest.h>

namespace {

// ---- pure host handling ----------------------------------------------------------

TEST(SiteEntries, ParseHostNameSplitsAtTheLastDot)
{
    struct Case {
        const char* host;
        const char* server;
        const char* subdomain;
    } cases[] = {
        {"blog.example.localhost", "localhost", "blog.example"},
        {"blog.localhost", "localhost", "blog"},
        {"intranet", "intranet", "(kept)"}, // no dot: the subdomain stays as it was
        {"blog.", "(kept)", "blog"},        // a dot at the end leaves the server as it was
        {"", "", "(kept)"},
    };
    for (const Case& c : cases) {
        wxString server = "(kept)", subdomain = "(kept)";
        velSiteEntries::ParseHostName(c.host, &server, &subdomain);
        EXPECT_EQ(c.server, server.utf8_string()) << c.host;
        EXPECT_EQ(c.subdomain, subdomain.utf8_string()) << c.host;
    }
}

TEST(SiteEntries, DerivedNamesAndValidNamesKeepToAscii)
{
    struct Case {
        const char* siteName;
        const char* derived;
    } cases[] = {
        {"Blog", "blog"},           {"My Site 2", "my"},
        {"Café Ünï", "caf"},                       // letters outside ASCII end the name
        {"ÜberBlog", ""},           {"#blog", ""}, // a leading symbol leaves nothing
        {"dev_blog-2", "dev_blog"}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.derived,
                  velSiteEntries::DeriveNameFromSiteName(wxString::FromUTF8(c.siteName)).utf8_string())
            << c.siteName;

    struct Valid {
        const char* name;
        bool valid;
    } names[] = {
        {"blog.localhost", true},
        {"my-blog_2.localhost", true},
        {"", false},
        {"my blog", false},
        {"café.localhost", false},
        {"blog/x", false},
        {"blog:80", false},
        {"ÿ", false},
    };
    for (const Valid& v : names)
        EXPECT_EQ(v.valid, velSiteRules::IsHostNameForm(wxString::FromUTF8(v.name))) << v.name;
    EXPECT_EQ("blog.localhost", velSiteEntries::ComposeHost("blog", "localhost"));
    EXPECT_EQ("localhost", velSiteEntries::ComposeHost("", "localhost"));
    EXPECT_EQ("blog", velSiteEntries::ComposeHost("blog", ""));
}

TEST(SiteEntries, LongSiteNamesProposeNamesThatPassTheirChecks)
{
    wxString underscores;
    for (int i = 0; i < 35; ++i)
        underscores += "x_";
    struct Case {
        const char* why;
        wxString siteName;
        size_t subdomainLength, dbNameLength;
    } cases[] = {
        {"70 letters", wxString('a', 70), 63, 64},
        {"exactly a label's length", wxString('b', 63), 63, 63},
        // Each "_" counts as two where GRANT carries the name.
        {"underscores", underscores, 63, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        velSiteEntries entries = velSiteEntries::ForNewSite(velSiteWInfo());
        entries.siteName = c.siteName;
        entries.SyncWithSiteName();
        EXPECT_EQ(c.subdomainLength, entries.subdomain.length());
        EXPECT_EQ(c.dbNameLength, entries.dbName.length());
        EXPECT_TRUE(c.siteName.StartsWith(entries.dbName));
        EXPECT_EQ("", velSiteRules::CheckDatabaseName(entries.dbName).utf8_string());
        EXPECT_EQ("", velSiteRules::CheckHostName(entries.GetHost()).utf8_string());
    }
}

TEST(SiteEntries, TheCustomSwitchKeepsTheTypedValuesAside)
{
    velSiteWInfo carried;
    carried.username = "admin";
    carried.email = "admin@example.com";
    velSiteEntries entries = velSiteEntries::ForNewSite(carried);
    EXPECT_EQ(entries.server, "localhost");
    EXPECT_EQ(entries.password, velSiteEntries::PASSWORD_MASK);

    entries.siteName = "Shop";
    entries.SwitchCustom(true, carried);
    // Ticking the switch keeps the administrator that was filled in.
    EXPECT_EQ(entries.username, "admin");
    EXPECT_EQ(entries.email, "admin@example.com");
    entries.server = "example.test";
    entries.urlPath = "store";
    entries.username = "owner";
    entries.password = entries.confirm = "s3cret";
    entries.email = "owner@example.test";
    entries.subdomain = "mine";

    entries.SwitchCustom(false, carried);
    EXPECT_EQ(entries.server, "localhost");
    EXPECT_EQ(entries.urlPath, "");
    EXPECT_EQ(entries.username, "admin");
    EXPECT_EQ(entries.password, velSiteEntries::PASSWORD_MASK);
    EXPECT_EQ(entries.email, "admin@example.com");
    EXPECT_EQ(entries.subdomain, "shop") << "without custom settings the site name decides";
    EXPECT_EQ(entries.dbName, "shop");

    entries.SwitchCustom(true, carried);
    EXPECT_EQ(entries.server, "example.test");
    EXPECT_EQ(entries.urlPath, "store");
    EXPECT_EQ(entries.username, "owner");
    EXPECT_EQ(entries.password, "s3cret");
    EXPECT_EQ(entries.confirm, "s3cret");
    EXPECT_EQ(entries.email, "owner@example.test");
}

TEST(SiteEntries, OkFillsTheRecords)
{
    velSiteWInfo carried;
    velSiteEntries entries = velSiteEntries::ForNewSite(carried);
    entries.siteName = "Blog";
    entries.SyncWithSiteName();
    entries.urlPath = "news";
    entries.username = "admin";
    velSiteInfo si;
    velSiteWInfo swi;
    entries.ToRecords(si, &swi);
    EXPECT_EQ(si.host, "blog.localhost");
    EXPECT_EQ(si.drupalSiteDir, "blog.localhost");
    EXPECT_EQ(si.dbName, "blog");
    EXPECT_EQ(si.urlPath, "news");
    EXPECT_EQ(swi.host, "blog.localhost");
    EXPECT_EQ(swi.siteName, "Blog");
    EXPECT_EQ(swi.username, "admin");

    // Editing touches the host and the URL path only.
    velSiteInfo existing{"old.example.localhost", "olddb", "old.example.localhost", "", "/code"};
    velSiteEntries edit = velSiteEntries::ForEdit(existing);
    EXPECT_EQ(edit.subdomain, "old.example");
    EXPECT_EQ(edit.server, "localhost");
    edit.subdomain = "new";
    edit.urlPath = "shop";
    edit.ToRecords(existing, nullptr);
    EXPECT_EQ(existing.host, "new.localhost");
    EXPECT_EQ(existing.drupalSiteDir, "new.localhost");
    EXPECT_EQ(existing.urlPath, "shop");
    EXPECT_EQ(existing.dbName, "olddb");
    EXPECT_EQ(existing.codebasePath, "/code");
}

} // namespace
