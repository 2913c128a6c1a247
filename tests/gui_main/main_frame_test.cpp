// The main window as a real window under Xvfb, over a real service controller
// and small test services in a temporary registry. Clicks go through the X
// test extension; controller events are either the real ones or posted to the
// window directly where a state has to be set up exactly.
#include "bg/bg_worker.h"
#include "cfg/cfg.h"
#include "core/common.h"
#include "settings/commands.h"
#include "sites/site_mgr.h"
#include "svc/os_linux.h"
#include "svc/svcctl.h"
#include "ui/common_gui.h"
#include "ui/main_dlg.h"
#include "ui/skin/skin_button.h"

#include "support/gui_driver.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/textentry.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using gui::PumpUntil;
using gui::Settle;

// Both names go into static.ini as winServiceName and into the test registry, so that the panel
// looks for the services defined here. The expected message texts further down spell them out, so
// a rename has to reach those too.
const char* const kApache = "vel-apache";
const char* const kMysql = "vel-mysql";
// Goes into static.ini as the main help page and is expected back in the browser's record. It is
// never visited, because SetUpTestSuite puts a recording script in place of xdg-open.
const char* const kHelpPage = "https://help.example.org/velora/panel";

// One message box the panel asked for, kept with its text, title and style flags instead of being
// shown.
struct Box {
    std::string message, caption;
    long style;
};
// Filled by RecordBox in the order of the calls. SetUp empties it only once per test, so a loop
// that checks the boxes of each case has to clear it itself.
std::vector<Box> g_boxes;

// Stands in for the real box and answers wxOK at once. The calling code goes on as if the user had
// pressed OK, and no modal loop holds up the test.
int RecordBox(const wxString& message, const wxString& caption, long style, wxWindow*)
{
    g_boxes.push_back({message.utf8_string(), caption.utf8_string(), style});
    return wxOK;
}

// An assertion would otherwise open a modal box and stall the suite.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
}

// What a test wants its stack to look like; MakeStack turns it into ini files, a version script
// and registered services. The defaults give two installed services that start normally, no start
// with the panel, and a stop on quit.
struct Stack {
    bool startOnPanelStart = false;
    bool stopOnQuit = true;
    // Services defined in the registry; a name left out is "not installed".
    bool apacheInstalled = true;
    bool mysqlInstalled = true;
    bool apacheFails = false; // the Apache server exits at once when started
    // Apache's start waits until the test opens its gate.
    bool apacheStartHeld = false;
    // The Apache version program answers only once the file "gate" exists
    // in the stack folder.
    bool versionGate = false;
    // The position in this list becomes the number of the site's ini section and of its database
    // name. The capital in "Beta.test" gives the list a host that is not all lower case.
    std::vector<std::string> sites = {"localhost", "alpha.test", "Beta.test"};
    // Left empty, no site has been chosen yet and the window selects localhost, which
    // ChoosingASiteMakesItCurrentAndMoreKeepsIt relies on.
    std::string current;
};

