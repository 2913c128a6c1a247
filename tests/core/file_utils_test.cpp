// Whole-file text I/O, replacement in files and the read-only state, on real
// files in a temporary folder.
#include "core/common.h"
#include "core/exceptions.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct stat StatOf(const wxString& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.fn_str(), &st), 0) << path;
    return st;
}

int ModeOf(const wxString& path)
{
    return StatOf(path).st_mode & 07777;
}

std::set<std::string> Names(const wxString& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.utf8_string()))
        names.insert(entry.path().filename().string());
    return names;
}

// Runs fn, expects a CCException and returns its message.
template <typename Fn> wxString ThrownMessage(Fn fn)
{
    try {
        fn();
    } catch (const CCException& e) {
        return e.GetMessage();
    }
    ADD_FAILURE() << "no exception";
    return wxString();
}

class CommonFiles : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(CommonFiles, ReadsEmptyMissingAndUndecodableFiles)
{
    EXPECT_EQ(CCUtil::GetFileContents(dir.WriteFile("empty.txt", ""), wxConvUTF8), "");

    const wxString missing = dir / "missing.txt";
    EXPECT_EQ(ThrownMessage([&] { CCUtil::GetFileContents(missing, wxConvUTF8); }),
              "Cannot read file - " + missing);

    const wxString latin1 = dir.WriteFile("latin1.txt", "caf\xe9\n");
    EXPECT_EQ(ThrownMessage([&] { CCUtil::GetFileContents(latin1, wxConvUTF8); }),
              "Encoding error in - " + latin1);
    EXPECT_EQ(CCUtil::GetFileContents(latin1, wxConvISO8859_1), wxString::FromUTF8("caf\xc3\xa9\n"));

    // A folder is not a file to read.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::GetFileContents(dir.Path(), wxConvUTF8); }),
              "Cannot read file - " + dir.Path());
}

TEST_F(CommonFiles, WritesInTheGivenEncoding)
{
    const wxString text = wxString::FromUTF8("caf\xc3\xa9 \xc3\xbc\n");
    const struct {
        const wxMBConv& conv;
        std::string bytes;
    } cases[] = {
        {wxConvUTF8, "caf\xc3\xa9 \xc3\xbc\n"},
        {wxConvISO8859_1, "caf\xe9 \xfc\n"},
    };
    for (const auto& c : cases) {
        const wxString path = dir / "out.txt";
        CCUtil::SetFileContents(path, text, c.conv);
        EXPECT_EQ(TempDir::ReadFile(path), c.bytes);
        EXPECT_EQ(CCUtil::GetFileContents(path, c.conv), text);
    }
    CCUtil::SetFileContents(dir / "out.txt", "", wxConvUTF8);
    EXPECT_EQ(TempDir::ReadFile(dir / "out.txt"), "");
}

TEST_F(CommonFiles, ConversionFailureLeavesFileUntouched)
{
    const wxString path = dir.WriteFile("hosts", "127.0.0.1 localhost\n");
    const ino_t inode = StatOf(path).st_ino;
    const wxString euro = wxString::FromUTF8("price \xe2\x82\xac\n"); // not in ISO-8859-1
    EXPECT_EQ(ThrownMessage([&] { CCUtil::SetFileContents(path, euro, wxConvISO8859_1); }),
              "conversion failed");
    EXPECT_EQ(TempDir::ReadFile(path), "127.0.0.1 localhost\n");
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"hosts"});
}

TEST_F(CommonFiles, KeepsModeAndReadOnlyState)
{
    const wxString path = dir.WriteFile("hosts", "old\n");
    const int modes[] = {0644, 0600, 0755, 0444, 0400};
    for (int mode : modes) {
        ASSERT_EQ(chmod(path.fn_str(), mode), 0);
        const bool readOnly = CCUtil::IsFileReadOnly(path);
        CCUtil::SetFileContents(path, wxString::Format("mode %o\n", mode), wxConvISO8859_1);
        EXPECT_EQ(TempDir::ReadFile(path), wxString::Format("mode %o\n", mode).ToStdString());
        EXPECT_EQ(ModeOf(path), mode);
        EXPECT_EQ(CCUtil::IsFileReadOnly(path), readOnly);
    }
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"hosts"});
}

TEST_F(CommonFiles, NewFileGetsUsualMode)
{
    const mode_t mask = umask(022);
    CCUtil::SetFileContents(dir / "new.txt", "x", wxConvUTF8);
    umask(mask);
    EXPECT_EQ(ModeOf(dir / "new.txt"), 0644);
}

