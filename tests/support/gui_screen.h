// What the X screen shows, read back from the server: what a person would
// see, whatever the toolkit believes it drew. (wxScreenDC does not see
// repaints made after its first use under GTK 3, and running ImageMagick's
// import from a window test means waiting on a child of the test program.)
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

namespace gui {

// The part `area` of the screen (screen coordinates; empty: all of it); an
// invalid image when the server cannot give it.
wxImage ScreenImage(const wxRect& area = wxRect());

// The screen, or the part `area` covers, written as a PNG. Answers whether
// the file was written.
bool Screenshot(const wxString& path, const wxRect& area = wxRect());

} // namespace gui
