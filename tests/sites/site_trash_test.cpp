// A delete that can be undone: the site's dump and folder go into the
// stack's trash and RestoreSite brings everything back; the purge keeps what
// the user may still want. A temporary stack and a real MariaDB server with
// Debian's mariadb-dump and mariadb client.
#include "site_env.h"

#include "platform/processes.h"
#include "support/mariadb_server.h"

#include <gtest/gtest.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <memory>

namespace {

// Each test gets its own SiteEnv but shares one database server, so databases outlive a test while
// folders and configuration do not. SetUp therefore clears the databases at the start, which also
// covers a run that broke off halfway.
class SiteTrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = &MariaDbServer::Shared();
        // make_unique builds the new object before the assignment destroys an old one; without the
        // reset the two could exist together for a moment.
        env.reset(); // one configuration at a time
        SiteEnvOptions options;
        options.mysqlPort = server->Port();
        env = std::make_unique<SiteEnv>(options);
        trashDir = env->dir.Path() + "/trash";
        // The manager gets both programs here: the dump for deleting, the client for restoring.
        // The failure test calls this again to swap the dump program alone.
        env->mgr->SetTrash(trashDir, velProcess::FindProgram("mariadb-dump"), velProcess::FindProgram("mariadb"));
        server->Run("DROP DATABASE IF EXISTS tr_blog; DROP DATABASE IF EXISTS tr_other;");
    }

    // A site with content in its database and its folder.
    void MakeBlog()
    {
        // Has to come first: it creates the database that the statements below fill, and they
        // would fail without it.
        env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "tr_blog", "shop"));
        // The doubled quote is SQL's escape, so the stored title is "It's the first post". A quote
        // in the data shows that dump and restore keep such characters intact.
        server->Run("CREATE TABLE tr_blog.node (nid INT PRIMARY KEY, title VARCHAR(80));"
                    "INSERT INTO tr_blog.node VALUES (1, 'It''s the first post');"
                    "CREATE TABLE tr_blog.users (uid INT PRIMARY KEY);");
        // The same folder that the tests later reach as sitesDir + "/blog.localhost".
        env->dir.WriteFile("htdocs/velora-drupal/sites/blog.localhost/files/photo.txt", "a photo\n");
    }

    std::string Title() const { return server->QueryOne("SELECT title FROM tr_blog.node WHERE nid=1"); }
    // Asks the server's catalogue, so a missing database gives a count of 0 instead of a failed
    // query.
    bool DbExists(const std::string& db) const
    {
        return server->QueryOne("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db +
                                "'") == "1";
    }
    // Builds a new velSiteTrash from the path on each call, so the answer cannot come from
    // anything the manager remembers.
    std::vector<velTrashEntry> Trash() const { return velSiteTrash(trashDir).List(); }

    MariaDbServer* server = nullptr;
    std::unique_ptr<SiteEnv> env;
    wxString trashDir;
};

// Sets just the host and the time of deletion; the purge cases differ in nothing but age.
velTrashEntry Entry(const char* host, const wxDateTime& deleted)
{
    velTrashEntry entry;
    entry.site.host = host;
    entry.deleted = deleted;
    return entry;
}

} // namespace

// Keep the last ten or those of the last thirty days, whichever are more.
TEST(SiteTrashPurge, KeepsTheLastTenOrTheLastThirtyDays)
{
    // A fixed clock, so that an entry can be exactly thirty days old: 16 November, 12:00.
    const wxDateTime now(16, wxDateTime::Dec, 2026, 12, 0, 0);
    struct Case {
        const char* why;
        std::vector<int> ageDays; // of each entry, the newest first
        // Positions in ageDays, not ages: {10} means the eleventh entry.
        std::vector<size_t> purged;
    } cases[] = {
        {"ten or fewer are all kept, however old", {400, 500, 600}, {}},
        {"an eleventh entry older than thirty days goes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 31}, {10}},
        {"eleven within thirty days are all kept", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 29}, {}},
        {"exactly thirty days old is still kept", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 30}, {}},
        {"the ten newest stay even when all are old", {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 60}, {10, 11}},
    };
    // An entry goes only if it fails both rules. In the last case positions 0 to 9 stay by count
    // although they are 40 to 49 days old, and positions 10 and 11 (50 and 60 days) go. Ages 29,
    // 30 and 31 in eleventh place pin down the limit: only 31 goes.
    for (const Case& c : cases) {
        std::vector<velTrashEntry> entries;
        for (int days : c.ageDays)
            entries.push_back(Entry("x.localhost", now - wxDateSpan::Days(days)));
        EXPECT_EQ(c.purged, velSiteTrash::ChoosePurge(entries, now)) << c.why;
    }
}