TEST_F(CommonFiles, WritingThroughLinkReplacesTheLinkedFile)
{
    const wxString real = dir.WriteFile("real/hosts", "old\n");
    fs::create_symlink(real.utf8_string(), (dir / "hosts").utf8_string());
    CCUtil::SetFileContents(dir / "hosts", "new\n", wxConvUTF8);
    EXPECT_TRUE(fs::is_symlink((dir / "hosts").utf8_string()));
    EXPECT_EQ(TempDir::ReadFile(real), "new\n");
}

TEST_F(CommonFiles, FailureWhenNoTemporaryFileCanBeMadeKeepsOldContent)
{
    // A name at the length limit leaves no room for the temporary file's name.
    const wxString name(wxUniChar('h'), 250);
    const wxString path = dir.WriteFile(name, "old content\n");
    EXPECT_EQ(ThrownMessage([&] { CCUtil::SetFileContents(path, "new\n", wxConvUTF8); }),
              "Cannot write file - " + path + "\nFile name too long");
    EXPECT_EQ(TempDir::ReadFile(path), "old content\n");
    EXPECT_EQ(Names(dir.Path()).size(), 1u);

    const wxString noFolder = dir / "no/such/folder/file.txt";
    EXPECT_EQ(ThrownMessage([&] { CCUtil::SetFileContents(noFolder, "x", wxConvUTF8); }),
              "Cannot write file - " + noFolder + "\nNo such file or directory");
}

TEST_F(CommonFiles, WriteFailingPartWayKeepsOldContent)
{
    // A file size limit makes the write stop part way, even for root.
    const wxString path = dir.WriteFile("settings.php", "<?php\n$old = 1;\n");
    const std::string big(64 * 1024, 'n');

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const wxString message = ThrownMessage([&] { CCUtil::SetFileContents(path, big, wxConvUTF8); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, "Cannot write file - " + path + "\nFile too large");
    EXPECT_EQ(TempDir::ReadFile(path), "<?php\n$old = 1;\n");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"settings.php"});
}

// Mounts need root and a kernel that allows them; the tests skip otherwise.
// Where it can, the program moves into a mount namespace of its own first, so
// that its mounts are seen by nobody else and vanish with it.
class MountedFiles : public CommonFiles {
protected:
    static void SetUpTestSuite()
    {
        static const bool isPrivate =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)isPrivate;
    }
    // Fills the file system of `folder` to the last byte.
    static void FillUp(const wxString& folder)
    {
        std::FILE* file = std::fopen((folder + "/filler").utf8_str(), "wb");
        ASSERT_TRUE(file);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
        }
        std::fclose(file);
    }
    bool Mount(const wxString& args, const wxString& target)
    {
        const wxString command = "mount " + args + " '" + target + "' 2>/dev/null";
        if (std::system(command.utf8_str()) != 0)
            return false;
        m_mounted.push_back(target);
        return true;
    }
    void TearDown() override
    {
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it)
            std::system(("umount -l '" + *it + "'").utf8_str());
    }

private:
    std::vector<wxString> m_mounted;
};

TEST_F(MountedFiles, FullDiskKeepsOldContent)
{
    const wxString disk = dir / "disk";
    fs::create_directory(disk.utf8_string());
    if (!Mount("-t tmpfs -o size=32k tmpfs", disk))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const wxString path = disk + "/vhosts.conf";
    const std::string old(8 * 1024, 'o');
    CCUtil::SetFileContents(path, old, wxConvUTF8);
    // Fill the rest of the disk but a little, less than the new content needs.
    std::string filler(16 * 1024, 'f');
    dir.WriteFile("disk/filler", filler);

    const std::string bigger(12 * 1024, 'n');
    EXPECT_EQ(ThrownMessage([&] { CCUtil::SetFileContents(path, bigger, wxConvUTF8); }),
              "Cannot write file - " + path + "\nNo space left on device");
    EXPECT_EQ(TempDir::ReadFile(path), old);
    EXPECT_EQ(Names(disk), (std::set<std::string>{"filler", "vhosts.conf"}));
}

TEST_F(MountedFiles, BindMountedFileIsWrittenInPlace)
{
    // Like /etc/hosts in a container: a rename over it answers EBUSY.
    const wxString source = dir.WriteFile("outside/hosts", "127.0.0.1 localhost\n127.0.0.1 old.localhost\n");
    const wxString target = dir.WriteFile("etc/hosts", "");
    if (!Mount("--bind '" + source + "'", target))
        GTEST_SKIP() << "cannot bind-mount here";
    CCUtil::SetFileContents(target, "127.0.0.1 localhost\n", wxConvISO8859_1);
    EXPECT_EQ(TempDir::ReadFile(target), "127.0.0.1 localhost\n");
    EXPECT_EQ(TempDir::ReadFile(source), "127.0.0.1 localhost\n"); // shorter: the old tail is gone
    EXPECT_EQ(Names(dir / "etc"), std::set<std::string>{"hosts"});
}

