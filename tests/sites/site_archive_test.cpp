// A site archive from outside is input: entries that would land outside the
// new site's folder, and links that point out of it, are refused before
// anything changes.
#include "site_env.h"

#include "support/gzip.h"
#include "support/mariadb_server.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/tarstrm.h>
#include <wx/wfstream.h>

#include <memory>

namespace {

struct Entry {
    const char* name;
    const char* text; // null: a link to `link`
    const char* link;
};

// An archive as velora-site export writes it, with extra entries.
wxString WriteArchive(const TempDir& dir, const std::vector<Entry>& extra,
                      const char* dump = "CREATE TABLE node (nid INT);\n")
{
    const wxString tarPath = dir / "plain.tar";
    {
        wxFileOutputStream file(tarPath);
        wxTarOutputStream tar(file, wxTAR_USTAR);
        const std::vector<Entry> entries = {
            {"database.sql", dump, nullptr},
            {"site.ini", "[site]\nhost=evil.localhost\ndbName=ar_evil\nurlPath=\nexported=2026-12-16 10:00:00\n",
             nullptr},
            {"site/settings.php", "<?php\n", nullptr},
        };
        for (const std::vector<Entry>* list : {&entries, &extra}) {
            for (const Entry& e : *list) {
                auto* entry = new wxTarEntry(e.name, wxDateTime::Now(), e.text ? strlen(e.text) : 0);
                if (!e.text) {
                    entry->SetTypeFlag(wxTAR_SYMTYPE);
                    entry->SetLinkName(e.link);
                }
                tar.PutNextEntry(entry);
                if (e.text)
                    tar.Write(e.text, strlen(e.text));
            }
        }
    }
    return dir.WriteFile("site.tar.gz", Gzip(TempDir::ReadFile(tarPath)));
}

} // namespace

TEST(SiteArchive, EntriesOutsideTheSiteFolderAreRefused)
{
    MariaDbServer& server = MariaDbServer::Shared();
    SiteEnvOptions options;
    options.mysqlPort = server.Port();
    SiteEnv env(options);
    env.mgr->SetTrash(env.dir / "trash", "mariadb-dump", "mariadb");
    struct Case {
        const char* why;
        Entry entry;
        const char* message;
    } cases[] = {
        {"a step up", {"site/../../evil.php", "<?php\n", nullptr}, "an entry outside the site folder"},
        {"an absolute link", {"site/etc", nullptr, "/etc"}, "a link that points outside the site folder"},
        {"a link upwards", {"site/up", nullptr, "../../.."}, "a link that points outside the site folder"},
    };
    const std::string ini = env.DynamicIniOnDisk();
    for (const Case& c : cases) {
        TempDir dir;
        velImportSiteInfo info;
        info.host = "evil.localhost";
        info.dbName = "ar_evil";
        const wxString message =
            ErrorOf([&] { env.mgr->ImportSiteArchive(WriteArchive(dir, {c.entry}), info); });
        EXPECT_NE(wxNOT_FOUND, message.Find(c.message)) << c.why << ": " << message;
        EXPECT_NE(wxNOT_FOUND, message.Find("Nothing was imported.")) << c.why;
        EXPECT_FALSE(env.mgr->HasSite("evil.localhost")) << c.why;
        EXPECT_EQ(ini, env.DynamicIniOnDisk()) << c.why;
        EXPECT_FALSE(wxFileExists(env.codebase + "/evil.php")) << c.why;
        EXPECT_FALSE(wxFileName::Exists(env.sitesDir + "/.velora-import-evil.localhost")) << c.why;
        EXPECT_FALSE(wxFileName::Exists(env.sitesDir + "/evil.localhost")) << c.why;
    }
}

// A dump that MariaDB refuses half way: the site the import had made is
// taken back step by step, and the message lists each step.
TEST(SiteArchive, ADumpThatFailsTakesTheImportBack)
{
    MariaDbServer& server = MariaDbServer::Shared();
    server.Run("DROP DATABASE IF EXISTS ar_late;");
    SiteEnvOptions options;
    options.mysqlPort = server.Port();
    SiteEnv env(options);
    env.mgr->SetTrash(env.dir / "trash", "mariadb-dump", "mariadb");
    // dynamic.ini as the panel writes it, every group in it: the undo
    // writes it so.
    ASSERT_TRUE(env.Dynamic().Save());
    const std::string ini = env.DynamicIniOnDisk();
    const std::string hosts = TempDir::ReadFile(env.hostsFile);
    const std::string vhosts = TempDir::ReadFile(env.vhostsFile);

    TempDir dir;
    velImportSiteInfo info;
    info.host = "late.localhost";
    info.dbName = "ar_late";
    const wxString archive = WriteArchive(dir, {}, "CREATE TABLE node (nid INT);\nTHIS IS NO STATEMENT;\n");
    const wxString message = ErrorOf([&] { env.mgr->ImportSiteArchive(archive, info); });

    EXPECT_NE(wxNOT_FOUND, message.Find("ERROR 1064")) << message;
    EXPECT_TRUE(message.EndsWith("\nUndone, so that nothing is left half-made:"
                                 "\n  - the virtual hosts file " +
                                 env.vhostsFile + "\n  - the site list entry of late.localhost"
                                                  "\n  - the database ar_late"
                                                  "\n  - the hosts-file line of late.localhost"
                                                  "\n  - the site folder " +
                                 env.sitesDir + "/late.localhost"))
        << message;
    EXPECT_FALSE(env.mgr->HasSite("late.localhost"));
    EXPECT_EQ(ini, env.DynamicIniOnDisk());
    EXPECT_EQ(hosts, TempDir::ReadFile(env.hostsFile));
    EXPECT_EQ(vhosts, TempDir::ReadFile(env.vhostsFile));
    EXPECT_EQ("0", server.QueryOne("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='ar_late'"));
    EXPECT_FALSE(wxFileName::Exists(env.sitesDir + "/late.localhost"));
    EXPECT_FALSE(wxFileName::Exists(env.sitesDir + "/.velora-import-late.localhost"));
}
