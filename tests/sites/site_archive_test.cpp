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
wxString WriteArchive(const TempDir& dir, const std::vector<Entry>& extra)
{
    const wxString tarPath = dir / "plain.tar";
    {
        wxFileOutputStream file(tarPath);
        wxTarOutputStream tar(file, wxTAR_USTAR);
        const std::vector<Entry> entries = {
            {"database.sql", "CREATE TABLE node (nid INT);\n", nullptr},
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