TEST_F(MountedFiles, BindMountedFileOnFullDiskKeepsOldContent)
{
    // Like /etc/hosts in a container whose host disk is full: the rename over
    // the mount point is refused and the longer text finds no room in place.
    const wxString disk = dir / "disk";
    fs::create_directory(disk.utf8_string());
    if (!Mount("-t tmpfs -o size=64k tmpfs", disk))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string old;
    for (int i = 0; i < 100; ++i)
        old += "10.0.0." + std::to_string(i) + " host-" + std::to_string(i) + ".example\n";
    const wxString source = dir.WriteFile("disk/hosts", old);
    const wxString target = dir.WriteFile("etc/hosts", "");
    if (!Mount("--bind '" + source + "'", target))
        GTEST_SKIP() << "cannot bind-mount here";
    FillUp(disk);

    const std::string longer = old + std::string(8 * 1024, '#') + "\n127.0.0.1       blog.localhost\n";
    EXPECT_EQ(ThrownMessage([&] { CCUtil::SetFileContents(target, longer, wxConvISO8859_1); }),
              "Cannot write file - " + target + "\nNo space left on device");
    EXPECT_EQ(TempDir::ReadFile(source), old) << "not one byte of the old text changed";
    EXPECT_EQ(Names(dir / "etc"), std::set<std::string>{"hosts"});

    // A shorter text needs no new room: it is written in place.
    const std::string shorter = old.substr(0, old.size() / 2);
    CCUtil::SetFileContents(target, shorter, wxConvISO8859_1);
    EXPECT_EQ(TempDir::ReadFile(source), shorter);
}

TEST_F(CommonFiles, ReadOnlyFolderKeepsItsModeAfterTheReplace)
{
    // As the CMS leaves a site after installing: the folder 0555, settings.php 0444.
    const wxString settings = dir.WriteFile("site/settings.php", "<?php\n$old = 1;\n");
    ASSERT_EQ(chmod(settings.fn_str(), 0444), 0);
    ASSERT_EQ(chmod((dir / "site").fn_str(), 0555), 0);
    CCUtil::SetFileContents(settings, "<?php\n$new = 2;\n", wxConvISO8859_1);
    EXPECT_EQ(TempDir::ReadFile(settings), "<?php\n$new = 2;\n");
    EXPECT_EQ(ModeOf(dir / "site"), 0555);
    EXPECT_EQ(ModeOf(settings), 0444);
    EXPECT_EQ(Names(dir / "site"), std::set<std::string>{"settings.php"});
}

constexpr const char* UNPRIVILEGED_DIR_VARIABLE = "VEL_FILES_TEST_UNPRIVILEGED_DIR";
constexpr const char* NOBODY = "65534";

// Root may write into any folder; what a normal user meets is checked by
// running this program's unprivileged half as another user.
TEST_F(CommonFiles, ReadOnlyFolderAsANormalUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the check as another user";
    // The child's own folder is made by the child; this one belongs to root.
    ASSERT_EQ(chmod(dir.Path().fn_str(), 0755), 0);
    const wxString foreign = dir.WriteFile("foreign/settings.php", "<?php\n$old = 1;\n");
    ASSERT_EQ(chown(foreign.fn_str(), 65534, 65534), 0);
    const wxString locked = dir.WriteFile("foreign/locked.php", "<?php\n$old = 1;\n");
    ASSERT_EQ(chmod(locked.fn_str(), 0644), 0); // root's: the other user may read it only
    ASSERT_EQ(chmod((dir / "foreign").fn_str(), 0555), 0);

    const std::string self = std::string(VEL_BUILD_DIR) + "/tests/test_core";
    const ChildResult child =
        RunChild({"setpriv", "--reuid=" + std::string(NOBODY), "--regid=" + std::string(NOBODY),
                  "--clear-groups", "--", self, "--gtest_filter=FilesUnprivileged.*"},
                 120, {{UNPRIVILEGED_DIR_VARIABLE, dir.Path().utf8_string()}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("SKIPPED"), std::string::npos) << child.out;
}

// The unprivileged half of the test above; skipped when run on its own.
TEST(FilesUnprivileged, ReadOnlyFolders)
{
    const char* parent = std::getenv(UNPRIVILEGED_DIR_VARIABLE);
    if (!parent)
        GTEST_SKIP() << "runs only as the unprivileged child of the read-only folder test";
    TempDir own;
    const wxString settings = own.WriteFile("site/settings.php", "<?php\n$old = 1;\n");
    ASSERT_EQ(chmod(settings.fn_str(), 0444), 0);
    ASSERT_EQ(chmod((own / "site").fn_str(), 0555), 0);
    CCUtil::SetFileContents(settings, "<?php\n$new = 2;\n", wxConvISO8859_1);
    EXPECT_EQ(TempDir::ReadFile(settings), "<?php\n$new = 2;\n");
    EXPECT_EQ(ModeOf(own / "site"), 0555);
    EXPECT_EQ(ModeOf(settings), 0444);

    // Another user's read-only folder stays as it is. A file in it that this
    // user may write (as a hosts file made writable in /etc) is written in
    // place; one it may not write is refused, and the box says why.
    const wxString folder = wxString::FromUTF8(parent) + "/foreign";
    const wxString writable = folder + "/settings.php";
    CCUtil::SetFileContents(writable, "<?php\n", wxConvISO8859_1);
    EXPECT_EQ(TempDir::ReadFile(writable), "<?php\n");
    const wxString locked = folder + "/locked.php";
    EXPECT_EQ(ThrownMessage([&] { CCUtil::SetFileContents(locked, "<?php\n", wxConvISO8859_1); }),
              "Cannot write file - " + locked + "\nPermission denied");
    EXPECT_EQ(TempDir::ReadFile(locked), "<?php\n$old = 1;\n");
    EXPECT_EQ(ModeOf(folder), 0555);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"locked.php", "settings.php"})) << "no temporary file";
}

