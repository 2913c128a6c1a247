// wxSkinWindow: a borderless child window painted from pictures (normal,
// pressed, hover, disabled) that tracks the mouse and can take the shape of a
// picture's opaque outline.
//
// The shape is kept as a region in client coordinates: the window paints only
// inside it, and mouse presses, releases and hovering outside it are ignored,
// as if the pointer were over whatever lies beneath.
//
// GUI thread only. Pictures are held by value; windows belong to their parent.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/region.h>
#include <wx/window.h>

class wxSkinWindow : public wxWindow {
public:
    wxSkinWindow();
    wxSkinWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxBORDER_NONE,
                 const wxString& name = wxS("wxSkinWindow"));

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxBORDER_NONE,
                const wxString& name = wxS("wxSkinWindow"));

    // Store a copy; none of them repaints.
    void SetNormalImage(const wxImage& image);
    void SetPressedImage(const wxImage& image) { m_pressedImage = image; }
    void SetHoverImage(const wxImage& image) { m_hoverImage = image; }
    void SetDisabledImage(const wxImage& image) { m_disabledImage = image; }

    const wxImage& GetNormalImage() const { return m_normalImage; }
    const wxImage& GetPressedImage() const { return m_pressedImage; }
    const wxImage& GetHoverImage() const { return m_hoverImage; }
    const wxImage& GetDisabledImage() const { return m_disabledImage; }

    // Clips the window to the picture's outline, in client coordinates from
    // the top left corner. The image overload treats alpha below 128 as
    // transparent; the bitmap overload uses the mask alone (no mask: the whole
    // rectangle). An empty outline removes the shape. Returns true on success.
    bool SetShape(const wxImage& image);
    bool SetShape(const wxBitmap& bitmap);

    // The current outline; an empty region means the whole window.
    const wxRegion& GetShape() const { return m_shape; }
    // Whether a point in client coordinates belongs to the window.
    bool IsInShape(const wxPoint& pt) const;

    bool IsMouseInside() const { return m_mouseInside; }

protected:
    // Called at the end of every paint, to draw on top of the picture.
    virtual void DrawCustom(wxDC& dc) = 0;

    // The picture the next paint draws, by state; may be invalid.
    const wxImage& ChoosePicture() const;

    // Draws the pressed picture until the next ordinary repaint.
    void ShowPressed();

private:
    void Init();
    void UpdateMouseInside(bool inside);

    void OnEraseBackground(wxEraseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);

    bool m_mouseInside;
    wxImage m_normalImage;
    wxImage m_pressedImage;
    wxImage m_hoverImage;
    wxImage m_disabledImage;
    bool m_scaleToFit;

    wxRegion m_shape;   // client coordinates; empty: no shape
    bool m_showPressed; // the next paint draws the pressed picture

    wxDECLARE_ABSTRACT_CLASS(wxSkinWindow);
    wxDECLARE_EVENT_TABLE();
};
