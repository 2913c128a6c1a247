// CCUtil, the part that needs the GUI library: text wrapped to a control's
// width and the embedded pictures. GUI thread only.
#pragma once

#include <wx/arrstr.h>
#include <wx/image.h>
#include <wx/string.h>

#include <functional>

class wxWindow;

namespace CCUtil {

// Breaks `text` so that no line is wider than `width` pixels in the control's
// font (-1: the control's client width). Text that fits is returned unchanged.
wxString WrapText(const wxString& text, wxWindow* control, int width = -1);

// The named resource decoded as PNG. Throws "Resource not found - <name>" or
// "Cannot load image - <name>".
wxImage GetImage(const wxString& name);

// Begins decoding the named pictures on a thread of its own and returns at
// once, so that start-up goes on meanwhile (the thread lets the GUI thread go
// first). `first`, when given, runs on that thread before the decoding: other
// preparation for the same window, which then needs no thread of its own.
// GetImage hands out each of them once, waiting for the thread if it has not
// finished; a picture that could not be decoded there is decoded (and
// reported) by GetImage as usual.
void PreloadImages(const wxArrayString& names, std::function<void()> first = {});

// F1 sends wxID_HELP to `window`, as its help button does.
void SetHelpAccelerator(wxWindow* window);

} // namespace CCUtil
