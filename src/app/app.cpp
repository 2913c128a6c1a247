#include "app/app.h"

bool MyApp::OnInit()
{
    return false;
}

int MyApp::OnExit()
{
    return wxApp::OnExit();
}
