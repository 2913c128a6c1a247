#include "ui/skin/skin_window.h"

#include <wx/dcbuffer.h>
#include <wx/log.h>

wxIMPLEMENT_ABSTRACT_CLASS(wxSkinWindow, wxWindow);

wxBEGIN_EVENT_TABLE(wxSkinWindow, wxWindow)
    EVT_ERASE_BACKGROUND(wxSkinWindow::OnEraseBackground)
    EVT_PAINT(wxSkinWindow::OnPaint)
    EVT_SIZE(wxSkinWindow::OnSize)
    EVT_ENTER_WINDOW(wxSkinWindow::OnEnterWindow)
    EVT_LEAVE_WINDOW(wxSkinWindow::OnLeaveWindow)
    EVT_MOTION(wxSkinWindow::OnMotion)
wxEND_EVENT_TABLE()

wxSkinWindow::wxSkinWindow()
{
    Init();
}

wxSkinWindow::wxSkinWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                           long style, const wxString& name)
{
    Init();
    Create(parent, id, pos, size, style, name);
}

void wxSkinWindow::Init()
{
    m_mouseInside = false;
    m_scaleToFit = true;
    m_showPressed = false;
}

bool wxSkinWindow::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                          const wxString& name)
{
    // Painted wholly in OnPaint; what the picture leaves transparent shows
    // the parent through.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    return wxWindow::Create(parent, id, pos, size, style, name);
}

void wxSkinWindow::SetNormalImage(const wxImage& image)
{
    m_normalImage = image;
    InvalidateBestSize(); // the picture may be what the best size is made of
}

bool wxSkinWindow::SetShape(const wxImage& image)
{
    if (!image.IsOk())
        return false;
    wxImage copy = image;
    if (copy.HasAlpha())
        copy.ConvertAlphaToMask(128);
    return SetShape(wxBitmap(copy));
}

bool wxSkinWindow::SetShape(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
        return false;
    wxRegion region(bitmap);
    if (region.IsEmpty())
        m_shape.Clear();
    else
        m_shape = region;
    Refresh();
    return true;
}

bool wxSkinWindow::IsInShape(const wxPoint& pt) const
{
    const wxSize size = GetClientSize();
    if (pt.x < 0 || pt.y < 0 || pt.x >= size.x || pt.y >= size.y)
        return false;
    return m_shape.IsEmpty() || m_shape.Contains(pt) == wxInRegion;
}

const wxImage& wxSkinWindow::ChoosePicture() const
{
    static const wxImage none;
    if (!IsEnabled() && m_disabledImage.IsOk())
        return m_disabledImage;
    if (m_mouseInside && m_hoverImage.IsOk())
        return m_hoverImage;
    if (m_normalImage.IsOk())
        return m_normalImage;
    return none;
}

void wxSkinWindow::ShowPressed()
{
    if (!m_pressedImage.IsOk())
        return;
    m_showPressed = true;
    Refresh(false);
    Update();
}

void wxSkinWindow::OnEraseBackground(wxEraseEvent&)
{
    // Consumed: the paint covers the window, and erasing would flicker.
}

void wxSkinWindow::OnPaint(wxPaintEvent&)
{
    // The toolkit double-buffers natively here; a bitmap buffer of our own
    // would paint the transparent parts of the picture black.
    wxAutoBufferedPaintDC dc(this);
    if (!m_shape.IsEmpty())
        dc.SetDeviceClippingRegion(m_shape);

    const wxImage* picture = &ChoosePicture();
    bool useMask = true;
    if (m_showPressed && IsEnabled() && m_pressedImage.IsOk()) {
        picture = &m_pressedImage;
        useMask = false;
    }
    m_showPressed = false;

    if (picture->IsOk()) {
        const wxSize size = GetClientSize();
        if (!m_scaleToFit)
            dc.DrawBitmap(wxBitmap(*picture), 0, 0, useMask);
        else if (size.x > 0 && size.y > 0)
            dc.DrawBitmap(wxBitmap(picture->Scale(size.x, size.y)), 0, 0, useMask);
    }
    DrawCustom(dc);
}

void wxSkinWindow::OnSize(wxSizeEvent&)
{
    // The outline follows the normal picture stretched to the window. The
    // image overload keeps an alpha-only outline (the help picture) round.
    const wxSize size = GetClientSize();
    if (m_normalImage.IsOk() && size.x >= 1 && size.y >= 1)
        SetShape(m_normalImage.Scale(size.x, size.y));
}

void wxSkinWindow::UpdateMouseInside(bool inside)
{
    if (inside == m_mouseInside)
        return;
    m_mouseInside = inside;
    if (!inside || m_hoverImage.IsOk())
        Refresh();
}

void wxSkinWindow::OnEnterWindow(wxMouseEvent& event)
{
    UpdateMouseInside(IsInShape(event.GetPosition()));
}

void wxSkinWindow::OnLeaveWindow(wxMouseEvent&)
{
    m_mouseInside = false;
    if (HasCapture())
        ReleaseMouse();
    Refresh();
}

void wxSkinWindow::OnMotion(wxMouseEvent& event)
{
    // Crossing the outline inside the rectangle counts as entering or leaving.
    UpdateMouseInside(IsInShape(event.GetPosition()));
    event.Skip();
}
