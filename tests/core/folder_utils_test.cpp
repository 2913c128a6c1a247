// CopyFolder and DeleteFolder on a real tree with hidden entries and links.
#include "core/common.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every entry below `root` with its content ("<dir>", "-> target" or the bytes).
std::map<std::string, std::string> Snapshot(const wxString& root)
{
    std::map<std::string, std::string> entries;
    const fs::path base = root.utf8_string();
    // The iterator lists names that start with a dot, and by default it does not descend into
    // linked folders. A link to an ancestor therefore adds one entry here rather than an endless
    // walk.
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), base).string();
        // The link test has to come first because is_directory() follows links: site/files/shared
        // would otherwise be recorded as "<dir>" and its target would be lost.
        if (it->is_symlink())
            entries[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[rel] = "<dir>";
        else
            entries[rel] = TempDir::ReadFile(wxString::FromUTF8(it->path().string()));
    }
    return entries;
}

class CommonFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A site folder with hidden entries and a link to data outside it.
        dir.WriteFile("outside/keep.txt", "precious");
        dir.WriteFile("site/settings.php", "<?php\n");
        dir.WriteFile("site/.htaccess", "Deny from all\n");
        dir.WriteFile("site/files/.hidden/img.png", "png");
        dir.WriteFile("site/files/empty.txt", "");
        fs::create_directories((dir / "site/emptydir").utf8_string());
        // This link has an absolute target while alias.php below has a relative one. In a copy,
        // files/shared still leads to the same outside folder, but alias.php leads to the copy's
        // own settings.php.
        fs::create_directory_symlink((dir / "outside").utf8_string(),
                                     (dir / "site/files/shared").utf8_string());
        fs::create_symlink("settings.php", (dir / "site/alias.php").utf8_string());
    }
    TempDir dir;
};

TEST_F(CommonFolders, CopyIncludesHiddenEntriesAndKeepsLinksAsLinks)
{
    ASSERT_TRUE(CCUtil::CopyFolder(dir / "site", dir / "copy"));
    // Keys are relative to each root, so the two trees can be compared directly. Link targets are
    // compared as text, so a copy that rewrote "settings.php" to a full path would fail.
    EXPECT_EQ(Snapshot(dir / "copy"), Snapshot(dir / "site"));
    EXPECT_TRUE(fs::is_symlink((dir / "copy/files/shared").utf8_string()));
}

TEST_F(CommonFolders, CopyOverExistingTreeOverwritesFiles)
{
    dir.WriteFile("copy/settings.php", "stale");
    dir.WriteFile("copy/extra.txt", "mine");
    // A symlink cannot be created over an existing name, so the plain file has to make way for the
    // link.
    dir.WriteFile("copy/alias.php", "a file where the source has a link");
    ASSERT_TRUE(CCUtil::CopyFolder(dir / "site", dir / "copy"));
    EXPECT_EQ(TempDir::ReadFile(dir / "copy/settings.php"), "<?php\n");
    EXPECT_EQ(TempDir::ReadFile(dir / "copy/extra.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink((dir / "copy/alias.php").utf8_string()));
}

TEST_F(CommonFolders, CopyOfLinkToAncestorEnds)
{
    // Seen from site/files, ".." is site itself. A copy that followed the link would go through
    // files/up/files/up and so on without end.
    fs::create_directory_symlink("..", (dir / "site/files/up").utf8_string());
    EXPECT_TRUE(CCUtil::CopyFolder(dir / "site", dir / "copy"));
    EXPECT_EQ(fs::read_symlink((dir / "copy/files/up").utf8_string()).string(), "..");
}

TEST_F(CommonFolders, CopyFailures)
{
    EXPECT_FALSE(CCUtil::CopyFolder(dir / "missing", dir / "copy2"));
    // The target's parent does not exist, so the target cannot be made.
    EXPECT_FALSE(CCUtil::CopyFolder(dir / "site", dir / "no/such/parent/copy"));
    // A file stands where a folder must go.
    dir.WriteFile("copy3/files", "a file");
    EXPECT_FALSE(CCUtil::CopyFolder(dir / "site", dir / "copy3"));
}

TEST_F(CommonFolders, DeleteRemovesTreeButNothingBehindLinks)
{
    const auto outsideBefore = Snapshot(dir / "outside");
    const struct {
        const char* name;
        const char* suffix;
    } cases[] = {
        {"site", ""}, {"copy", "/"}, // a trailing separator is accepted
    };
    // The copy must be made before the loop, whose first pass deletes site. It carries its own
    // link to outside, so both deletions meet a link they must not follow.
    ASSERT_TRUE(CCUtil::CopyFolder(dir / "site", dir / "copy"));
    for (const auto& c : cases) {
        EXPECT_TRUE(CCUtil::DeleteFolder(dir / c.name + c.suffix)) << c.name;
        // symlink_status() looks at the entry itself, so even a leftover link with no target would
        // count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status((dir / c.name).utf8_string()))) << c.name;
    }
    EXPECT_EQ(Snapshot(dir / "outside"), outsideBefore);
    EXPECT_FALSE(CCUtil::DeleteFolder(dir / "site"));
}

TEST_F(CommonFolders, DeleteOfLinkRemovesOnlyTheLink)
{
    fs::create_directory_symlink((dir / "outside").utf8_string(), (dir / "link").utf8_string());
    // To the system a path ending in a slash means the folder behind the link, here outside. The
    // deletion has to act on the link's own name instead.
    EXPECT_TRUE(CCUtil::DeleteFolder(dir / "link/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status((dir / "link").utf8_string())));
    EXPECT_EQ(TempDir::ReadFile(dir / "outside/keep.txt"), "precious");
}

} // namespace
