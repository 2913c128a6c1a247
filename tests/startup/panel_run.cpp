/*
 * Drives the panel from outside: xdotool finds windows and sends keys, xwininfo gives the stacking
 * order, and each tool runs as a short child process through RunChild. Their output is split into
 * lines, one window id or tree entry per line. A tool that fails or runs out of time raises no
 * error but shows up as false, an empty list, 0 or -1. The environment at the end keeps one X
 * client connected for the whole test program.
 */
#include "panel_run.h"

#include "support/test_stack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string LogText(const std::string& line)
{
    // "12:00:01: [t:7] Create main window" gives "Create main window"; a line without the mark
    // comes back whole.
    const auto pos = line.find("] ");
    return pos == std::string::npos ? line : line.substr(pos + 2);
}

bool DismissBox(const std::string& title, double seconds)
{
    // The search blocks until a window matches, so the time limit is what ends it when no box
    // comes. The title becomes part of a regular expression.
    const ChildResult found =
        RunChild({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, seconds);
    if (found.exitCode != 0 || Lines(found.out).empty())
        return false;
    const std::string window = Lines(found.out).front();
    // The key press names no window and goes to whichever has the focus, so this must come first.
    RunChild({"xdotool", "windowfocus", "--sync", window}, 10);
    RunChild({"xdotool", "key", "Return"}, 10);
    return true;
}

std::vector<unsigned long> PanelWindows(int pid)
{
    // With --all both the pid and the name must match; xdotool otherwise accepts either.
    const ChildResult found = RunChild({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                        std::to_string(pid), "--name", "^Velora Drupal Control Panel$"},
                                       10);
    std::vector<unsigned long> ids;
    for (const auto& line : Lines(found.out))
        ids.push_back(std::stoul(line));
    return ids;
}

unsigned long WaitForPanelWindow(ChildProcess& panel)
{
    // 300 rounds of 100 ms make about 30 seconds, plus the time of the searches. Running() also
    // empties the panel's pipes.
    for (int i = 0; i < 300 && panel.Running(); ++i) {
        const auto ids = PanelWindows(panel.Pid());
        if (!ids.empty())
            return ids.front();
        usleep(100 * 1000);
    }
    return 0;
}

long StackingIndex(unsigned long window)
{
    const ChildResult tree = RunChild({"xwininfo", "-root", "-children"}, 10);
    char hex[32];
    // The trailing space keeps 0x1a from matching 0x1a0.
    std::snprintf(hex, sizeof hex, "0x%lx ", window);
    // Heading lines are counted too, so an index only serves for comparison with another window's.
    long index = 0;
    for (const auto& line : Lines(tree.out)) {
        if (line.find(hex) != std::string::npos)
            return index;
        ++index;
    }
    return -1;
}

void KeepStackStopped(const std::string& dynamicIni)
{
    std::string text = TestStack::ReadText(dynamicIni);
    const auto flag = text.find("startStackOnPanelStart=1");
    if (flag == std::string::npos)
        throw std::runtime_error("no startStackOnPanelStart=1 in " + dynamicIni);
    // 24 is the length of the flag text including its digit.
    text.replace(flag, 24, "startStackOnPanelStart=0");
    TestStack::WriteText(dynamicIni, text);
}

namespace {

// Xvfb, as xvfb-run starts it, resets itself whenever its last client
// leaves; a panel that connects during that reset cannot open the display
// and ends at once ("Unable to initialize GTK+"). This program shows no
// window of its own, so one client is kept connected while it runs.
class KeepDisplayOpen : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Through exec the shell becomes xprop, so the kill in ~ChildProcess reaches the client
        // itself.
        if (std::getenv("DISPLAY"))
            m_client = std::make_unique<ChildProcess>(
                std::vector<std::string>{"sh", "-c", "exec xprop -root -spy >/dev/null"});
    }
    void TearDown() override { m_client.reset(); }

private:
    std::unique_ptr<ChildProcess> m_client;
};

::testing::Environment* const keepDisplayOpen = ::testing::AddGlobalTestEnvironment(new KeepDisplayOpen);

} // namespace