// Fixture that owns everything beneath the window. A test calls MakeStack first, then StartOutside
// if services should already run, and only then OpenFrame or the CCFrame constructor, which needs
// the controller and the site manager. Taking down goes the other way: the window first, the
// services last.
class MainFrame : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The folder with the fake browser is static
    // because the changed PATH names it for the rest of the process, so it must outlive each
    // single test.
    static void SetUpTestSuite()
    {
        // Log lines go to standard error, not into a modal log window.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        // A browser that records the address instead of opening a window.
        static TempDir bin;
        // The script appends one line per call, so OpenedUrls can tell how often a page was opened
        // as well as which one.
        bin.WriteFile("xdg-open",
                      "#!/bin/sh\necho \"$1\" >> \"" + (bin / "opened.txt").utf8_string() + "\"\n");
        // Without the execute bit the search through PATH would pass over the script.
        wxChmod(bin / "xdg-open", 0755);
        s_openedFile = bin / "opened.txt";
        wxString path;
        wxGetEnv("PATH", &path);
        // The folder goes in front so that this xdg-open is found before an installed one. The old
        // PATH stays behind it, because the tests still need the system's other programs.
        wxSetEnv("PATH", bin.Path() + ":" + path);
    }

    void SetUp() override
    {
        m_previousBox = velSetBgMessageBoxFunc(RecordBox);
        m_previousAssert = wxSetAssertHandler(FailOnAssert);
        g_boxes.clear();
        // The record file belongs to the whole suite, so what an earlier test opened has to go
        // before this one counts.
        if (wxFileExists(s_openedFile))
            wxRemoveFile(s_openedFile);
    }

    // The window goes first, because it was given plain pointers to the controller and the site
    // manager. The message box and assertion hooks are put back last, so that anything raised
    // while the parts are taken down is still recorded.
    void TearDown() override
    {
        // The reference is already null when the test has closed the window itself. Otherwise
        // Destroy only schedules the deletion of a top-level window, so events must be handled
        // until the reference clears.
        if (m_frame) {
            m_frame->Destroy();
            PumpUntil([this] { return !m_frame; }, 10);
        }
        // The targets are plain pointers to objects owned by the fixture, so they are cleared
        // before the owners let go of them.
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        m_services.reset();
        velConfig::ResetForTesting();
        velSetBgMessageBoxFunc(m_previousBox);
        wxSetAssertHandler(m_previousAssert);
    }

    // Writes the stack description, the panel state and the services, and
    // builds the controller and the site manager over them.
    void MakeStack(const Stack& stack)
    {
        const std::string dir = m_dir.Path().utf8_string();
        // The loop looks for the file every 0.05 seconds and at most 600 times, about 30 seconds.
        // After that the program answers anyway, so a test that fails before it opens the gate
        // leaves no process waiting for ever.
        const std::string gate = stack.versionGate
                                     ? "i=0; while [ ! -e '" + (m_dir / "gate").utf8_string() +
                                           "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                     : "";
        // The script creates "probed" before it waits at the gate, so the file shows that the
        // program was started even when it has not answered yet. From its answer the versionRegex
        // in static.ini captures "2.4.62".
        m_dir.WriteFile("bin/apache-version", "#!/bin/sh\n: >'" + (m_dir / "probed").utf8_string() + "'\n" +
                                                  gate + "echo 'Server version: Apache/2.4.62 (Unix)'\n");
        wxChmod(m_dir / "bin/apache-version", 0755);
        m_dir.WriteFile("drupal/sites/default/settings.php", "<?php\n");
        // Adjacent literals are joined around the three constants, so the newlines inside them are
        // what keeps keys and sections apart. A key added here needs its own "\n".
        m_dir.WriteFile("static.ini",
                        "[common]\ninstallDir=" + dir + "\nsiteDir=" + dir +
                            "\ndrupalDir=drupal\nphpmyadminDir=phpmyadmin\nvdVer=Velora Stack 7.1\n"
                            "[help]\nmainPage=" +
                            kHelpPage +
                            "\n[apache]\nname=Apache\nexecutablePath=bin/apache-version\n"
                            "versionParam=-v\nversionRegex=Apache/([0-9.]+)\nwinServiceName=" +
                            kApache +
                            "\n[mysql]\nname=MySQL\n"
                            // No such program: its version cannot be read.
                            "executablePath=bin/mysqld\nversionParam=--version\n"
                            "versionRegex=Ver ([0-9.]+)\nwinServiceName=" +
                            kMysql + "\n");
        // std::to_string turns a bool into "1" or "0", the form in which the flags are written to
        // the file.
        std::string dynamic = "[startup]\nstartStackOnPanelStart=" + std::to_string(stack.startOnPanelStart) +
                              "\nstopStackOnPanelQuit=" + std::to_string(stack.stopOnQuit) +
                              "\nopenSiteOnStartup=0\n[services]\napachePort=8082\nmysqlPort=33066\n"
                              "[sites]\ncurrent=" +
                              stack.current + "\n";
        // Each site gets its own section, numbered from 0. With the default list, alpha.test is
        // number 1 and becomes [sites/m_sites/1] with dbName=db1 and drupalSiteDir=alpha.test,
        // while localhost gets the folder "default".
        for (size_t i = 0; i < stack.sites.size(); ++i) {
            const std::string& host = stack.sites[i];
            dynamic += "[sites/m_sites/" + std::to_string(i) + "]\nhost=" + host + "\ndbName=db" +
                       std::to_string(i) + "\ndrupalSiteDir=" + (host == "localhost" ? "default" : host) +
                       "\nurlPath=\ncodebasePath=\n";
        }
        // Both ini files have to be complete before LoadFrom is called on the folder, so a new
        // setting must be added above this line.
        m_dir.WriteFile("dynamic.ini", dynamic);
        velConfig::LoadFrom(m_dir.Path());

        // A fresh registry, so that a service left out of this stack is really missing.
        m_services.reset();
        // m_dir lasts for the whole test, so in a test that calls MakeStack once per case the
        // folder of the previous case is still here. The old TestServices object is released
        // before its folder is removed.
        wxFileName::Rmdir(m_dir / "services", wxPATH_RMDIR_RECURSIVE);
        m_services = std::make_unique<TestServices>(m_dir / "services");
        if (stack.apacheInstalled) {
            if (stack.apacheFails) {
                m_services->AddFailing(kApache);
            } else {
                TestServices::Options options;
                // A gated start stays in progress until the test calls OpenGate for this service
                // with "start". That makes the busy state last as long as the checks need it.
                options.startGated = stack.apacheStartHeld;
                m_services->AddListener(kApache, options);
            }
        }
        if (stack.mysqlInstalled)
            m_services->AddListener(kMysql);
        velSetSvcRegistryDir(m_services->Dir());

        wxArrayString names;
        names.Add(kApache);
        names.Add(kMysql);
        m_ctl = std::make_unique<velSvcController>(
            new velSvcControllerInternal(m_services->Dir(), names, nullptr));
        // The virtual host file and the hosts file lie in the temporary folder, so the site
        // manager works on them and not on the system's own.
        m_mgr = std::make_unique<velSiteManager>(m_dir / "drupal", "", "", m_dir / "vhosts.conf",
                                                 m_dir / "hosts");
        // Only plain pointers are handed over here. Whoever resets m_ctl or m_mgr has to call this
        // with null pointers first, as TearDown and the looping tests do.
        velSetCommandTargets(m_mgr.get(), m_ctl.get());
    }

    // Starts the service with the command line tool and not through m_ctl, so the window has to
    // find out by itself. A failed ASSERT leaves only this helper, not the test that called it.
    void StartOutside(const char* name)
    {
        const ChildResult r = m_services->Tool({"start", name});
        ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    }

    // Asks the service tool and not the window, so a test can compare the real state with what the
    // window believes. It works without a window too, which the closing tests need.
    bool IsRunning(const char* name)
    {
        return m_services->Tool({"status", name}).out.find("RUNNING") != std::string::npos;
    }

    // Builds and shows the window, then lets the status request of its
    // construction run to its idle event.
    void OpenFrame()
    {
        // The fixture keeps only a weak reference. The window ends through Destroy or its own
        // close, and never through a delete here.
        m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
        m_frame->Show();
        // An idle controller is not enough, because its idle event may still be waiting in the
        // queue. The animation disappears only when the window has handled that event, so both are
        // waited for.
        ASSERT_TRUE(PumpUntil([this] { return m_ctl->IsIdle() && AreaShown() != "animation"; }));
        Settle();
    }

    // The start and the stop button carry the same id, so FindWindow would reach only the first.
    // They are told apart by their order among the children: 0 is start, 1 is stop.
    wxSkinButton* SkinButton(int nth) const
    {
        int seen = 0;
        for (wxWindow* child : m_frame->GetChildren()) {
            auto* button = wxDynamicCast(child, wxSkinButton);
            // The counter moves only for a child that passes the first two tests. For nth = 1 the
            // first match compares 0 with 1 and raises the counter, and the second compares 1 with
            // 1 and is returned.
            if (button && button->GetId() == CCFrame::ID_START_STOP && seen++ == nth)
                return button;
        }
        return nullptr;
    }
    wxSkinButton* StartButton() const { return SkinButton(0); }
    wxSkinButton* StopButton() const { return SkinButton(1); }
    // Looked up by the default window name that wxWidgets gives an animation control, so the
    // lookup depends on the panel not naming it otherwise.
    wxAnimationCtrl* Animation() const
    {
        return wxDynamicCast(wxWindow::FindWindowByName("animationctrl", m_frame), wxAnimationCtrl);
    }
    wxWindow* Settings() const { return m_frame->FindWindow(CCFrame::ID_SETTINGS); }
    wxChoice* Sites() const { return wxDynamicCast(m_frame->FindWindow(CCFrame::ID_SITES_COMBO), wxChoice); }

    // What the start/stop area shows: "start", "stop", "animation", or
    // several joined with "+" (which the window must never show).
    std::string AreaShown() const
    {
        std::string shown;
        auto add = [&shown](bool on, const char* what) {
            if (on)
                shown += (shown.empty() ? "" : "+") + std::string(what);
        };
        // IsShown reports the control's own flag and not whether its parent is on the screen, so
        // the answer also holds for a window that has been built but not shown.
        add(StartButton()->IsShown(), "start");
        add(StopButton()->IsShown(), "stop");
        add(Animation()->IsShown(), "animation");
        return shown.empty() ? "nothing" : shown;
    }

    // ProcessEvent runs the handler before it returns, so the result can be checked on the next
    // line without pumping. Only the window's view changes; the real services stay as they are.
    void Post(int svcId, int status)
    {
        CCSvcInfo info;
        info.svcId = svcId;
        info.status = status;
        CCSvcInfoEvent event(info);
        m_frame->GetEventHandler()->ProcessEvent(event);
    }
    // Tells the window that the controller is busy or idle without giving m_ctl any work. The test
    // must post the idle event itself, or the window stays in its busy state.
    void PostCtl(bool idle)
    {
        CCCtlStatusEvent event(idle);
        m_frame->GetEventHandler()->ProcessEvent(event);
    }

    // A version is empty until its program has been tried. One that cannot be read becomes
    // "[N/A]", which counts as known, so waiting on this also ends for the MySQL program that does
    // not exist.
    bool VersionsKnown() const
    {
        return !m_frame->GetSvcVersion(SVC_ID_APACHE).empty() &&
               !m_frame->GetSvcVersion(SVC_ID_MYSQL).empty();
    }

    // The window's picture, as its paint handler draws it.
    wxImage Painted() const
    {
        wxBitmap bitmap(m_frame->GetClientSize());
        {
            // The inner block ends the life of the device context, which releases the bitmap
            // before its pixels are read.
            wxMemoryDC dc(bitmap);
            m_frame->Render(dc);
        }
        return bitmap.ConvertToImage();
    }

    // Moves the real pointer, so the window must be on the screen and not covered. Only pending
    // events are handled afterwards; work that the click starts in the controller may still be
    // running on return.
    void Click(wxWindow* window)
    {
        wxUIActionSimulator sim;
        // Aims at the middle of the control. The events are handled between move and click, so
        // that the button has seen the pointer arrive before it is pressed.
        sim.MouseMove(window->GetScreenPosition() +
                      wxPoint(window->GetSize().x / 2, window->GetSize().y / 2));
        Settle();
        sim.MouseClick();
        Settle();
    }

    // Returns the recorded addresses in the order of the calls. No file means that no page has
    // been opened yet, which gives an empty list and not an error.
    std::vector<std::string> OpenedUrls()
    {
        std::vector<std::string> urls;
        if (!wxFileExists(s_openedFile))
            return urls;
        std::string text = TempDir::ReadFile(s_openedFile);
        size_t start = 0;
        // Only lines closed by a newline count. If the script is caught in the middle of a write,
        // "a\nb" gives just "a", and the rest is picked up by the next call.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            urls.push_back(text.substr(start, end - start));
        return urls;
    }

    // Static, because SetUpTestSuite sets it before any fixture object exists.
    static wxString s_openedFile;
    // Members are destroyed in reverse order, so the temporary folder declared first goes last,
    // after the services, the controller and the site manager that use files in it.
    TempDir m_dir;
    std::unique_ptr<TestServices> m_services;
    std::unique_ptr<velSvcController> m_ctl;
    std::unique_ptr<velSiteManager> m_mgr;
    // Becomes null when the window object is really gone. The tests take that as the sign that
    // closing is finished, so they must not use it after a close without checking.
    wxWeakRef<CCFrame> m_frame;
    velBgMessageBoxFunc m_previousBox = nullptr;
    wxAssertHandler_t m_previousAssert = nullptr;
};

