// The single-instance lock without a panel: who counts as its holder (a live
// process of the same executable, started when the record says), and what
// happens to files that cannot serve as a lock or a lock held by a stranger.
#include "support/temp_dir.h"

#include "platform/ipc_endpoint.h"
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using velPlatform::InstanceLock;

namespace {

// A child of this process that is over and not yet reaped.
class Zombie {
public:
    Zombie()
    {
        m_pid = fork();
        if (m_pid == 0)
            _exit(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        velProcess::Info info;
        while (velProcess::Read(m_pid, info) && info.state != 'Z' && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Zombie() { waitpid(m_pid, nullptr, 0); }
    int Pid() const { return m_pid; }

private:
    int m_pid = -1;
};

// A live child running another program.
class Sleeper {
public:
    Sleeper()
    {
        m_pid = fork();
        if (m_pid == 0) {
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until the exec happened, the child is still this test's program.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (velProcess::Name(m_pid) != "sleep" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Sleeper()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    int Pid() const { return m_pid; }

private:
    int m_pid = -1;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Record(int pid)
{
    return std::to_string(pid) + " " + std::to_string(velProcess::StartTime(pid)) + "\n";
}

} // namespace

// What tells a live panel of the same executable from a zombie, from
// another program and from a PID that was used again.
TEST(InstanceLock, TheHolderIsALiveProcessOfTheSameExecutableStartedWhenRecorded)
{
    const int self = velProcess::Self();
    const wxString exe = velProcess::ExePath(self);
    ASSERT_FALSE(exe.empty());
    const uint64_t started = velProcess::StartTime(self);
    Zombie zombie;
    velProcess::Info zombieInfo;
    ASSERT_TRUE(velProcess::Read(zombie.Pid(), zombieInfo));
    ASSERT_EQ('Z', zombieInfo.state);
    Sleeper sleeper;
    ASSERT_EQ("sleep", velProcess::Name(sleeper.Pid()));
    const struct {
        const char* why;
        int pid;
        uint64_t startTime;
        wxString exePath;
        bool holder;
    } cases[] = {
        {"this process, as recorded", self, started, exe, true},
        {"another executable's copy (a panel of another stack)", self, started, exe + "-copy", false},
        {"a PID used again by a later process", self, started + 1, exe, false},
        // Killed and not reaped yet: its start time and executable still read.
        {"a zombie", zombie.Pid(), velProcess::StartTime(zombie.Pid()), exe, false},
        {"another program", sleeper.Pid(), velProcess::StartTime(sleeper.Pid()), exe, false},
        {"no such process", 0, 0, exe, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.holder, InstanceLock::IsLiveInstance(c.pid, c.startTime, c.exePath)) << c.why;
}

TEST(InstanceLock, OneHolderAtATimeAndTheFileGoesWithIt)
{
    TempDir tmp;
    const wxString path = tmp / "panel.lock";
    const wxString exe = velProcess::ExePath(velProcess::Self());
    {
        InstanceLock first;
        ASSERT_EQ(InstanceLock::State::Owned, first.Acquire(path, exe)) << first.Problem();
        struct stat info {};
        ASSERT_EQ(0, stat(path.fn_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 07777);
        EXPECT_EQ(Record(velProcess::Self()), ReadText(path.utf8_string()));

        // The record names a live process of this executable: that is a panel.
        InstanceLock second;
        EXPECT_EQ(InstanceLock::State::Held, second.Acquire(path, exe));
        EXPECT_EQ(velProcess::Self(), second.HolderPid());
    }
    EXPECT_FALSE(fs::exists(path.utf8_string())) << "the lock file goes with its holder";

    // A record of a panel that is gone, with nobody holding the lock: taken.
    Zombie zombie;
    tmp.WriteFile("panel.lock", Record(zombie.Pid()));
    fs::permissions(path.utf8_string(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    InstanceLock third;
    EXPECT_EQ(InstanceLock::State::Owned, third.Acquire(path, exe)) << third.Problem();
    EXPECT_EQ(Record(velProcess::Self()), ReadText(path.utf8_string()));
}

// A lock that something else holds (here a holder whose record names another
// executable, as a program that inherited or took the lock would) keeps
// nobody out: the file is replaced, and the old holder's end does not remove
// the new one.
TEST(InstanceLock, ALockHeldByAStrangerIsBroken)
{
    TempDir tmp;
    const wxString path = tmp / "panel.lock";
    const wxString exe = velProcess::ExePath(velProcess::Self());
    auto stranger = std::make_unique<InstanceLock>();
    ASSERT_EQ(InstanceLock::State::Owned, stranger->Acquire(path, exe));

    InstanceLock panel;
    EXPECT_EQ(InstanceLock::State::Owned, panel.Acquire(path, exe + "-another-program")) << panel.Problem();
    stranger.reset();
    EXPECT_TRUE(fs::exists(path.utf8_string())) << "the stranger removed the new holder's file";
    InstanceLock later;
    EXPECT_EQ(InstanceLock::State::Held, later.Acquire(path, exe));
}

TEST(InstanceLock, WhatCannotServeAsALockIsLeftAsItIs)
{
    TempDir tmp;
    const wxString exe = velProcess::ExePath(velProcess::Self());
    const struct {
        const char* why;
        void (*plant)(const std::string& path);
    } cases[] = {
        {"another mode",
         [](const std::string& path) {
             std::ofstream(path) << "1 1\n";
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read,
                             fs::perm_options::replace);
         }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
        {"a symbolic link", [](const std::string& path) { fs::create_symlink("/dev/null", path); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const wxString path = tmp / wxString::Format("lock%d", ++n);
        c.plant(path.utf8_string());
        const auto before = fs::symlink_status(path.utf8_string()).type();
        InstanceLock lock;
        EXPECT_EQ(InstanceLock::State::Unusable, lock.Acquire(path, exe)) << c.why;
        EXPECT_FALSE(lock.Problem().empty()) << c.why;
        EXPECT_EQ(before, fs::symlink_status(path.utf8_string()).type()) << c.why;
    }
}
