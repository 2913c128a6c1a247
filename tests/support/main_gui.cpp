// Test entry point for suites that open real windows. Run under Xvfb with the
// X11 backend: wxUIActionSimulator does not work on Wayland.
#include <cstdlib>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        // Errors a test provokes go to standard error: the default GUI target
        // would collect them into a modal box at exit that nobody closes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    setenv("GDK_BACKEND", "x11", 1);
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
