// velSettingsHelpButton: the small round help button that keeps itself in a
// corner of its parent, `margin` pixels from the edges, following every
// resize of the parent. `align` combines wxALIGN_RIGHT and wxALIGN_BOTTOM; a
// missing flag means left or top. Only the opaque part of the picture (alpha
// 128 and above) reacts to the mouse. GUI thread only.
#pragma once

#include "ui/skin/skin_button.h"

class velSettingsHelpButton : public wxSkinButton {
public:
    velSettingsHelpButton(wxWindow* parent, wxWindowID id, const wxImage& image, int margin, int align);
    ~velSettingsHelpButton() override;

    // Moves the button to its corner of the parent's client area.
    void Reposition();

    int GetMargin() const { return m_margin; }
    int GetAlign() const { return m_align; }

private:
    void OnParentSize(wxSizeEvent& event);

    int m_margin;
    int m_align;
};
