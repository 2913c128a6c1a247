// MyApp: brings the panel up in a fixed order and takes it down again.
#pragma once

#include "app/autoptr.h"

#include <wx/app.h>
#include <wx/snglinst.h>

class MyApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    velAutoPtr<wxSingleInstanceChecker> m_instanceChecker;
};

wxDECLARE_APP(MyApp);
