// CCUtil: the resource table compiled into the program and its pictures.
#include "app/common.h"
#include "app/exceptions.h"
#include "app/resources.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <memory>

namespace CCUtil {

// Returns a new stream that the caller must delete, or null when no entry has exactly this name
// (case counts). The stream reads the table's bytes in place, without copying them.
wxInputStream* FindResource(const wxString& name)
{
    for (size_t i = 0; i < velResourceCount; ++i) {
        const velResourceEntry& entry = velResourceTable[i];
        if (name == entry.name)
            return new wxMemoryInputStream(entry.bytes, entry.size);
    }
    return nullptr;
}

wxImage GetImage(const wxString& name)
{
    std::unique_ptr<wxInputStream> stream(FindResource(name));
    if (!stream)
        CC_THROW(CCException, "CCUtil::GetImage", "Resource not found - " + name);
    // wxImage takes ownership of the handler. The check keeps later calls from registering a
    // second one.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    {
        wxLogNull quiet; // the exception below is the report
        image.LoadFile(*stream, wxBITMAP_TYPE_PNG);
    }
    // Tested outside the block so that logging is on again when the exception is raised.
    if (!image.IsOk())
        CC_THROW(CCException, "CCUtil::GetImage", "Cannot load image - " + name);
    return image;
}

} // namespace CCUtil