wxString MainFrame::s_openedFile;

// Makes a status code readable in a failure message. The int holds four characters with the
// highest byte first, read at shifts 24, 16, 8 and 0: 0x41424344 gives "ABCD".
std::string FourCC(int code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xff);
    return text;
}

} // namespace

// ---- the start/stop area -------------------------------------------------------

TEST_F(MainFrame, StartStopAreaFollowsServiceAndControllerEvents)
{
    MakeStack(Stack());
    OpenFrame();
    ASSERT_EQ("start", AreaShown());
    EXPECT_TRUE(Settings()->IsEnabled());

    // The two rules differ on purpose: a service event (controller idle)
    // shows the stop button for every status but "not running"; the idle
    // event shows the stop button only for "running".
    struct Case {
        int status;
        const char* afterServiceEvent;
        const char* afterIdleEvent;
    };
    // The states in between tell the two rules apart. SVC_STATUS_STARTING gives "stop" after the
    // service event because it is not "not running", and "start" after the idle event because it
    // is not "running" either.
    const Case cases[] = {
        {SVC_STATUS_NOT_RUNNING, "start", "start"}, {SVC_STATUS_RUNNING, "stop", "stop"},
        {SVC_STATUS_STARTING, "stop", "start"},     {SVC_STATUS_STOPPING, "stop", "start"},
        {SVC_STATUS_NA, "stop", "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Apache status '" + FourCC(c.status) + "'");
        // The window counts the controller as idle here, after OpenFrame in the first round and
        // after the idle event that closes each later one. Without that the service event would
        // leave the animation showing.
        Post(SVC_ID_APACHE, c.status);
        EXPECT_EQ(c.afterServiceEvent, AreaShown());

        PostCtl(false);
        EXPECT_EQ("animation", AreaShown());
        EXPECT_TRUE(Animation()->IsPlaying());
        EXPECT_FALSE(Settings()->IsEnabled());
        // The rest of the window stays usable while the controller works.
        EXPECT_TRUE(m_frame->FindWindow(CCFrame::ID_GO_TO_SITE)->IsEnabled());
        EXPECT_TRUE(Sites()->IsEnabled());

        PostCtl(true);
        EXPECT_EQ(c.afterIdleEvent, AreaShown());
        EXPECT_FALSE(Animation()->IsPlaying());
        EXPECT_TRUE(Settings()->IsEnabled());
    }
}

