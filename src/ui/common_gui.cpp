// CCUtil: the helpers that need the GUI library.
#include "ui/common_gui.h"

#include "core/common.h"
#include "core/exceptions.h"

#include <wx/log.h>
#include <wx/window.h>

#include <memory>

namespace CCUtil {

wxString WrapText(const wxString& text, wxWindow* control, int width)
{
    wxCHECK_MSG(control, text, "control != 0");
    if (width == -1)
        width = control->GetClientSize().GetWidth();
    const auto measure = [control](const wxString& s) { return control->GetTextExtent(s).GetWidth(); };
    if (measure(text) <= width)
        return text;

    wxString result, line;
    const auto breakIfWide = [&] {
        // A single character wider than the limit stays on its own line.
        if (line.length() > 1 && measure(line) > width) {
            const wxUniChar last = line.Last();
            line.RemoveLast();
            result << line << "\n";
            line = last;
        }
    };
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        breakIfWide();
        line << *it;
    }
    // The last character may have pushed the last line over the limit too.
    breakIfWide();
    return result + line;
}

wxImage GetImage(const wxString& name)
{
    std::unique_ptr<wxInputStream> stream(FindResource(name));
    if (!stream)
        CC_THROW(CCException, "CCUtil::GetImage", "Resource not found - " + name);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    {
        wxLogNull quiet; // the exception below is the report
        image.LoadFile(*stream, wxBITMAP_TYPE_PNG);
    }
    if (!image.IsOk())
        CC_THROW(CCException, "CCUtil::GetImage", "Cannot load image - " + name);
    return image;
}

} // namespace CCUtil
