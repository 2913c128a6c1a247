// WrapText measures in a real control's font, so it runs with a display.
#include "core/common.h"
#include "ui/common_gui.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

namespace {

class WrapText : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "wrap");
        // On a panel, so the frame does not stretch the label to its own size.
        wxPanel* panel = new wxPanel(frame);
        label = new wxStaticText(panel, wxID_ANY, "", wxPoint(0, 0), wxSize(120, 40));
        frame->Show();
    }
    void TearDown() override { frame->Destroy(); }

    int Width(const wxString& text) const { return label->GetTextExtent(text).GetWidth(); }

    wxFrame* frame = nullptr;
    wxStaticText* label = nullptr;
};

TEST_F(WrapText, BreaksOnlyWhatIsTooWide)
{
    const wxString longWord = "averyveryverylonghostnamewithoutanyblanks.localhost";
    const wxString sentence = "The folder /var/www/velora/sites/example.localhost already exists";
    const struct {
        wxString text;
        int width;
    } cases[] = {
        {"short", 200},
        {longWord, 80},
        {sentence, 100},
        {longWord, 1}, // narrower than any character: one character per line
    };
    for (const auto& c : cases) {
        const wxString wrapped = CCUtil::WrapText(c.text, label, c.width);
        if (Width(c.text) <= c.width) {
            EXPECT_EQ(wrapped, c.text);
            continue;
        }
        wxString joined;
        const wxArrayString lines = wxStringTokenize(wrapped, "\n", wxTOKEN_RET_EMPTY_ALL);
        EXPECT_GT(lines.size(), 1u) << c.text;
        for (const wxString& line : lines) {
            EXPECT_FALSE(line.empty()) << c.text;
            if (line.length() > 1) {
                EXPECT_LE(Width(line), c.width) << "'" << line << "' of " << c.text;
            }
            joined += line;
        }
        EXPECT_EQ(joined, c.text); // nothing lost, nothing added but the breaks
    }
}

TEST_F(WrapText, DefaultWidthIsTheControlsClientWidth)
{
    const wxString text = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
    const int width = label->GetClientSize().GetWidth();
    ASSERT_GT(Width(text), width);
    EXPECT_EQ(CCUtil::WrapText(text, label), CCUtil::WrapText(text, label, width));
}

} // namespace