// Follows one full round from the click to the real processes. The gate holds Apache in its start,
// so the busy state is checked at a fixed point and not in a race with the service.
TEST_F(MainFrame, ButtonStartsAndStopsTheStackWithRealServices)
{
    Stack stack;
    // Held, so that the busy state can be looked at while it lasts.
    stack.apacheStartHeld = true;
    MakeStack(stack);
    OpenFrame();
    ASSERT_EQ("start", AreaShown());

    Click(StartButton());
    ASSERT_TRUE(PumpUntil([this] { return m_frame->GetSvcState(SVC_ID_APACHE) == SVC_STATUS_STARTING; }));
    // A service event while the controller works leaves the animation alone.
    EXPECT_EQ("animation", AreaShown());
    EXPECT_FALSE(Settings()->IsEnabled());
    // Must come after the checks of the busy state, since from here on the start can finish at any
    // moment.
    m_services->OpenGate(kApache, "start");

    ASSERT_TRUE(PumpUntil([this] { return m_ctl->IsIdle() && AreaShown() != "animation"; }));
    Settle();
    EXPECT_EQ("stop", AreaShown());
    // The window's own record and the service tool are asked separately, because the window could
    // show a state that the services do not have.
    EXPECT_EQ(SVC_STATUS_RUNNING, m_frame->GetSvcState(SVC_ID_APACHE));
    EXPECT_EQ(SVC_STATUS_RUNNING, m_frame->GetSvcState(SVC_ID_MYSQL));
    EXPECT_TRUE(IsRunning(kApache));
    EXPECT_TRUE(IsRunning(kMysql));

    Click(StopButton());
    ASSERT_TRUE(
        PumpUntil([this] { return !IsRunning(kMysql) && m_ctl->IsIdle() && AreaShown() == "start"; }));
    EXPECT_FALSE(IsRunning(kApache));
    EXPECT_EQ(SVC_STATUS_NOT_RUNNING, m_frame->GetSvcState(SVC_ID_APACHE));
    EXPECT_EQ(SVC_STATUS_NOT_RUNNING, m_frame->GetSvcState(SVC_ID_MYSQL));
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(MainFrame, ServicesRunningAtStartupShowTheStopButton)
{
    MakeStack(Stack());
    // Started before the window is built and without its controller, so no service event announces
    // them. The window can know of them only by asking.
    StartOutside(kApache);
    StartOutside(kMysql);
    OpenFrame();
    EXPECT_EQ("stop", AreaShown());
    EXPECT_EQ(SVC_STATUS_RUNNING, m_frame->GetSvcState(SVC_ID_APACHE));
    EXPECT_EQ(SVC_STATUS_RUNNING, m_frame->GetSvcState(SVC_ID_MYSQL));
}

// Guards the first impression: the window must not come up with a guessed button and correct it
// later. It therefore uses the constructor directly and not OpenFrame, which would handle events
// first.
TEST_F(MainFrame, FirstPictureShowsTheRealStatusWithoutWaiting)
{
    struct Case {
        bool apacheUp, mysqlUp;
        const char* area;
    } const cases[] = {
        {false, false, "start"},
        {true, true, "stop"},
        // Apache decides the button.
        {false, true, "start"},
        {true, false, "stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "apache " << c.apacheUp << " mysql " << c.mysqlUp);
        MakeStack(Stack());
        if (c.apacheUp)
            StartOutside(kApache);
        if (c.mysqlUp)
            StartOutside(kMysql);
        // No event has been handled yet: the constructor asked itself.
        m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
        // Nothing may pump events between the constructor and these checks, or a later event could
        // supply the state that the constructor has to find.
        EXPECT_EQ(c.area, AreaShown());
        EXPECT_EQ(c.apacheUp ? SVC_STATUS_RUNNING : SVC_STATUS_NOT_RUNNING,
                  m_frame->GetSvcState(SVC_ID_APACHE));
        EXPECT_EQ(c.mysqlUp ? SVC_STATUS_RUNNING : SVC_STATUS_NOT_RUNNING,
                  m_frame->GetSvcState(SVC_ID_MYSQL));
        EXPECT_TRUE(m_ctl->IsIdle());

        // TearDown runs only after the last case, so each round takes its own window, controller
        // and services down, in the same order.
        m_frame->Destroy();
        ASSERT_TRUE(PumpUntil([this] { return !m_frame; }, 10));
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        m_services.reset();
    }
}

// Starts from two services in different states and expects one click to bring both to the same
// end. Apache alone decides which button is offered, so with only MySQL running the click is a
// start, and with only Apache running it is a stop.
TEST_F(MainFrame, WithMixedStatesTheButtonTouchesOnlyWhatNeedsIt)
{
    struct Case {
        const char* what;
        bool apacheUp, mysqlUp;
        bool mysqlCrashes; // killed after the window is up
        const char* area;  // the button offered
    } const cases[] = {
        {"MariaDB started from outside", false, true, false, "start"},
        {"Apache started from outside", true, false, false, "stop"},
        {"MariaDB crashed while both ran", true, true, true, "stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeStack(Stack());
        if (c.apacheUp)
            StartOutside(kApache);
        if (c.mysqlUp)
            StartOutside(kMysql);
        OpenFrame();
        if (c.mysqlCrashes) {
            const int pid = m_services->MainPid(kMysql);
            // The check matters for the kill below: a pid of 0 would send the signal to the test's
            // own process group.
            ASSERT_GT(pid, 0);
            // SIGKILL cannot be caught, so the server has no chance to report its stop. The change
            // has to be noticed from outside.
            ASSERT_EQ(0, kill(pid, SIGKILL));
            // The watcher tells the window.
            ASSERT_TRUE(
                PumpUntil([this] { return m_frame->GetSvcState(SVC_ID_MYSQL) == SVC_STATUS_NOT_RUNNING; }));
            Settle();
        }
        ASSERT_EQ(c.area, AreaShown());

        // Remembered before the click, because the button shown changes while the controller works
        // and the wait below compares with the opposite one.
        const bool start = AreaShown() == "start";
        Click(start ? StartButton() : StopButton());
        ASSERT_TRUE(PumpUntil([&] {
            return m_ctl->IsIdle() && AreaShown() == (start ? "stop" : "start") &&
                   IsRunning(kApache) == start && IsRunning(kMysql) == start;
        })) << AreaShown();
        // No box means that a service already in the wanted state is not reported as an error. The
        // message after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(g_boxes.empty()) << g_boxes.front().message;
        const int wanted = start ? SVC_STATUS_RUNNING : SVC_STATUS_NOT_RUNNING;
        EXPECT_EQ(wanted, m_frame->GetSvcState(SVC_ID_APACHE));
        EXPECT_EQ(wanted, m_frame->GetSvcState(SVC_ID_MYSQL));

        m_frame->Destroy();
        ASSERT_TRUE(PumpUntil([this] { return !m_frame; }, 10));
        g_boxes.clear();
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        m_services.reset();
    }
}

// Apache ends at once when started, so the controller has to give up, report it a single time and
// return to idle. The window must not stay in its busy state after that.
TEST_F(MainFrame, FailedStartShowsTheErrorAndOffersStartAgain)
{
    Stack stack;
    stack.apacheFails = true;
    MakeStack(stack);
    OpenFrame();

    Click(StartButton());
    // The box and the idle event are waited for one after the other, because the box alone does
    // not show that the controller has finished.
    ASSERT_TRUE(PumpUntil([] { return !g_boxes.empty(); }));
    ASSERT_TRUE(PumpUntil([this] { return m_ctl->IsIdle() && AreaShown() != "animation"; }));
    ASSERT_EQ(1u, g_boxes.size());
    // A position of 0 means that the message begins with this text; what follows the first line is
    // checked separately.
    EXPECT_EQ(0u, g_boxes[0].message.find("Cannot start service 'vel-apache'. (1067)\n"))
        << g_boxes[0].message;
    // What the server said on its way down comes below the first line.
    EXPECT_NE(std::string::npos, g_boxes[0].message.find("\nfailing on purpose\n")) << g_boxes[0].message;
    EXPECT_EQ("Error", g_boxes[0].caption);
    // The style is a set of flags, so the icon is tested by its bit and other flags may be
    // present.
    EXPECT_TRUE(g_boxes[0].style & wxICON_ERROR);
    // MySQL was never started, and the window offers the start again.
    EXPECT_FALSE(IsRunning(kMysql));
    EXPECT_EQ(SVC_STATUS_NOT_RUNNING, m_frame->GetSvcState(SVC_ID_MYSQL));
    EXPECT_EQ("start", AreaShown());
}

// ---- painting ------------------------------------------------------------------

TEST_F(MainFrame, LightsShowEachServicesStatus)
{
    MakeStack(Stack());
    OpenFrame();
    // The position in this array is the light number used in the cases below.
    const wxString lights[3] = {"ind1.png", "ind2.png", "ind3.png"}; // off, changing, on
    struct Case {
        int status;
        int light;
    };
    const Case cases[] = {
        {SVC_STATUS_NOT_RUNNING, 0}, {SVC_STATUS_NA, 0},      {SVC_STATUS_STARTING, 1},
        {SVC_STATUS_STOPPING, 1},    {SVC_STATUS_RUNNING, 2},
    };
    // The lights are drawn at (290, 155) for Apache and (290, 220) for MySQL. Going 17 pixels in
    // gives (307, 172) and (307, 237), which are compared with pixel (17, 17) of the light's own
    // picture.
    const wxPoint centres[2] = {{290 + 17, 155 + 17}, {290 + 17, 220 + 17}};
    // All 25 pairs of statuses are tried, so a light that follows the other service's status is
    // noticed.
    for (const Case& apache : cases) {
        for (const Case& mysql : cases) {
            SCOPED_TRACE("Apache '" + FourCC(apache.status) + "', MySQL '" + FourCC(mysql.status) + "'");
            Post(SVC_ID_APACHE, apache.status);
            Post(SVC_ID_MYSQL, mysql.status);

            wxBitmap bitmap(m_frame->GetClientSize());
            {
                wxMemoryDC dc(bitmap);
                m_frame->Render(dc);
            }
            const wxImage painted = bitmap.ConvertToImage();
            const int expected[2] = {apache.light, mysql.light};
            for (int id = 0; id < 2; ++id) {
                const wxImage light = CCUtil::GetImage(lights[expected[id]]);
                const wxPoint p = centres[id];
                EXPECT_EQ(
                    wxColour(light.GetRed(17, 17), light.GetGreen(17, 17), light.GetBlue(17, 17)),
                    wxColour(painted.GetRed(p.x, p.y), painted.GetGreen(p.x, p.y), painted.GetBlue(p.x, p.y)))
                    << "service " << id;
            }
        }
    }
}

TEST_F(MainFrame, NamesAndVersionsComeFromTheStackDescription)
{
    MakeStack(Stack());
    OpenFrame();
    // OpenFrame does not wait for the version programs, so they need a wait of their own before
    // the numbers are compared.
    ASSERT_TRUE(PumpUntil([this] { return VersionsKnown(); }));
    EXPECT_EQ("2.4.62", m_frame->GetSvcVersion(SVC_ID_APACHE));
    // The MySQL program does not exist.
    EXPECT_EQ("[N/A]", m_frame->GetSvcVersion(SVC_ID_MYSQL));
    // The other tests use fixed pixel positions for the lights, the version line and the
    // right-hand panel. They hold only for this client size.
    EXPECT_EQ(wxSize(541, 337), m_frame->GetClientSize());
    EXPECT_TRUE(m_frame->GetNote().empty());
}

// The gate keeps the Apache version program waiting, so the window can be examined in the state
// before any Apache version is known.
TEST_F(MainFrame, VersionsAreFilledInAfterTheWindowIsShown)
{
    Stack stack;
    stack.versionGate = true;
    MakeStack(stack);
    // The constructor returns while the Apache version program still waits.
    m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
    m_frame->Show();
    Settle();
    ASSERT_TRUE(m_frame->IsShown());
    EXPECT_EQ("", m_frame->GetSvcVersion(SVC_ID_APACHE));
    // Only the strip with Apache's version line is compared, so a change elsewhere in the window
    // cannot make the test pass.
    const wxRect apacheVersion(55, 180, 150, 15);
    const wxImage before = Painted().GetSubImage(apacheVersion);

    // An empty file is enough, because the script tests only whether it exists.
    m_dir.WriteFile("gate", "");
    ASSERT_TRUE(PumpUntil([this] { return VersionsKnown(); }));
    EXPECT_EQ("2.4.62", m_frame->GetSvcVersion(SVC_ID_APACHE));
    EXPECT_EQ("[N/A]", m_frame->GetSvcVersion(SVC_ID_MYSQL));
    // The version line is painted anew with the number.
    const wxImage after = Painted().GetSubImage(apacheVersion);
    // The image data holds three bytes per pixel, one each for red, green and blue, so 150 * 15 *
    // 3 = 6750 bytes are compared. A single changed pixel is enough.
    EXPECT_NE(
        0, memcmp(before.GetData(), after.GetData(), size_t(apacheVersion.width) * apacheVersion.height * 3));
}

// The version programs wait until the window has been painted: a window
// that is built but not yet on the screen runs none of them.
TEST_F(MainFrame, VersionProgramsRunOnlyOnceTheWindowIsPainted)
{
    MakeStack(Stack());
    m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
    Settle();
    // The script creates this file as its first step, so its absence shows that the program was
    // not started, and not merely that it has not answered.
    EXPECT_FALSE(wxFileExists(m_dir / "probed"));
    EXPECT_EQ("", m_frame->GetSvcVersion(SVC_ID_APACHE));
    EXPECT_EQ("", m_frame->GetSvcVersion(SVC_ID_MYSQL));

    m_frame->Show();
    ASSERT_TRUE(PumpUntil([this] { return VersionsKnown(); }));
    EXPECT_TRUE(wxFileExists(m_dir / "probed"));
    EXPECT_EQ("2.4.62", m_frame->GetSvcVersion(SVC_ID_APACHE));
    EXPECT_EQ("[N/A]", m_frame->GetSvcVersion(SVC_ID_MYSQL));
}

// The icon is set once the window is up, for the desktop's task list.
TEST_F(MainFrame, WindowCarriesItsIconOnceShown)
{
    MakeStack(Stack());
    m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
    m_frame->Show();
    // The icon arrives after Show has returned, so it is waited for. Reading index 0 below needs a
    // bundle that is not empty.
    ASSERT_TRUE(PumpUntil([this] { return !m_frame->GetIcons().IsEmpty(); }));
    EXPECT_EQ(m_frame->GetIcons().GetIconByIndex(0).GetWidth(), 48);
}

TEST_F(MainFrame, WindowComesUpInTheMiddleOfTheScreen)
{
    MakeStack(Stack());
    m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
    const wxRect screen = wxDisplay().GetGeometry();
    const wxRect window = m_frame->GetRect();
    // Checked first, because equal gaps alone would also fit a window that sticks out by the same
    // amount on both sides.
    ASSERT_TRUE(screen.Contains(window));
    // One pixel of difference is allowed for an odd remainder: 739 spare pixels can only be split
    // into 369 and 370.
    EXPECT_NEAR(window.x - screen.x, screen.GetRight() - window.GetRight(), 1);
    EXPECT_NEAR(window.y - screen.y, screen.GetBottom() - window.GetBottom(), 1);
}

TEST_F(MainFrame, RightColumnControlsNeitherOverlapNorLeaveTheirPanel)
{
    MakeStack(Stack());
    OpenFrame();
    // The white panel of the background picture that holds the column.
    const wxRect panel(341, 102, 180, 201);
    // Looking up the shared start/stop id gives the first of the two buttons, so the column is
    // checked with the start button in it.
    const int ids[] = {CCFrame::ID_START_STOP, CCFrame::ID_GO_TO_SITE, CCFrame::ID_SITES_COMBO,
                       CCFrame::ID_MANAGE_DB, CCFrame::ID_SETTINGS};
    std::vector<wxRect> rects;
    for (int id : ids) {
        wxWindow* control = m_frame->FindWindow(id);
        ASSERT_TRUE(control) << id;
        rects.push_back(control->GetRect());
        EXPECT_TRUE(panel.Contains(rects.back())) << "control " << id;
    }
    // The inner loop starts behind the outer one, so each pair is compared once and no control
    // with itself: ten pairs for the five controls.
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].Intersects(rects[j])) << "controls " << ids[i] << " and " << ids[j];
    // The list only offers choices: no text entry, so no text caret.
    EXPECT_EQ(nullptr, dynamic_cast<wxTextEntry*>(m_frame->FindWindow(CCFrame::ID_SITES_COMBO)));
}

// ---- install check ---------------------------------------------------------------

TEST_F(MainFrame, InstallCheckReportsMissingServices)
{
    struct Case {
        const char* what;
        bool apache, mysql;
        std::vector<std::string> boxes;
    };
    // The expected boxes are listed in the order in which they must appear, Apache before MySQL,
    // because the comparison below covers order and number as well as text.
    const Case cases[] = {
        {"both installed", true, true, {}},
        {"MySQL missing", true, false, {"MySQL is not properly installed. Service name: vel-mysql"}},
        {"both missing",
         false,
         false,
         {"Apache is not properly installed. Service name: vel-apache",
          "MySQL is not properly installed. Service name: vel-mysql"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stack stack;
        stack.apacheInstalled = c.apache;
        stack.mysqlInstalled = c.mysql;
        MakeStack(stack);
        // Has to come before OpenFrame, since the check reports its boxes while the window is
        // being opened.
        g_boxes.clear();
        OpenFrame();

        std::vector<std::string> installBoxes;
        // Boxes with any other text are passed over, so this test speaks only about the install
        // check.
        for (const Box& box : g_boxes) {
            if (box.message.find("is not properly installed") == std::string::npos)
                continue;
            installBoxes.push_back(box.message);
            EXPECT_EQ("Error", box.caption);
            EXPECT_TRUE(box.style & wxICON_ERROR);
        }
        EXPECT_EQ(c.boxes, installBoxes);
        // One missing service is enough to disable both buttons, since they act on the whole
        // stack. The hidden one is checked as well, because it could be shown later.
        const bool complete = c.apache && c.mysql;
        EXPECT_EQ(complete, StartButton()->IsEnabled());
        EXPECT_EQ(complete, StopButton()->IsEnabled());
        if (complete) {
            EXPECT_TRUE(m_frame->GetNote().empty());
        } else {
            // 1060: the service does not exist.
            EXPECT_EQ("Note: Functionality is limited due to the servers are not installed or permission is "
                      "denied.[1060]",
                      m_frame->GetNote());
        }
        // Everything else stays usable.
        EXPECT_TRUE(Settings()->IsEnabled());

        m_frame->Destroy();
        ASSERT_TRUE(PumpUntil([this] { return !m_frame; }, 10));
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        m_services.reset();
    }
}

// ---- sites list ------------------------------------------------------------------

TEST_F(MainFrame, SitesListRefreshKeepsTheRightSelection)
{
    // The cases follow the order in which a selection is looked for: the current site, then the
    // host selected before, then the first entry. With no current site at all, localhost wins even
    // over a selection made before.
    MakeStack(Stack());
    OpenFrame();
    struct Case {
        const char* what;
        std::vector<std::string> sites;
        std::string current;
        std::string selectedBefore; // empty: leave the selection as it is
        std::string expected;
    };
    const Case cases[] = {
        {"current site chosen without regard to case",
         {"localhost", "alpha.test", "beta.test"},
         "BETA.test",
         "",
         "beta.test"},
        {"no current site means the default site",
         {"alpha.test", "localhost"},
         "",
         "alpha.test",
         "localhost"},
        {"an unknown current site keeps the selection",
         {"localhost", "alpha.test", "beta.test"},
         "gone.test",
         "alpha.test",
         "alpha.test"},
        {"the kept selection is matched without regard to case",
         {"localhost", "ALPHA.test"},
         "gone.test",
         "alpha.test",
         "ALPHA.test"},
        {"a selection that left the list falls back to the first site",
         {"localhost", "beta.test"},
         "gone.test",
         "alpha.test",
         "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reference to the live configuration, so the edits below take effect at the next
        // RefreshSitesCombo without writing or loading a file.
        velCfgBlockDynamicSites& block = velConfig::Inst()->GetDynamic().sites;
        // The selection before the refresh, made in the list as it was.
        block.m_sites.clear();
        for (const char* host : {"localhost", "alpha.test", "beta.test"}) {
            velSiteInfo site;
            site.host = host;
            // Wrapping the literal in std::string compares the characters; == between two const
            // char pointers would compare addresses.
            site.drupalSiteDir = host == std::string("localhost") ? "default" : host;
            block.m_sites.push_back(site);
        }
        block.current = "localhost";
        // This first refresh only brings the list to a known state, with localhost selected and
        // each host present. The one after the new sites are set is the one under test.
        m_frame->RefreshSitesCombo();
        if (!c.selectedBefore.empty())
            Sites()->SetSelection(Sites()->FindString(c.selectedBefore));

        // In the last case alpha.test is selected, but neither it nor the current "gone.test" is
        // in the new list, so the first entry, localhost, has to be chosen.
        block.m_sites.clear();
        for (const std::string& host : c.sites) {
            velSiteInfo site;
            site.host = host;
            site.drupalSiteDir = host == "localhost" ? "default" : wxString(host);
            block.m_sites.push_back(site);
        }
        block.current = c.current;
        m_frame->RefreshSitesCombo();

        EXPECT_EQ(c.expected, Sites()->GetStringSelection().utf8_string());
        // The hosts in list order, then "More...".
        ASSERT_EQ(c.sites.size() + 1, Sites()->GetCount());
        for (size_t i = 0; i < c.sites.size(); ++i)
            EXPECT_EQ(c.sites[i], Sites()->GetString(i).utf8_string());
        EXPECT_EQ("More...", Sites()->GetString(c.sites.size()));
    }
}

TEST_F(MainFrame, ChoosingASiteMakesItCurrentAndMoreKeepsIt)
{
    MakeStack(Stack());
    OpenFrame();
    wxChoice* sites = Sites();
    ASSERT_EQ("localhost", sites->GetStringSelection());

    // SetSelection sends no event in wxWidgets, so the choice event is built by hand. It is sent
    // through the list's own handler and travels up to the window as a real choice would.
    auto choose = [&](const wxString& item) {
        sites->SetSelection(sites->FindString(item));
        wxCommandEvent event(wxEVT_CHOICE, CCFrame::ID_SITES_COMBO);
        event.SetEventObject(sites);
        event.SetInt(sites->GetSelection());
        sites->GetEventHandler()->ProcessEvent(event);
    };

    choose("alpha.test");
    EXPECT_EQ("alpha.test", m_mgr->GetCurrentSite());
    // Saved at once, for the next start of the panel.
    EXPECT_NE(std::string::npos, TempDir::ReadFile(m_dir / "dynamic.ini").find("current=alpha.test"));

    choose("More...");
    EXPECT_EQ("alpha.test", sites->GetStringSelection());
    EXPECT_EQ("alpha.test", m_mgr->GetCurrentSite());

    // With no site at all "More..." is the only item; it never becomes the
    // current site.
    velConfig::Inst()->GetDynamic().sites.m_sites.clear();
    // With the sites gone from the configuration, the list holds nothing but "More...", so the
    // next choice has no host to fall back on.
    m_frame->RefreshSitesCombo();
    choose("More...");
    EXPECT_EQ("alpha.test", m_mgr->GetCurrentSite());
}

// ---- help ----------------------------------------------------------------------

TEST_F(MainFrame, HelpButtonAndF1OpenTheHelpPage)
{
    MakeStack(Stack());
    OpenFrame();
    wxWindow* help = m_frame->FindWindow(wxID_HELP);
    ASSERT_TRUE(help);
    // Pinned to the bottom right corner, 5 pixels in.
    const wxSize client = m_frame->GetClientSize();
    // The button is 20 pixels wide and high, so a client area of 541 by 337 puts its corner at
    // (516, 312).
    EXPECT_EQ(wxPoint(client.x - 20 - 5, client.y - 20 - 5), help->GetPosition());

    Click(help);
    // The browser is a separate process that writes its line some time after the click, so the
    // record is polled.
    ASSERT_TRUE(PumpUntil([this] { return OpenedUrls().size() == 1; }, 20));

    // The simulated key goes to whatever has the keyboard focus, so the window is raised and
    // focused first.
    m_frame->Raise();
    m_frame->SetFocus();
    Settle();
    wxUIActionSimulator sim;
    sim.Char(WXK_F1);
    Settle();
    ASSERT_TRUE(PumpUntil([this] { return OpenedUrls().size() == 2; }, 20));
    // Comparing the whole list shows that each way opened the page exactly once, and the same page
    // both times.
    EXPECT_EQ((std::vector<std::string>{kHelpPage, kHelpPage}), OpenedUrls());
}

// ---- closing ---------------------------------------------------------------------

TEST_F(MainFrame, CloseStopsRunningServicesFirst)
{
    MakeStack(Stack());
    StartOutside(kApache);
    StartOutside(kMysql);
    OpenFrame();
    ASSERT_EQ("stop", AreaShown());

    // The first close starts the stop and keeps the window open.
    EXPECT_FALSE(m_frame->Close());
    // ASSERT and not EXPECT, because the following lines use the window and would fail on a null
    // reference.
    ASSERT_TRUE(m_frame);
    EXPECT_FALSE(m_frame->IsBeingDeleted());
    // A second close while the stop runs is vetoed too.
    EXPECT_FALSE(m_frame->Close());
    EXPECT_FALSE(m_frame->IsBeingDeleted());

    // When the controller is idle again the window closes by itself.
    ASSERT_TRUE(PumpUntil([this] { return !m_frame; }));
    // The services must be down by the time the window is gone, so they are asked at once and
    // without another wait.
    EXPECT_FALSE(IsRunning(kApache));
    EXPECT_FALSE(IsRunning(kMysql));
    EXPECT_TRUE(g_boxes.empty());
}

// Closes the window in the middle of a start, which is the moment when the stop cannot begin yet.
// The gate fixes that moment, and the cases cover both ways into a start as well as the setting
// that makes the window leave at once.
TEST_F(MainFrame, CloseDuringAStartWaitsForItThenStopsTheStack)
{
    struct Case {
        const char* what;
        bool startupStart; // the start-up action starts the stack, else the button
        bool stopOnQuit;
    } const cases[] = {
        {"during the start-up start", true, true},
        {"during a start from the button", false, true},
        // Without stop-on-quit the window closes at once and the start goes on.
        {"stop-on-quit off", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stack stack;
        stack.startOnPanelStart = c.startupStart;
        stack.stopOnQuit = c.stopOnQuit;
        // Held until the close has come while Apache starts.
        stack.apacheStartHeld = true;
        MakeStack(stack);
        // OpenFrame cannot be used here: it waits for an idle controller, and a start that is held
        // at the gate does not let it become idle.
        m_frame = new CCFrame(m_ctl.get(), m_mgr.get());
        m_frame->Show();
        if (!c.startupStart) {
            ASSERT_EQ("start", AreaShown());
            Click(StartButton());
        }
        // Waits until the window itself knows that Apache is starting, so the close below surely
        // falls into the start and not before it.
        ASSERT_TRUE(PumpUntil([this] { return m_frame->GetSvcState(SVC_ID_APACHE) == SVC_STATUS_STARTING; }));
        ASSERT_FALSE(m_ctl->IsIdle());

        if (!c.stopOnQuit) {
            EXPECT_TRUE(m_frame->Close());
            ASSERT_TRUE(PumpUntil([this] { return !m_frame; }, 10));
            // Opened only after the window is gone, so the rest of the start runs without it. The
            // controller and the services belong to the fixture and are still there.
            m_services->OpenGate(kApache, "start");
            // The controller finishes the start it was given.
            ASSERT_TRUE(PumpUntil([this] { return m_ctl->IsIdle(); }));
            EXPECT_TRUE(IsRunning(kApache));
            EXPECT_TRUE(IsRunning(kMysql));
        } else {
            // The window stays, and so does a second close.
            EXPECT_FALSE(m_frame->Close());
            EXPECT_TRUE(m_frame->IsQuitting());
            EXPECT_FALSE(m_frame->Close());
            // Gives a close that was wrongly let through the time to delete the window before the
            // checks that follow.
            Settle();
            ASSERT_TRUE(m_frame);
            EXPECT_FALSE(m_frame->IsBeingDeleted());
            m_services->OpenGate(kApache, "start");
            // Once the start is over, the stack is stopped and the window closes.
            ASSERT_TRUE(PumpUntil([this] { return !m_frame; }));
            EXPECT_FALSE(IsRunning(kApache));
            EXPECT_FALSE(IsRunning(kMysql));
        }
        // Closing during a start is a normal course of events, so neither the interrupted wait nor
        // the stop after it may raise a message.
        EXPECT_TRUE(g_boxes.empty()) << g_boxes.front().message;

        g_boxes.clear();
        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        m_services.reset();
    }
}

// Either reason alone is enough to close without waiting: the setting is off although Apache runs,
// or the setting is on but nothing runs.
TEST_F(MainFrame, CloseWithoutAStopToWaitForClosesAtOnce)
{
    struct Case {
        const char* what;
        bool stopOnQuit;
        bool apacheUp;
    };
    const Case cases[] = {
        {"stop-on-quit off with a service running", false, true},
        {"stop-on-quit on with nothing running", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stack stack;
        stack.stopOnQuit = c.stopOnQuit;
        MakeStack(stack);
        if (c.apacheUp)
            StartOutside(kApache);
        OpenFrame();

        // Close returns true when the window does not veto it; the object itself is deleted only
        // later, hence the wait that follows.
        EXPECT_TRUE(m_frame->Close());
        ASSERT_TRUE(PumpUntil([this] { return !m_frame; }, 10));
        // Apache has to be as it was before the close: still running in the first case and still
        // down in the second.
        EXPECT_EQ(c.apacheUp, IsRunning(kApache));

        velSetCommandTargets(nullptr, nullptr);
        m_ctl.reset();
        m_mgr.reset();
        m_services.reset();
    }
}
