// scripts/install-hosts-helper.sh, which root's set-up runs and an
// administrator runs once for a normal user: the helper lands root-owned in
// a folder only root may write, beside the polkit action that names it; a
// normal user is told the command instead. Everything goes under a private
// folder given with --root: no test writes the machine's /usr/local or
// /usr/share.
#include "setup_run.h"

#include "platform/file_owner.h"

#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string HELPER = std::string(VEL_BUILD_DIR) + "/velora-hosts";

ChildResult Install(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"bash", SourcePath("scripts/install-hosts-helper.sh")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv);
}

struct Entry {
    unsigned uid = ~0u;
    unsigned mode = 0;
};

Entry StatOf(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return Entry();
    return {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777)};
}

bool PanelTrusts(const std::string& path)
{
    wxString reason;
    return velFileOwner::IsChangeableOnlyByRoot(wxString::FromUTF8(path), reason);
}

} // namespace

TEST(HostsHelper, RootInstallsItWhereOnlyRootMayChangeIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root installs it";
    TempDir root;
    const std::string dir = root.Path().utf8_string();
    const std::string target = dir + "/usr/local/libexec/velora-hosts";
    const std::string policy = dir + "/usr/share/polkit-1/actions/org.velora.panel.hosts.policy";

    EXPECT_EQ(1, Install({"--check", "--root", dir, HELPER}).exitCode) << "nothing installed yet";
    ChildResult r = Install({"--root", dir, HELPER});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(target)) << r.out;

    EXPECT_EQ(0u, StatOf(target).uid);
    EXPECT_EQ(0755u, StatOf(target).mode);
    EXPECT_EQ(TestStack::ReadText(HELPER), TestStack::ReadText(target));
    EXPECT_TRUE(PanelTrusts(target));
    EXPECT_EQ(0u, StatOf(policy).uid);
    EXPECT_EQ(0644u, StatOf(policy).mode);
    const std::string action = TestStack::ReadText(policy);
    for (const std::string& part :
         {"<annotate key=\"org.freedesktop.policykit.exec.path\">" + target + "</annotate>",
          std::string("<allow_any>auth_admin</allow_any>"), std::string("<allow_active>auth_admin</allow_active>"),
          std::string("<allow_inactive>auth_admin</allow_inactive>"),
          std::string("<message>Authentication is required to add or remove a site's name in "
                      "/etc/hosts</message>")})
        EXPECT_NE(std::string::npos, action.find(part)) << part;
    const ChildResult xml =
        RunChild({"python3", "-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", policy});
    EXPECT_EQ(0, xml.exitCode) << xml.err;
    EXPECT_EQ(0, Install({"--check", "--root", dir, HELPER}).exitCode);

    // A helper that others may change is no longer the installed one; the
    // next run puts it right, and leaves nothing half-written beside it.
    chmod(target.c_str(), 0757);
    EXPECT_FALSE(PanelTrusts(target));
    EXPECT_EQ(1, Install({"--check", "--root", dir, HELPER}).exitCode);
    r = Install({"--root", dir, HELPER});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0755u, StatOf(target).mode);
    EXPECT_EQ(0, Install({"--check", "--root", dir, HELPER}).exitCode);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir + "/usr/local/libexec"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"velora-hosts"}, names);

    // Into a folder others may write it does not go at all.
    chmod((dir + "/usr/local/libexec").c_str(), 0777);
    r = Install({"--root", dir, HELPER});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("may be changed by users other than root")) << r.err;
}

TEST(HostsHelper, ANormalUserIsToldTheCommandForAnAdministrator)
{
    TempDir root;
    const std::string dir = root.Path().utf8_string();
    OpenForUser(dir);
    const ChildResult check =
        RunAsUser({"bash", SourcePath("scripts/install-hosts-helper.sh"), "--check", "--root", dir, HELPER});
    EXPECT_EQ(1, check.exitCode) << check.err;
    const ChildResult r =
        RunAsUser({"bash", SourcePath("scripts/install-hosts-helper.sh"), "--root", dir, HELPER});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("only an administrator can install it: sudo ")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/usr"));
}
