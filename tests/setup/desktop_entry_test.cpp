// scripts/install-desktop-entry.sh, which ./run.sh calls: the menu entry it
// writes must be valid, start the stack's panel, show the panel's icon, and
// follow the stack named last.
#include "setup_run.h"

#include "support/temp_dir.h"
#include "support/test_services.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A stack folder whose velora-panel only notes that it was started.
std::string FakeStack(const std::string& dir, const std::string& marker)
{
    fs::create_directories(dir);
    const std::string panel = dir + "/velora-panel";
    // The script appends $0, the path it was started by, so the marker tells which stack's panel
    // ran and how often.
    TestStack::WriteText(panel, "#!/bin/sh\necho \"$0\" >> '" + marker + "'\n");
    // Mode 0755: the panel must be executable, also for a user other than the one who wrote it.
    fs::permissions(panel, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    return panel;
}

ChildResult Install(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"bash", SourcePath("scripts/install-desktop-entry.sh")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv);
}

// The value of `key` in the entry's text, empty when it has none.
std::string EntryValue(const std::string& entry, const std::string& key)
{
    // The newline in front ties the key to the start of a line, so Name does not match inside
    // GenericName=. A key on the very first line is not found.
    const size_t at = entry.find("\n" + key + "=");
    if (at == std::string::npos)
        return std::string();
    // The 2 skips the newline and the equals sign: in "\nExec=/x\n" the match is at 0, the value
    // starts at 0 + 4 + 2 = 6 and ends before the newline at 8. On a last line without a newline
    // the length is huge and substr stops at the end of the text.
    const size_t start = at + key.size() + 2;
    return entry.substr(start, entry.find('\n', start) - start);
}

// Width and height from a PNG's header; 0 x 0 when it is no PNG.
std::pair<int, int> PngSize(const std::string& path)
{
    const std::string bytes = TestStack::ReadText(path);
    // The signature takes 8 bytes, the length and type of the first chunk 8 more; width and height
    // follow at 16 and 20, so 24 bytes are needed.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return {0, 0};
    // PNG numbers have their highest byte first: 00 00 01 00 gives 1 << 8 = 256. Without the
    // casts, a byte from 0x80 up would be negative where char is signed and would spoil the higher
    // bits.
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

// Both stacks install into the same data folder, so the second round also shows that the first
// stack's entry is replaced.
TEST(DesktopEntry, TheMenuStartsThePanelOfTheStackSetUpLast)
{
    TempDir tmp;
    const std::string dir = tmp.Path().utf8_string();
    const std::string data = dir + "/data";
    const std::string entryPath = data + "/applications/velora-panel.desktop";
    const std::string marker = dir + "/started";

    struct {
        std::string stack;
        std::string panel;
    } runs[] = {{dir + "/first-stack", ""}, {dir + "/second-stack", ""}};
    for (auto& run : runs) {
        SCOPED_TRACE(run.stack);
        run.panel = FakeStack(run.stack, marker);
        const ChildResult r = Install({"--stack", run.stack, "--data-dir", data});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(entryPath), std::string::npos) << r.out;

        const ChildResult valid = RunChild({"desktop-file-validate", entryPath});
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
        const std::string entry = TestStack::ReadText(entryPath);
        EXPECT_EQ(EntryValue(entry, "Exec"), run.panel);
        EXPECT_EQ(EntryValue(entry, "Name"), "Velora Drupal Control Panel");
        EXPECT_EQ(EntryValue(entry, "Icon"), "velora-panel");
        EXPECT_EQ(EntryValue(entry, "Terminal"), "false");

        // What the desktop does with it: start it as a menu item would.
        TestStack::WriteText(marker, "");
        const ChildResult launched = RunChild({"gio", "launch", entryPath}, 30);
        EXPECT_EQ(launched.exitCode, 0) << launched.err;
        // The panel writes from its own process, so its line may come after gio has returned. The
        // marker was emptied for this round and must equal one line: a start of the other stack's
        // panel, or a second start, does not pass.
        EXPECT_TRUE(WaitUntil([&] { return TestStack::ReadText(marker) == run.panel + "\n"; }, 30))
            << TestStack::ReadText(marker);
    }

    // One entry, replaced; no half-written files left beside it.
    std::vector<std::string> files;
    // The listing covers the whole data folder, so a leftover temporary file would show up as an
    // extra name.
    for (const auto& e : fs::recursive_directory_iterator(data))
        if (e.is_regular_file())
            files.push_back(fs::relative(e.path(), data).string());
    // Directory iteration has no fixed order. Sorting is by character, which puts 256x256 before
    // 48x48.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"applications/velora-panel.desktop",
                                               "icons/hicolor/256x256/apps/velora-panel.png",
                                               "icons/hicolor/48x48/apps/velora-panel.png"}));
    EXPECT_EQ(PngSize(data + "/icons/hicolor/48x48/apps/velora-panel.png"), std::make_pair(48, 48));
    EXPECT_EQ(PngSize(data + "/icons/hicolor/256x256/apps/velora-panel.png"), std::make_pair(256, 256));
}