TEST_F(SiteTrashTest, DeleteKeepsEverythingAndRestoreBringsItBack)
{
    MakeBlog();
    // Makes the site current, so that the delete also has to move the panel to another one,
    // localhost.
    env->mgr->SetCurrentSite("blog.localhost");
    // Taken after the site was made and before it is deleted: the restore has to reproduce these
    // files byte for byte.
    const std::string hostsBefore = TempDir::ReadFile(env->hostsFile);
    const std::string vhostsBefore = TempDir::ReadFile(env->vhostsFile);
    const std::string settingsBefore =
        TempDir::ReadFile(env->sitesDir + "/blog.localhost/settings.php");
    std::vector<int> percents;

    const velTrashEntry entry =
        env->mgr->DeleteSiteToTrash("blog.localhost", [&](int p) { percents.push_back(p); });
    EXPECT_TRUE(entry.name.StartsWith("blog.localhost-")) << entry.name;
    EXPECT_FALSE(env->mgr->HasSite("blog.localhost"));
    EXPECT_FALSE(DbExists("tr_blog"));
    EXPECT_FALSE(wxDirExists(env->sitesDir + "/blog.localhost"));
    EXPECT_EQ(std::string::npos, TempDir::ReadFile(env->hostsFile).find("blog.localhost"));
    EXPECT_EQ(std::string::npos, TempDir::ReadFile(env->vhostsFile).find("blog.localhost"));
    EXPECT_EQ("localhost", env->mgr->GetCurrentSite());
    // An assertion that stops the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(100, percents.back());

    // The trash holds the record, the dump and the folder.
    const std::vector<velTrashEntry> trash = Trash();
    // Stops here on any other count, since the next lines read trash[0].
    ASSERT_EQ(1u, trash.size());
    EXPECT_EQ(entry.name, trash[0].name);
    EXPECT_EQ("tr_blog", trash[0].site.dbName);
    EXPECT_EQ("shop", trash[0].site.urlPath);
    EXPECT_TRUE(wxFileExists(entry.path + "/database.sql.gz"));
    EXPECT_EQ("a photo\n", TempDir::ReadFile(entry.path + "/site/files/photo.txt"));

    // The entry's name is the key, not the host.
    const velSiteInfo back = env->mgr->RestoreSite(entry.name);
    EXPECT_EQ("blog.localhost", back.host);
    // Asks the manager anew instead of relying on the returned value, so the site must really be
    // in its list again.
    velSiteInfo si;
    env->mgr->GetSiteByHost("blog.localhost", &si);
    EXPECT_EQ("tr_blog", si.dbName);
    EXPECT_EQ("shop", si.urlPath);
    EXPECT_EQ("blog.localhost", si.drupalSiteDir);
    EXPECT_EQ("It's the first post", Title());
    EXPECT_EQ("a photo\n", TempDir::ReadFile(env->sitesDir + "/blog.localhost/files/photo.txt"));
    EXPECT_EQ(settingsBefore, TempDir::ReadFile(env->sitesDir + "/blog.localhost/settings.php"));
    EXPECT_EQ(hostsBefore, TempDir::ReadFile(env->hostsFile));
    EXPECT_EQ(vhostsBefore, TempDir::ReadFile(env->vhostsFile));
    EXPECT_NE(std::string::npos, env->DynamicIniOnDisk().find("host=blog.localhost"));
    // The site account reaches the database again.
    EXPECT_EQ("1", server->QueryOne("SELECT COUNT(*) FROM mysql.db WHERE Db='tr\\\\_blog' AND User='drupaluser'"));
    // A finished restore uses the entry up; only a failed one leaves it in the trash.
    EXPECT_TRUE(Trash().empty());
}

