// How fast the panel starts and stops the stack, and creates a site, against
// the same work done directly:
//
//   Start        the main window's Start button until both of its lights
//                are green, against the two servers started directly, one
//                after the other, each until it serves: Apache until it
//                listens, MariaDB until it sends its greeting on a
//                connection (it listens well before it accepts one);
//   Stop         its Stop button until both lights are off, against the two
//                servers stopped directly until their processes are gone;
//   velora-svc   "velora-svc start" of MariaDB, then of Apache, until both
//                serve, against the same direct start;
//   new site     a site created end to end through the steps the panel's
//                create command runs (the site manager's create, Apache
//                restarted by the controller, the CMS installer driver, the
//                administrator's password), against the same sub-steps by
//                hand from bench/new_site_by_hand.sh.
//
// All on a throwaway stack made by scripts/make-stack.sh on free loopback
// ports, with the real main window over the real controller and site
// manager (under Xvfb). Project and baseline alternate in every round.
//
// Standard output gets one line per measure, tab-separated:
//   label  project_seconds  baseline_seconds  ratio  goal
// (medians). Progress goes to standard error. Options: --rounds N (default 5).
#include "cfg/cfg.h"
#include "core/exceptions.h"
#include "db/db_mysql.h"
#include "settings/commands.h"
#include "sites/site_events.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/main_dlg.h"

#include "support/child_process.h"
#include "support/test_stack.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const PASSWORD_HASH = "$S$DbenchHashOfTheLatestCreatedSitesAdministratorAccount0123456";

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Handles the window's events until `done` holds, looking every millisecond.
void PumpUntil(const std::function<bool()>& done, const char* what, double seconds = 300)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (done())
            return;
        if (Clock::now() > deadline)
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        wxMilliSleep(1);
    }
}

bool Listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Whether MariaDB accepts connections on `port`: it sends its greeting (a
// packet of protocol version 10) on a new one.
bool Answers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char greeting[5] = {};
    size_t got = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ssize_t n;
        while (got < sizeof greeting && (n = recv(fd, greeting + got, sizeof greeting - got, 0)) > 0)
            got += size_t(n);
    }
    close(fd);
    return got == sizeof greeting && greeting[3] == 0 && greeting[4] == 10;
}

// Whether process `pid` has ended. Where the system's first process does not
// collect orphans, an ended daemon stays a zombie: that counts as gone too.
bool Gone(int pid)
{
    if (kill(pid, 0) != 0)
        return true;
    const std::string stat = TestStack::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

void WaitFor(const std::function<bool()>& done, const char* what, double seconds = 300)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SetFlag(const std::string& dynamicIni, const std::string& key, const std::string& value)
{
    std::string text = TestStack::ReadText(dynamicIni);
    const size_t at = text.find(key + "=");
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " in " + dynamicIni);
    text.replace(at, text.find('\n', at) - at, key + "=" + value);
    TestStack::WriteText(dynamicIni, text);
}

void Check(const ChildResult& r, const std::string& what)
{
    if (r.exitCode != 0)
        throw std::runtime_error(what + " failed: " + r.out + r.err);
}

// The installer driver's outcome.
class InstallWaiter : public wxEvtHandler {
public:
    InstallWaiter() { Bind(velEVT_SITE_MANAGER, &InstallWaiter::OnSiteEvent, this); }
    bool done = false;
    int code = velSITE_EVT_FAILED;
    wxString message;

private:
    void OnSiteEvent(velSiteManagerEvent& event)
    {
        done = true;
        code = event.GetCode();
        message = event.GetMessage();
    }
};

class Bench {
public:
    Bench()
    {
        fprintf(stderr, "making a throwaway stack...\n");
        m_stack = std::make_unique<TestStack>();
        SetFlag(m_stack->Path("dynamic.ini"), "startStackOnPanelStart", "0");
        SetFlag(m_stack->Path("dynamic.ini"), "stopStackOnPanelQuit", "0");

        // What the application builds at start-up, over the stack.
        velConfig* config = velConfig::LoadFrom(m_stack->Dir());
        velMysqlAPI::Init(m_stack->Dir() + "/apache/bin/libmysql.so");
        m_mgr.reset(velSiteManager::CreateFromConfig(config->GetStatic()));
        m_ctl = std::make_unique<velSvcController>(CreateSvcControllerInternal());
        velSetCommandTargets(m_mgr.get(), m_ctl.get());
        m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
        m_frame->Show();
        PumpUntil([this] { return m_ctl->IsIdle(); }, "the first status");
    }

