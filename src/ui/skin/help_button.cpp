#include "ui/skin/help_button.h"

#include <wx/cursor.h>

velSettingsHelpButton::velSettingsHelpButton(wxWindow* parent, wxWindowID id, const wxImage& image,
                                             int margin, int align)
    : wxSkinButton(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                   wxS("wxSkinButton")),
      m_margin(margin), m_align(align)
{
    SetNormalImage(image);
    // The hand comes with the pointer: loading the cursor theme would hold
    // back the first picture of the window.
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        if (!GetCursor().IsOk())
            SetCursor(wxCursor(wxCURSOR_HAND));
        event.Skip();
    });
    parent->Bind(wxEVT_SIZE, &velSettingsHelpButton::OnParentSize, this);
    Reposition();
    SetShape(image);
}

velSettingsHelpButton::~velSettingsHelpButton()
{
    // The handler is bound on the parent, which may outlive this button.
    if (GetParent())
        GetParent()->Unbind(wxEVT_SIZE, &velSettingsHelpButton::OnParentSize, this);
}

void velSettingsHelpButton::Reposition()
{
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    const wxSize client = parent->GetClientSize();
    const wxSize picture = GetNormalImage().IsOk() ? GetNormalImage().GetSize() : wxSize(0, 0);
    const int x = (m_align & wxALIGN_RIGHT) ? client.x - picture.x - m_margin : m_margin;
    const int y = (m_align & wxALIGN_BOTTOM) ? client.y - picture.y - m_margin : m_margin;
    SetSize(x, y, wxDefaultCoord, wxDefaultCoord, wxSIZE_AUTO);
}

void velSettingsHelpButton::OnParentSize(wxSizeEvent& event)
{
    Reposition();
    event.Skip(); // the parent's own layout still runs
}