// A delete whose dump cannot be written changes nothing; a restore that
// cannot finish takes itself back and keeps the entry.
TEST_F(SiteTrashTest, FailuresLeaveTheSiteOrTheTrashWhole)
{
    MakeBlog();
    const std::string hostsBefore = TempDir::ReadFile(env->hostsFile);
    const std::string iniBefore = env->DynamicIniOnDisk();

    // Fails as a real dump program would: a message on stderr and a non-zero exit code. The
    // message must turn up in the error the user sees.
    const wxString failingDump = env->dir.WriteFile("bin/failing-dump", "#!/bin/sh\necho 'mariadb-dump: Got error: 1044: Access denied' >&2\nexit 2\n");
    wxChmod(failingDump, 0755);
    env->mgr->SetTrash(trashDir, failingDump, velProcess::FindProgram("mariadb"));
    const wxString refused = ErrorOf([&] { env->mgr->DeleteSiteToTrash("blog.localhost"); });
    // The error has three parts, checked in turn: what failed, what the program said, and what
    // state the site is in.
    EXPECT_TRUE(refused.StartsWith("Cannot write the database dump - '")) << refused;
    EXPECT_NE(wxNOT_FOUND, refused.Find("Access denied")) << refused;
    EXPECT_NE(wxNOT_FOUND, refused.Find("The site was not deleted: nothing has been changed.")) << refused;
    EXPECT_TRUE(env->mgr->HasSite("blog.localhost"));
    EXPECT_EQ(iniBefore, env->DynamicIniOnDisk());
    EXPECT_EQ(hostsBefore, TempDir::ReadFile(env->hostsFile));
    EXPECT_EQ("It's the first post", Title());
    EXPECT_TRUE(wxFileExists(env->sitesDir + "/blog.localhost/files/photo.txt"));
    EXPECT_TRUE(Trash().empty());
    EXPECT_FALSE(wxDirExists(trashDir + "/" + velSiteTrash::EntryName("blog.localhost", wxDateTime::Now())));

    // The real dump program again, as the next delete has to succeed. Its entry then serves all
    // three failing restores below, so each must leave it usable.
    env->mgr->SetTrash(trashDir, velProcess::FindProgram("mariadb-dump"), velProcess::FindProgram("mariadb"));
    const velTrashEntry entry = env->mgr->DeleteSiteToTrash("blog.localhost");

    // The host is taken again: the restore refuses and keeps the entry.
    env->mgr->CreateSite(SiteEnv::Site("blog.localhost", "tr_other"));
    const wxString taken = ErrorOf([&] { env->mgr->RestoreSite(entry.name); });
    EXPECT_TRUE(taken.StartsWith("Site already exists: 'blog.localhost'")) << taken;
    // A plain delete, which frees the host without adding a second entry to the trash; the counts
    // of one below depend on that.
    env->mgr->DeleteSite("blog.localhost");

    // The list cannot be saved once the database, the folder and the hosts
    // line are back: each goes back where it was, the folder into the trash.
    {
        // Taken anew, because the site is deleted now and its line is gone, unlike in hostsBefore.
        const std::string hostsNow = TempDir::ReadFile(env->hostsFile);
        // Points the list at a folder that does not exist, so saving it fails after the other
        // steps have succeeded.
        env->Dynamic().m_filePath = env->dir / "gone/dynamic.ini";
        const wxString unsaved = ErrorOf([&] { env->mgr->RestoreSite(entry.name); });
        // Set back before the checks, so that whatever follows uses the real file again.
        env->Dynamic().m_filePath = env->dir / "dynamic.ini";
        EXPECT_TRUE(unsaved.StartsWith("Cannot write file - ")) << unsaved;
        // The undo runs backwards: the restore made the database, then the folder, then the hosts
        // line, and the message names them in the opposite order.
        EXPECT_TRUE(unsaved.EndsWith("\nUndone, so that nothing is left half-made:"
                                     "\n  - the hosts-file line of blog.localhost"
                                     "\n  - the site folder " +
                                     env->sitesDir + "/blog.localhost (back in the trash)"
                                                     "\n  - the database tr_blog"
                                                     "\nThe site was not restored; it stays in the trash."))
            << unsaved;
        EXPECT_FALSE(env->mgr->HasSite("blog.localhost"));
        EXPECT_FALSE(DbExists("tr_blog"));
        EXPECT_EQ(hostsNow, TempDir::ReadFile(env->hostsFile));
        EXPECT_FALSE(wxDirExists(env->sitesDir + "/blog.localhost"));
        EXPECT_EQ("a photo\n", TempDir::ReadFile(entry.path + "/site/files/photo.txt"));
        ASSERT_EQ(1u, Trash().size());
    }

    // A dump the client refuses: nothing of the restore stays.
    {
        // Opening for writing empties the file, and the end of the block closes it, so the restore
        // reads just the bad text.
        wxFile dump(entry.path + "/database.sql.gz", wxFile::write);
        ASSERT_TRUE(dump.Write(wxString("this is no gzip data\n")));
    }
    const std::string hostsNow = TempDir::ReadFile(env->hostsFile);
    const wxString damaged = ErrorOf([&] { env->mgr->RestoreSite(entry.name); });
    EXPECT_NE(wxNOT_FOUND, damaged.Find("The site was not restored; it stays in the trash.")) << damaged;
    // The database stands alone between the heading and the closing line: the import failed before
    // the folder or the hosts line was touched, so there was nothing else to undo.
    EXPECT_NE(wxNOT_FOUND, damaged.Find("\nUndone, so that nothing is left half-made:\n  - the database tr_blog\n"))
        << damaged;
    EXPECT_FALSE(env->mgr->HasSite("blog.localhost"));
    EXPECT_FALSE(DbExists("tr_blog"));
    EXPECT_EQ(hostsNow, TempDir::ReadFile(env->hostsFile));
    EXPECT_EQ("a photo\n", TempDir::ReadFile(entry.path + "/site/files/photo.txt"));
    ASSERT_EQ(1u, Trash().size());
}