    ~Bench()
    {
        if (m_frame) {
            m_frame->Destroy();
            wxTheApp->ProcessPendingEvents();
        }
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        velConfig::ResetForTesting();
        if (m_mysqld) {
            m_mysqld->Signal(SIGTERM);
            m_mysqld->Wait(120);
        }
        // Whoever started them (the window, velora-svc or directly), no
        // server outlives a run that ended early.
        m_stack->Svc({"stop", "velora-apache"});
        m_stack->Svc({"stop", "velora-mariadb"});
        RunChild(Apache("stop"));
    }

    bool Lights(int status) const
    {
        return m_frame->GetSvcState(SVC_ID_APACHE) == status && m_frame->GetSvcState(SVC_ID_MYSQL) == status;
    }

    // The Start or the Stop button, whichever the window shows.
    double PressStartStop(int until)
    {
        PumpUntil([this] { return m_ctl->IsIdle(); }, "the controller");
        // The button acts on what the lights show: they must have caught up
        // with changes made outside the window first.
        const int before = until == SVC_STATUS_RUNNING ? SVC_STATUS_NOT_RUNNING : SVC_STATUS_RUNNING;
        PumpUntil([&] { return Lights(before); }, "the lights before the press", 60);
        wxCommandEvent press(wxEVT_BUTTON, CCFrame::ID_START_STOP);
        const auto start = Clock::now();
        m_frame->GetEventHandler()->ProcessEvent(press);
        PumpUntil([&] { return Lights(until); }, "the lights");
        const double seconds = Since(start);
        // The window's bookkeeping of the operation, outside the time.
        PumpUntil([this] { return m_ctl->IsIdle(); }, "the controller");
        return seconds;
    }

    double DirectStart()
    {
        const auto start = Clock::now();
        m_mysqld = std::make_unique<ChildProcess>(std::vector<std::string>{
            m_stack->Path("mysql/bin/mariadbd"), "--defaults-file=" + m_stack->Path("mysql/my.cnf")});
        WaitFor([this] { return Answers(m_stack->MysqlPort()); }, "MariaDB to answer");
        Check(RunChild(Apache("start")), "apache2 -k start");
        WaitFor([this] { return Listening(m_stack->ApachePort()); }, "Apache to listen");
        return Since(start);
    }

    double DirectStop()
    {
        // Apache listens before its daemon has written the PID file: the
        // stop begins once there is a live process to stop.
        int apache = 0;
        WaitFor(
            [&] {
                apache = std::atoi(TestStack::ReadText(m_stack->Path("apache/run/httpd.pid")).c_str());
                return apache > 0 && !Gone(apache);
            },
            "Apache's PID file", 60);
        const auto start = Clock::now();
        Check(RunChild(Apache("stop")), "apache2 -k stop");
        WaitFor([apache] { return Gone(apache); }, "Apache to end");
        m_mysqld->Signal(SIGTERM);
        m_mysqld->Wait(300);
        const double seconds = Since(start);
        m_mysqld.reset();
        return seconds;
    }

    double SvcToolStart()
    {
        const auto start = Clock::now();
        Check(m_stack->Svc({"start", "velora-mariadb"}), "velora-svc start velora-mariadb");
        Check(m_stack->Svc({"start", "velora-apache"}), "velora-svc start velora-apache");
        WaitFor([this] { return Answers(m_stack->MysqlPort()) && Listening(m_stack->ApachePort()); },
                "both servers to serve");
        return Since(start);
    }

    void SvcToolStop()
    {
        Check(m_stack->Svc({"stop", "velora-apache"}), "velora-svc stop velora-apache");
        Check(m_stack->Svc({"stop", "velora-mariadb"}), "velora-svc stop velora-mariadb");
    }

    // Through the panel's own steps; the site is deleted again afterwards.
    double NewSite(int number)
    {
        velSiteInfo si;
        si.host = wxString::Format("bench%d.localhost", number);
        si.dbName = wxString::Format("bench_site_%d", number);
        si.drupalSiteDir = si.host;
        velSiteWInfo info;
        info.host = si.host;
        info.siteName = "Bench site";
        info.username = "admin";
        info.password = "bench-password";
        info.email = "admin@example.com";
        InstallWaiter waiter;

        const auto start = Clock::now();
        m_mgr->CreateSite(si);
        if (!m_ctl->Restart(SVC_ID_APACHE))
            throw std::runtime_error("the controller refused the restart");
        m_mgr->RunWebInstaller(info, &waiter);
        PumpUntil([&] { return waiter.done; }, "the installer");
        if (waiter.code != velSITE_EVT_INSTALLED)
            throw std::runtime_error("the installer failed: " + waiter.message.utf8_string());
        m_mgr->SetUserPassword(si.host, 1, PASSWORD_HASH, true);
        const double seconds = Since(start);

        m_mgr->DeleteSite(si.host);
        return seconds;
    }

