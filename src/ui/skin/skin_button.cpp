#include "ui/skin/skin_button.h"

#include <wx/dc.h>
#include <wx/pen.h>
#include <wx/renderer.h>

namespace {

// The focus mark's distance from the edges: inside the pictures' margins.
constexpr int FOCUS_INSET = 3;

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(wxSkinButton, wxSkinWindow);

wxBEGIN_EVENT_TABLE(wxSkinButton, wxSkinWindow)
    EVT_LEFT_DOWN(wxSkinButton::OnLeftDown)
    EVT_LEFT_UP(wxSkinButton::OnLeftUp)
    EVT_KEY_DOWN(wxSkinButton::OnKeyDown)
    EVT_SET_FOCUS(wxSkinButton::OnFocusChange)
    EVT_KILL_FOCUS(wxSkinButton::OnFocusChange)
wxEND_EVENT_TABLE()

wxSkinButton::wxSkinButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
{
    Create(parent, id, label, pos, size, style, name);
}

bool wxSkinButton::Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                          const wxSize& size, long style, const wxString& name)
{
    if (!wxSkinWindow::Create(parent, id, pos, size, style, name))
        return false;
    wxString plain = label;
    plain.Replace(wxS("&"), wxEmptyString);
    wxWindow::SetLabel(plain);
    return true;
}

void wxSkinButton::SetLabel(const wxString& label)
{
    wxWindow::SetLabel(label);
    InvalidateBestSize();
    Refresh(true);
}

wxSize wxSkinButton::DoGetBestSize() const
{
    const wxString label = GetLabel();
    if (!label.empty()) {
        int width = 0;
        int height = 0;
        GetTextExtent(label, &width, &height);
        return wxSize(width + 6, height + 6);
    }
    if (GetNormalImage().IsOk())
        return GetNormalImage().GetSize();
    return wxSize(10, 10);
}

void wxSkinButton::DrawCustom(wxDC& dc)
{
    const wxSize size = GetSize();
    const wxString label = GetLabel();
    if (!label.empty()) {
        dc.SetFont(GetFont());
        wxCoord textWidth = 0;
        wxCoord textHeight = 0;
        dc.GetTextExtent(label, &textWidth, &textHeight);
        dc.SetTextForeground(IsEnabled() ? GetForegroundColour() : wxGREY_PEN->GetColour());
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.DrawText(label, (size.x - textWidth) / 2, (size.y - textHeight) / 2);
    }
    if (HasFocus())
        DrawFocusMark(dc, wxRect(size).Deflate(FOCUS_INSET));
}

void wxSkinButton::DrawFocusMark(wxDC& dc, const wxRect& rect)
{
    if (GetShape().IsEmpty()) {
        wxRendererNative::Get().DrawFocusRect(this, dc, rect);
        return;
    }
    // A shaped (round) button would cut the desktop's rectangle to a few
    // dots on its own dark picture: a light dotted ring inside the rim.
    dc.SetPen(wxPen(*wxWHITE, 1, wxPENSTYLE_DOT));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawEllipse(rect);
}

void wxSkinButton::SendClick()
{
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    GetEventHandler()->ProcessEvent(click);
}

void wxSkinButton::OnLeftDown(wxMouseEvent& event)
{
    // Not skipped, so a click does not take the keyboard focus.
    if (IsEnabled() && IsInShape(event.GetPosition()))
        ShowPressed();
}

void wxSkinButton::OnLeftUp(wxMouseEvent& event)
{
    if (!IsEnabled())
        return;
    Refresh(true); // replaces the pressed picture
    if (HasCapture())
        ReleaseMouse();
    // The toolkit delivers the release to the window that got the press, even
    // when the pointer has left it: only a release inside makes a click.
    if (!IsInShape(event.GetPosition()))
        return;
    SendClick();
}

void wxSkinButton::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_SPACE:
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        if (IsEnabled() && !event.HasAnyModifiers()) {
            SendClick();
            return;
        }
        break;
    default:
        break;
    }
    event.Skip(); // Tab and the rest keep their usual meaning
}

void wxSkinButton::OnFocusChange(wxFocusEvent& event)
{
    Refresh(false); // the focus mark comes or goes
    event.Skip();
}
