// CCUtil: the helpers that need the GUI library.
#include "ui/common_gui.h"

#include "core/common.h"
#include "core/exceptions.h"
#include "platform/processes.h"

#include <wx/accel.h>
#include <wx/log.h>
#include <wx/window.h>

#include <future>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using DecodedImages = std::vector<std::pair<wxString, wxImage>>;

// The pictures a preload decoded, kept until GetImage takes them. Both are
// touched by the GUI thread only; the decoding thread owns its images until
// its future is ready and keeps no reference afterwards.
std::future<DecodedImages>& PendingImages()
{
    static std::future<DecodedImages> pending;
    return pending;
}

std::map<wxString, wxImage>& PreloadedImages()
{
    static std::map<wxString, wxImage> images;
    return images;
}

void EnsurePngHandler()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
}

// The picture in `stream`, or an image that is not ok.
wxImage Decode(wxInputStream& stream)
{
    wxLogNull quiet; // the caller reports
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return image;
}

} // namespace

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
    std::future<DecodedImages>& pending = PendingImages();
    std::map<wxString, wxImage>& preloaded = PreloadedImages();
    if (pending.valid()) {
        for (const auto& decoded : pending.get())
            preloaded[decoded.first] = decoded.second;
    }
    const auto found = preloaded.find(name);
    if (found != preloaded.end()) {
        const wxImage image = found->second;
        preloaded.erase(found);
        return image;
    }

    std::unique_ptr<wxInputStream> stream(FindResource(name));
    if (!stream)
        CC_THROW(CCException, "CCUtil::GetImage", "Resource not found - " + name);
    EnsurePngHandler();
    const wxImage image = Decode(*stream);
    if (!image.IsOk())
        CC_THROW(CCException, "CCUtil::GetImage", "Cannot load image - " + name);
    return image;
}

void PreloadImages(const wxArrayString& names, std::function<void()> first)
{
    std::future<DecodedImages>& pending = PendingImages();
    if (pending.valid())
        return; // one preload at a time; its pictures are still to be taken
    // The handler list is shared: it is complete before the thread reads it.
    EnsurePngHandler();
    std::vector<wxString> copies(names.begin(), names.end());
    pending = std::async(std::launch::async, [copies, first] {
        velProcess::LowerThreadPriority();
        if (first)
            first();
        DecodedImages decoded;
        for (const wxString& name : copies) {
            std::unique_ptr<wxInputStream> stream(CCUtil::FindResource(name));
            if (!stream)
                continue; // GetImage reports it when the picture is wanted
            wxImage image = Decode(*stream);
            if (image.IsOk())
                decoded.emplace_back(name, image);
        }
        return decoded;
    });
}

void SetHelpAccelerator(wxWindow* window)
{
    wxAcceleratorEntry help(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
    wxAcceleratorTable accel(1, &help);
    wxASSERT_MSG(accel.IsOk(), "accel.IsOk()");
    window->SetAcceleratorTable(accel);
}

} // namespace CCUtil
