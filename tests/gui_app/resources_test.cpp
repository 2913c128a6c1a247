// The resource table compiled into the program, and its pictures.
#include "core/common.h"
#include "core/exceptions.h"
#include "core/resources.h"
#include "ui/common_gui.h"

#include <gtest/gtest.h>

#include <wx/gifdecod.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstring>
#include <memory>

namespace {

struct ResourceCase {
    const char* name;
    int width; // 0: not a picture
    int height;
    bool alpha;
};

const ResourceCase RESOURCES[] = {
    {"bg.png", 541, 337, false},        {"btn_start1.png", 171, 82, false}, // normal
    {"btn_start2.png", 171, 82, false},                                     // pressed
    {"btn_start3.png", 171, 82, false},                                     // hover
    {"btn_start4.png", 171, 82, false},                                     // disabled
    {"btn_stop1.png", 171, 82, false},  {"btn_stop2.png", 171, 82, false},
    {"btn_stop3.png", 171, 82, false},  {"btn_stop4.png", 171, 82, false},
    {"ind1.png", 34, 34, true}, // off
    {"ind2.png", 34, 34, true}, // changing
    {"ind3.png", 34, 34, true}, // on
    {"starting.gif", 171, 82, false},   {"stopping.gif", 171, 82, false},
    {"help.png", 20, 20, true},         {"default.settings.php", 0, 0, false},
    {"cc.png", 48, 48, true}, // the window's icon
};

TEST(CommonResources, TableHoldsEveryResourceInOrder)
{
    ASSERT_EQ(velResourceCount, std::size(RESOURCES));
    for (size_t i = 0; i < velResourceCount; ++i) {
        EXPECT_EQ(wxString(velResourceTable[i].name), RESOURCES[i].name);
        EXPECT_GT(velResourceTable[i].size, 0u);
    }
}

TEST(CommonResources, PicturesHaveTheirSizes)
{
    wxImage::AddHandler(new wxPNGHandler);
    for (const ResourceCase& c : RESOURCES) {
        const wxString name = c.name;
        if (c.width == 0 || name.EndsWith(".gif"))
            continue;
        const wxImage image = CCUtil::GetImage(name);
        EXPECT_EQ(image.GetSize(), wxSize(c.width, c.height)) << c.name;
        EXPECT_EQ(image.HasAlpha(), c.alpha) << c.name;
    }
}

TEST(CommonResources, AnimationsHaveSeveralFrames)
{
    for (const char* name : {"starting.gif", "stopping.gif"}) {
        std::unique_ptr<wxInputStream> stream(CCUtil::FindResource(name));
        ASSERT_TRUE(stream) << name;
        wxGIFDecoder decoder;
        ASSERT_EQ(decoder.LoadGIF(*stream), wxGIF_OK) << name;
        EXPECT_GT(decoder.GetFrameCount(), 1u) << name;
        EXPECT_EQ(decoder.GetAnimationSize(), wxSize(171, 82)) << name;
    }
}

TEST(CommonResources, LightsDifferFromEachOther)
{
    // Off, changing and on must be told apart at a glance: compare the centres.
    const wxImage off = CCUtil::GetImage("ind1.png"), changing = CCUtil::GetImage("ind2.png"),
                  on = CCUtil::GetImage("ind3.png");
    EXPECT_LT(off.GetGreen(17, 20) - off.GetRed(17, 20), 20);  // grey
    EXPECT_GT(on.GetGreen(17, 20) - on.GetRed(17, 20), 60);    // clearly green
    EXPECT_GT(changing.GetRed(17, 20), on.GetRed(17, 20));     // paler than on
    EXPECT_EQ(CCUtil::GetImage("help.png").GetAlpha(0, 0), 0); // round: the corners are clear
}

TEST(CommonResources, SettingsTemplateIsPhp)
{
    std::unique_ptr<wxInputStream> stream(CCUtil::FindResource("default.settings.php"));
    ASSERT_TRUE(stream);
    wxString text;
    char buffer[4096];
    while (stream->Read(buffer, sizeof buffer).LastRead() > 0)
        text += wxString(buffer, wxConvISO8859_1, stream->LastRead());
    EXPECT_TRUE(text.StartsWith("<?php"));
    EXPECT_NE(text.find("$db_url = "), wxString::npos);
    EXPECT_NE(text.find("$databases = array();"), wxString::npos);
    EXPECT_NE(text.find("# $base_url = "), wxString::npos);
    // The managed section is appended at the end, so the file must not close PHP.
    EXPECT_EQ(text.find("?>"), wxString::npos);
}

TEST(CommonResources, LookupIsExactAndCaseSensitive)
{
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"bg.png", true},   {"BG.png", false}, {"Bg.PNG", false},
        {"bg.png ", false}, {"bg", false},     {"", false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<wxInputStream> stream(CCUtil::FindResource(c.name));
        EXPECT_EQ(stream != nullptr, c.found) << "'" << c.name << "'";
    }
    std::unique_ptr<wxInputStream> stream(CCUtil::FindResource("bg.png"));
    EXPECT_EQ(stream->GetSize(), static_cast<wxFileOffset>(velResourceTable[0].size));
}

