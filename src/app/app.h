// MyApp: brings the panel up in a fixed order (OnInit) and takes it down
// again (OnExit). Owns the long-lived objects; everything runs on the GUI
// thread's event loop in between.
#pragma once

#include "app/autoptr.h"

#include <wx/app.h>
#include <wx/snglinst.h>

class MyApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // "ORVX-" and the MD5 digest of the executable's path: names the
    // single-instance guard and the IPC service.
    static wxString MakeInstanceName(const wxString& exePath);
    // zodevizo.log in installDir, or log.txt beside the executable.
    static wxString ChooseLogPath(const wxString& installDir);

private:
    bool Startup();

    velAutoPtr<wxSingleInstanceChecker> m_instanceChecker;
};

wxDECLARE_APP(MyApp);
