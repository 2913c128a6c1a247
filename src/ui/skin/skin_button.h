// wxSkinButton: a skin window that behaves as a push button. A left release
// inside the window's outline sends wxEVT_BUTTON with the button's id, so
// parents handle it like a wxButton; so do Space and Enter while it has the
// keyboard focus, which it shows with the desktop's focus mark. The label, if
// any, is drawn centred on the picture. GUI thread only.
#pragma once

#include "ui/skin/skin_window.h"

class wxSkinButton : public wxSkinWindow {
public:
    wxSkinButton() = default;
    // Every "&" of the label is removed: there are no mnemonics.
    wxSkinButton(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxBORDER_NONE, const wxString& name = wxS("wxSkinButton"));

    bool Create(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxBORDER_NONE, const wxString& name = wxS("wxSkinButton"));

    // Stores the label as given and repaints.
    void SetLabel(const wxString& label) override;

protected:
    // The label's extent plus 6 pixels each way; else the normal picture's
    // size; else 10 x 10.
    wxSize DoGetBestSize() const override;
    void DrawCustom(wxDC& dc) override;

private:
    void SendClick();
    void DrawFocusMark(wxDC& dc, const wxRect& rect);

    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnFocusChange(wxFocusEvent& event);

    wxDECLARE_DYNAMIC_CLASS(wxSkinButton);
    wxDECLARE_EVENT_TABLE();
};