TEST_F(CommonFiles, ReplaceInFileAlwaysWritesReplaceRegexOnlyOnMatch)
{
    const std::string conf = "Listen 8080\nServerName localhost\n";
    const wxString path = dir.WriteFile("httpd.conf", conf);

    // Nothing matches: ReplaceRegexInFile leaves the very same file in place,
    // ReplaceInFile writes it anyway (a new file takes its place).
    ino_t inode = StatOf(path).st_ino;
    CCUtil::ReplaceRegexInFile(path, "^Listen 9999$", "Listen 1");
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(TempDir::ReadFile(path), conf);

    wxArrayString regexes, replacements;
    regexes.Add("^Listen 9999$");
    replacements.Add("Listen 1");
    CCUtil::ReplaceInFile(path, regexes, replacements);
    EXPECT_NE(StatOf(path).st_ino, inode);
    EXPECT_EQ(TempDir::ReadFile(path), conf);

    // Pairs apply in order, each on the result of the one before.
    regexes.clear();
    replacements.clear();
    regexes.Add("^Listen [0-9]+$");
    replacements.Add("Listen 8081");
    regexes.Add("8081");
    replacements.Add("8082");
    CCUtil::ReplaceInFile(path, regexes, replacements);
    EXPECT_EQ(TempDir::ReadFile(path), "Listen 8082\nServerName localhost\n");

    inode = StatOf(path).st_ino;
    CCUtil::ReplaceRegexInFile(path, "^ServerName .*$", wxString::FromUTF8("ServerName caf\xc3\xa9"));
    EXPECT_NE(StatOf(path).st_ino, inode);
    EXPECT_EQ(TempDir::ReadFile(path), "Listen 8082\nServerName caf\xe9\n"); // ISO-8859-1 bytes
}

TEST_F(CommonFiles, ReadOnlyFlag)
{
    const struct {
        int mode;
        bool readOnly;  // as read
        int afterSet;   // mode after SetFileReadOnly(true)
        int afterClear; // mode after SetFileReadOnly(false)
    } cases[] = {
        {0644, false, 0444, 0644}, {0666, false, 0444, 0666},
        {0444, true, 0444, 0644},  {0464, true, 0444, 0664},     // the group may write, the owner may not
        {0755, false, 0555, 0755}, {04755, false, 04555, 04755}, // other bits are kept
    };
    const wxString path = dir.WriteFile("file", "x");
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(path.fn_str(), c.mode), 0);
        EXPECT_EQ(CCUtil::IsFileReadOnly(path), c.readOnly) << std::oct << c.mode;
        ASSERT_TRUE(CCUtil::SetFileReadOnly(path, true));
        EXPECT_EQ(ModeOf(path), c.afterSet) << std::oct << c.mode;
        ASSERT_EQ(chmod(path.fn_str(), c.mode), 0);
        ASSERT_TRUE(CCUtil::SetFileReadOnly(path, false));
        EXPECT_EQ(ModeOf(path), c.afterClear) << std::oct << c.mode;
    }
    EXPECT_FALSE(CCUtil::SetFileReadOnly(dir / "missing", true));
}

} // namespace
