// The panel's entry point. wxGetApp() lives with MyApp in app.cpp, so that
// the library (and the tests linking it) have it without this file.
#include "app/app.h"

wxIMPLEMENT_WX_THEME_SUPPORT wxIMPLEMENT_WXWIN_MAIN

    wxAppConsole*
    wxCreateApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "velora-panel");
    return new MyApp;
}

wxAppInitializer wxTheAppInitializer(reinterpret_cast<wxAppInitializerFunction>(wxCreateApp));