    // The same by hand; the files it changed are put back afterwards.
    double NewSiteByHand(int number)
    {
        const std::string host = "hand" + std::to_string(number) + ".localhost";
        const std::string db = "hand_site_" + std::to_string(number);
        const std::vector<std::string> kept = {"etc/hosts", "dynamic.ini",
                                               "apache/conf/extra/httpd-vhosts.conf"};
        std::vector<std::string> texts;
        for (const std::string& file : kept)
            texts.push_back(TestStack::ReadText(m_stack->Path(file)));

        const auto start = Clock::now();
        Check(RunChild({"bash", std::string(VEL_SOURCE_DIR) + "/bench/new_site_by_hand.sh",
                        m_stack->Dir().utf8_string(), host, db, std::to_string(m_stack->ApachePort()),
                        std::to_string(m_stack->MysqlPort()), PASSWORD_HASH},
                       300),
              "new_site_by_hand.sh");
        const double seconds = Since(start);

        if (m_stack->Sql("SELECT pass FROM `" + db + "`.users WHERE uid=1").find(PASSWORD_HASH) ==
            std::string::npos)
            throw std::runtime_error("the site made by hand has not the password");
        for (size_t i = 0; i < kept.size(); ++i)
            TestStack::WriteText(m_stack->Path(kept[i]), texts[i]);
        m_stack->Sql("DROP DATABASE `" + db + "`");
        Check(RunChild({"rm", "-rf", m_stack->CodebaseDir() + "/sites/" + host}), "removing the site folder");
        return seconds;
    }

    velSvcController& Ctl() { return *m_ctl; }

private:
    std::vector<std::string> Apache(const char* what) const
    {
        return {m_stack->Path("apache/bin/apache2"), "-f", m_stack->Path("apache/conf/httpd.conf"), "-k",
                what};
    }

    std::unique_ptr<TestStack> m_stack;
    std::unique_ptr<velSiteManager> m_mgr;
    std::unique_ptr<velSvcController> m_ctl;
    CCFrame* m_frame = nullptr;
    std::unique_ptr<ChildProcess> m_mysqld;
};

void Print(const char* label, const std::vector<double>& project, const std::vector<double>& baseline,
           double goal, bool& met)
{
    const double ratio = Median(project) / Median(baseline);
    met = met && ratio <= goal;
    printf("%s\t%.6f\t%.6f\t%.3f\t<=%.2f\n", label, Median(project), Median(baseline), ratio, goal);
    fflush(stdout);
}

int Run(int rounds)
{
    Bench bench;
    std::vector<double> start, stop, direct, directStop, tool;
    for (int round = 0; round < rounds; ++round) {
        start.push_back(bench.PressStartStop(SVC_STATUS_RUNNING));
        stop.push_back(bench.PressStartStop(SVC_STATUS_NOT_RUNNING));
        direct.push_back(bench.DirectStart());
        directStop.push_back(bench.DirectStop());
        tool.push_back(bench.SvcToolStart());
        bench.SvcToolStop();
        fprintf(stderr,
                "services round %d: Start %.0f ms, Stop %.0f ms, velora-svc %.0f ms; direct start %.0f ms, "
                "stop %.0f ms\n",
                round + 1, start.back() * 1000, stop.back() * 1000, tool.back() * 1000, direct.back() * 1000,
                directStop.back() * 1000);
    }
    bool met = true;
    Print("Start button until both lights green (vs both servers started directly until they serve)", start,
          direct, 1.1, met);
    Print("Stop button until both lights off (vs both servers stopped directly until gone)", stop, directStop,
          1.1, met);
    Print("velora-svc start of both until they serve (vs the same direct start)", tool, direct, 1.1, met);

    bench.PressStartStop(SVC_STATUS_RUNNING);
    std::vector<double> site, byHand;
    for (int round = 0; round < rounds; ++round) {
        byHand.push_back(bench.NewSiteByHand(round));
        site.push_back(bench.NewSite(round));
        fprintf(stderr, "new site round %d: by hand %.0f ms, panel %.0f ms\n", round + 1,
                byHand.back() * 1000, site.back() * 1000);
    }
    bench.PressStartStop(SVC_STATUS_NOT_RUNNING);
    Print("new site end to end: create, Apache restart, installer, password (vs the same steps by hand)",
          site, byHand, 1.2, met);
    return met ? 0 : 1;
}

} // namespace

class BenchApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers(); // the window's pictures, as the panel loads them
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxLog::SetLogLevel(wxLOG_Warning); // the panel's trace is not the measure
        return true;
    }
};

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    if (rounds <= 0) {
        fprintf(stderr, "usage: bench_services [--rounds N]\n");
        return 2;
    }
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    int result;
    try {
        result = Run(rounds);
    } catch (const CCExceptionBase& e) {
        fprintf(stderr, "bench_services: %s\n", e.GetMessage().utf8_str().data());
        result = 2;
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_services: %s\n", e.what());
        result = 2;
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
