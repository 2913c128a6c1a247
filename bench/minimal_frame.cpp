// The baseline of the cold start: the least a wxWidgets program does to put
// a window on the screen, one frame with a title, shown from OnInit.
#include <wx/app.h>
#include <wx/frame.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal frame", wxDefaultPosition, wxSize(516, 390));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