TEST(DesktopEntry, ANormalUserGetsItInTheirOwnDataFolder)
{
    TempDir tmp;
    const std::string dir = tmp.Path().utf8_string();
    OpenForUser(dir);
    const std::string panel = FakeStack(dir + "/stack", dir + "/started");
    const std::string home = dir + "/home";
    fs::create_directories(home);
    // When the tests run as root, the new home belongs to root and the test user could not create
    // folders in it. The user's number serves as the group's too.
    if (geteuid() == 0 && chown(home.c_str(), UserId(), UserId()) != 0)
        FAIL() << "cannot give " << home << " to the test user";

    // An empty XDG_DATA_HOME counts as unset, which leads to .local/share under HOME. The two
    // cases share one home but expect different paths, so the entry from the first cannot satisfy
    // the second.
    const struct {
        const char* why;
        std::string xdgDataHome;
        std::string entry;
    } cases[] = {
        {"the default data folder", "", home + "/.local/share/applications/velora-panel.desktop"},
        {"XDG_DATA_HOME", home + "/data", home + "/data/applications/velora-panel.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ChildResult r =
            RunAsUser({"bash", SourcePath("scripts/install-desktop-entry.sh"), "--stack", dir + "/stack"},
                      {{"HOME", home}, {"XDG_DATA_HOME", c.xdgDataHome}}, 60);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        struct stat info {};
        ASSERT_EQ(stat(c.entry.c_str(), &info), 0) << c.entry;
        // The owner shows that the entry was written as the test user, not by the account running
        // the tests.
        EXPECT_EQ(info.st_uid, UserId());
        EXPECT_EQ(EntryValue(TestStack::ReadText(c.entry), "Exec"), panel);
    }
}

TEST(DesktopEntry, RefusesWhatTheMenuCouldNotStart)
{
    TempDir tmp;
    const std::string dir = tmp.Path().utf8_string();
    // This stack does have a panel, so its name is the one thing left to refuse; empty-stack is
    // the reverse, a plain name without a panel.
    FakeStack(dir + "/odd%stack", dir + "/started");
    fs::create_directories(dir + "/empty-stack");
    const struct {
        std::string stack;
        const char* message;
    } cases[] = {
        {dir + "/empty-stack", "velora-panel is missing: set the stack up first"},
        // The menu reads "%s" as a field code and gio cannot find the program.
        {dir + "/odd%stack", "must not contain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack);
        const ChildResult r = Install({"--stack", c.stack, "--data-dir", dir + "/data"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Both cases were given this data folder, so one look after the loop covers them: a refusal
    // has to come before the first folder is created.
    EXPECT_FALSE(fs::exists(dir + "/data"));
}

} // namespace
