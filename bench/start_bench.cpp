// How fast the panel puts its window on the screen, and how little it works
// while nothing happens:
//
//   cold start   from starting the panel's program until the X server maps
//                its main window, against a minimal wxWidgets program that
//                shows one frame (bench_minimal_frame), alternating, each
//                run a new process;
//   idle CPU     the panel's processor time while both services run and
//                nobody touches it, as a share of one core.
//
// The panel runs from a throwaway stack (made by scripts/make-stack.sh on
// free loopback ports) that neither starts nor stops the services with the
// panel. Needs an X display (bench.sh runs it under Xvfb, where no window
// manager reparents the windows: a top-level window is mapped straight onto
// the root window).
//
// Standard output gets one line per measure, tab-separated:
//   label  project  baseline  ratio  goal  [kind]
// (medians in seconds; for idle CPU the share in percent, kind "cpu").
// Options: --rounds N (default 21), --idle-seconds N (default 30).
#include "support/child_process.h"
#include "support/test_stack.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const double START_GOAL = 1.3;
const double IDLE_GOAL = 0.3; // percent of one core

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void SetFlag(const std::string& dynamicIni, const std::string& key, const std::string& value)
{
    std::string text = TestStack::ReadText(dynamicIni);
    const size_t at = text.find(key + "=");
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " in " + dynamicIni);
    const size_t end = text.find('\n', at);
    text.replace(at, end - at, key + "=" + value);
    TestStack::WriteText(dynamicIni, text);
}

// Watches the root window for top-level windows being mapped.
class MapWatcher {
public:
    MapWatcher()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            throw std::runtime_error("no X display");
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, True);
    }
    ~MapWatcher() { XCloseDisplay(m_display); }

    // Forgets the events of earlier programs.
    void Drain()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // Waits for a top-level window (not an override-redirect popup) to be
    // mapped; false when none comes within `seconds`.
    bool WaitForMap(double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect)
                    return true;
            }
            const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd = {ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left * 1000) + 1);
        }
    }

private:
    Display* m_display;
};

// Ends a program the way the desktop does (SIGTERM: the panel closes its
// window and quits), firmly when it does not go.
void Finish(ChildProcess& child)
{
    child.Signal(SIGTERM);
    child.Wait(20);
}

// Seconds from starting `argv` until its window is mapped.
double TimeToWindow(MapWatcher& watcher, const std::vector<std::string>& argv)
{
    watcher.Drain();
    const auto start = Clock::now();
    ChildProcess child(argv);
    const bool mapped = watcher.WaitForMap(60);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Finish(child);
    if (!mapped)
        throw std::runtime_error(argv[0] + " showed no window");
    return seconds;
}

// The processor time of process `pid` so far (user and system), in seconds.
double CpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks, in parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        throw std::runtime_error("cannot read the panel's processor time");
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) // utime, stime
            ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int Run(int rounds, int idleSeconds)
{
    fprintf(stderr, "making a throwaway stack...\n");
    TestStack stack;
    const std::string dynamicIni = stack.Path("dynamic.ini");
    SetFlag(dynamicIni, "startStackOnPanelStart", "0");
    SetFlag(dynamicIni, "stopStackOnPanelQuit", "0");
    const std::vector<std::string> panel = {stack.Path("velora-panel")};
    const std::vector<std::string> minimal = {std::string(VEL_BUILD_DIR) + "/bench/bench_minimal_frame"};

    MapWatcher watcher;
    // One start of each nobody times: the libraries come from the page cache for both.
    TimeToWindow(watcher, minimal);
    TimeToWindow(watcher, panel);
    std::vector<double> project, baseline;
    for (int round = 0; round < rounds; ++round) {
        baseline.push_back(TimeToWindow(watcher, minimal));
        project.push_back(TimeToWindow(watcher, panel));
        fprintf(stderr, "cold start round %d: minimal frame %.0f ms, panel %.0f ms\n", round + 1,
                baseline.back() * 1000, project.back() * 1000);
    }
    const double startRatio = Median(project) / Median(baseline);
    printf(
        "cold start to window mapped (vs a minimal wx program opening one frame)\t%.6f\t%.6f\t%.3f\t<=%.2f\n",
        Median(project), Median(baseline), startRatio, START_GOAL);
    fflush(stdout);

    fprintf(stderr, "starting the services for the idle measure...\n");
    stack.StartServices();
    double share = 0;
    {
        watcher.Drain();
        ChildProcess child(panel);
        if (!watcher.WaitForMap(60))
            throw std::runtime_error("the panel showed no window");
        // Start-up work (version probes, the first status) is over by then.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double before = CpuSeconds(child.Pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double used = CpuSeconds(child.Pid()) - before;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        share = used / elapsed * 100;
        fprintf(stderr, "idle: %.2f s of processor time in %.1f s\n", used, elapsed);
        Finish(child);
    }
    stack.StopServices();
    printf("idle CPU, both services running (%d s)\t%.4f\t-\t-\t<=%.1f%%\tcpu\n", idleSeconds, share,
           IDLE_GOAL);
    fflush(stdout);
    return startRatio <= START_GOAL && share <= IDLE_GOAL ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 21;
    int idleSeconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (option == "--idle-seconds")
            idleSeconds = std::atoi(argv[i + 1]);
    }
    if (rounds <= 0 || idleSeconds <= 0) {
        fprintf(stderr, "usage: bench_start [--rounds N] [--idle-seconds N]\n");
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 2;
    try {
        return Run(rounds, idleSeconds);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_start: %s\n", e.what());
        return 2;
    }
}
