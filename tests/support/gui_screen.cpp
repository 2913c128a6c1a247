/*
 * Reads pixels back from the X server into a wxImage and can save them as a PNG. Screenshot goes
 * through ScreenImage, which fetches the wanted part of the root window in one request and
 * converts each pixel with Channel. A failed step yields an invalid image, which Screenshot turns
 * into false.
 */
#include "support/gui_screen.h"

#include "support/gui_driver.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/imagpng.h>

// Last: its macros (Status, None, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The bits of `mask` as the 0-255 value they hold in `pixel`.
unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    // With no bit set, the loop below would never find one to stop at.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    // The channel's largest value: mask 0xF800 gives shift 11 and max 31, so a field of 16 becomes
    // 16 * 255 / 31 = 131.
    const unsigned long max = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / max);
}

} // namespace

namespace gui {

wxImage ScreenImage(const wxRect& area)
{
    Settle();
    Display* display = wxGetX11Display();
    if (!display)
        return wxImage();
    const Window root = DefaultRootWindow(display);
    wxRect part = area;
    if (part.IsEmpty()) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, root, &attributes))
            return wxImage();
        part = wxRect(0, 0, attributes.width, attributes.height);
    }
    XImage* shot = XGetImage(display, root, part.x, part.y, part.width, part.height, AllPlanes, ZPixmap);
    if (!shot)
        return wxImage();
    wxImage image(part.width, part.height);
    for (int y = 0; y < part.height; ++y) {
        for (int x = 0; x < part.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.SetRGB(x, y, Channel(pixel, shot->red_mask), Channel(pixel, shot->green_mask),
                         Channel(pixel, shot->blue_mask));
        }
    }
    XDestroyImage(shot);
    return image;
}

bool Screenshot(const wxString& path, const wxRect& area)
{
    // Looked up first so that repeated calls register one handler, which wxImage then owns.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    const wxImage image = ScreenImage(area);
    return image.IsOk() && image.SaveFile(path, wxBITMAP_TYPE_PNG);
}

} // namespace gui