TEST(CommonResources, GetImageErrors)
{
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"nothing.png", "Resource not found - nothing.png"},
        {"default.settings.php", "Cannot load image - default.settings.php"},
        {"starting.gif", "Cannot load image - starting.gif"}, // not a PNG
    };
    for (const auto& c : cases) {
        try {
            CCUtil::GetImage(c.name);
            ADD_FAILURE() << c.name;
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), c.message);
        }
    }
}

// Pictures decoded ahead on a thread of their own come out of GetImage as a
// direct decoding would, each once; what could not be decoded there fails
// in GetImage with its usual message, and names not preloaded still work.
TEST(CommonResources, PreloadedPicturesMatchDirectDecoding)
{
    wxImage::AddHandler(new wxPNGHandler);
    wxArrayString preload;
    for (const char* name : {"bg.png", "ind3.png", "help.png", "nothing.png", "default.settings.php"})
        preload.Add(name);
    CCUtil::PreloadImages(preload);

    const struct {
        const char* why;
        const char* name;
        const char* message; // empty: decoded
    } cases[] = {
        {"preloaded", "bg.png", ""},
        {"preloaded, with alpha", "help.png", ""},
        {"not preloaded", "ind1.png", ""},
        {"preloaded, taken the first time", "ind3.png", ""},
        {"taken a second time: decoded anew", "ind3.png", ""},
        {"preloaded but missing", "nothing.png", "Resource not found - nothing.png"},
        {"preloaded but no picture", "default.settings.php", "Cannot load image - default.settings.php"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        wxString message;
        wxImage image;
        try {
            image = CCUtil::GetImage(c.name);
        } catch (const CCException& e) {
            message = e.GetMessage();
        }
        EXPECT_EQ(message, c.message);
        if (!message.empty())
            continue;
        // The same bytes as a decoding of the resource here.
        std::unique_ptr<wxInputStream> stream(CCUtil::FindResource(c.name));
        ASSERT_TRUE(stream);
        const wxImage direct(*stream, wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(image.IsOk());
        ASSERT_EQ(image.GetSize(), direct.GetSize());
        const size_t pixels = size_t(direct.GetWidth()) * direct.GetHeight();
        EXPECT_EQ(0, memcmp(image.GetData(), direct.GetData(), pixels * 3));
        ASSERT_EQ(image.HasAlpha(), direct.HasAlpha());
        if (direct.HasAlpha()) {
            EXPECT_EQ(0, memcmp(image.GetAlpha(), direct.GetAlpha(), pixels));
        }
        // The caller's picture is its own: changing it leaves the next one alone.
        image.SetRGB(0, 0, 1, 2, 3);
        const wxImage again = CCUtil::GetImage(c.name);
        EXPECT_EQ(again.GetRed(0, 0), direct.GetRed(0, 0));
    }
}

} // namespace
