// The administrator's password prompt for the hosts file never freezes the
// windows: what waits for it (the helper behind pkexec) runs on a thread of
// its own while the "Please wait" window shows, modal over the window the
// user works in, and the GUI goes on handling its events. The work here holds until the GUI lets it go, so a
// blocked GUI thread would show as a work that never ends.
#include "bg/bg_worker.h"
#include "ui/site_notice_box.h"

#include "support/gui_driver.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <atomic>
#include <thread>

TEST(HostsWait, TheHelperRunsOffTheGuiThreadBehindTheWaitWindow)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "panel");
    frame->Show();
    gui::Settle();
    const wxString message = "Waiting for the administrator's password...";

    std::atomic<bool> released{false};
    bool waitShown = false;
    bool overFrame = false;
    wxTimer guiTicks;
    guiTicks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        velBgWorkWaitDlg* wait = gui::ModalDialog<velBgWorkWaitDlg>();
        if (!wait || released)
            return;
        waitShown = wait->IsShown() && wait->GetText()->GetLabel() == message;
        overFrame = wait->GetParent() == frame;
        released = true;
    });
    guiTicks.Start(20);

    std::thread::id workThread;
    CCSiteNoticeBox box;
    box.RunWhileWaiting(message, [&] {
        workThread = std::this_thread::get_id();
        wxStopWatch watch;
        while (!released && watch.Time() < 30000)
            wxMilliSleep(10);
    });
    guiTicks.Stop();

    EXPECT_TRUE(released) << "the GUI never ran while the work waited";
    EXPECT_NE(std::this_thread::get_id(), workThread);
    EXPECT_TRUE(waitShown) << "no wait window with the message";
    EXPECT_TRUE(overFrame) << "the wait window is not modal over the window the user works in";
    EXPECT_EQ(nullptr, gui::ModalDialog<velBgWorkWaitDlg>()) << "the wait window is gone";
    frame->Destroy();
    gui::Settle();
}
