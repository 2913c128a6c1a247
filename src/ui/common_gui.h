// CCUtil, the part that needs the GUI library: text wrapped to a control's
// width and the embedded pictures. GUI thread only.
#pragma once

#include <wx/image.h>
#include <wx/string.h>

class wxWindow;

namespace CCUtil {

// Breaks `text` so that no line is wider than `width` pixels in the control's
// font (-1: the control's client width). Text that fits is returned unchanged.
wxString WrapText(const wxString& text, wxWindow* control, int width = -1);

// The named resource decoded as PNG. Throws "Resource not found - <name>" or
// "Cannot load image - <name>".
wxImage GetImage(const wxString& name);

} // namespace CCUtil
