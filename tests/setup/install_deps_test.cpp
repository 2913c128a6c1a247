// scripts/install-deps.sh for a user who may not install packages: it must
// name what is missing and the one command an administrator runs, and stop.
//
// The package database is the one thing replaced here (dpkg-query answers
// from a list), since a test cannot take packages away from the machine. The
// script runs as an unprivileged user with a PATH that holds only what it
// needs, with no sudo or with a sudo that refuses.
#include "setup_run.h"

#include "support/temp_dir.h"
#include "support/test_stack.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

void WriteProgram(const std::string& path, const std::string& text)
{
    TestStack::WriteText(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

TEST(InstallDeps, WithoutSudoItNamesTheMissingPackagesAndTheCommandToInstallThem)
{
    TempDir tmp;
    const std::string dir = tmp.Path().utf8_string();
    OpenForUser(dir);
    const std::string script = dir + "/install-deps.sh";
    fs::copy_file(SourcePath("scripts/install-deps.sh"), script);
    fs::permissions(script, fs::perms::others_read, fs::perm_options::add);

    // Two folders for PATH: one without sudo, one with a sudo that refuses.
    for (const std::string& bin : {dir + "/bin", dir + "/bin-sudo"}) {
        fs::create_directories(bin);
        for (const char* tool : {"id", "grep"})
            fs::create_symlink(fs::path("/usr/bin") / tool, bin + "/" + tool);
        // Answers like dpkg-query -W for its last argument, from $VEL_MISSING.
        WriteProgram(bin + "/dpkg-query", "#!/bin/sh\n"
                                          "for p; do :; done\n"
                                          "case \" $VEL_MISSING \" in *\" $p \"*) exit 1 ;; esac\n"
                                          "printf 'install ok installed'\n");
    }
    WriteProgram(dir + "/bin-sudo/sudo", "#!/bin/sh\n"
                                         "echo \"Sorry, user $(id -un) may not run sudo on this host.\" >&2\n"
                                         "exit 1\n");

    const struct {
        const char* why;
        std::string path;
        std::string missing;
        int exitCode;
        std::vector<std::string> said; // on standard error
    } cases[] = {
        {"nothing missing: nothing to do", dir + "/bin", "", 0, {}},
        {"no sudo on the machine",
         dir + "/bin",
         "xvfb desktop-file-utils",
         1,
         {"install-deps: sudo is not installed, so packages cannot be installed as",
          "These packages are missing: xvfb desktop-file-utils\n",
          "An administrator installs them with this command (as root):\n"
          "  apt-get update && apt-get install --no-install-recommends xvfb desktop-file-utils\n"}},
        {"a sudo that refuses this user",
         dir + "/bin-sudo",
         "cmake",
         1,
         {"Sorry, user", "install-deps: sudo does not let", "These packages are missing: cmake\n",
          "  apt-get update && apt-get install --no-install-recommends cmake\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ChildResult r =
            RunAsUser({"/bin/bash", script}, {{"PATH", c.path}, {"VEL_MISSING", c.missing}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "");
        }
        for (const std::string& part : c.said)
            EXPECT_NE(r.err.find(part), std::string::npos) << part << "\nnot in:\n" << r.err;
        EXPECT_EQ(r.err.find("command not found"), std::string::npos) << r.err;
    }
}

} // namespace
