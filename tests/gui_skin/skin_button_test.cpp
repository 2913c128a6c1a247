// The skinned button and the corner help button as real windows under Xvfb:
// clicks through the X test extension, pictures read back from the screen.
// The pictures are made here, so the suite does not depend on the panel's own.
#include "ui/skin/help_button.h"
#include "ui/skin/skin_button.h"

#include "support/gui_driver.h"
#include "support/gui_screen.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <string>
#include <vector>

namespace {

using gui::Settle;

// Each state has its own flat colour and the parent's yellow matches none of them, so one pixel
// read from the screen tells which picture was painted, or that the parent shows through.
const wxColour NORMAL(220, 0, 0);
const wxColour PRESSED(0, 200, 0);
const wxColour HOVER(0, 0, 230);
const wxColour DISABLED(128, 128, 128);
const wxColour PARENT_BG(255, 255, 0);
const wxColour HELP(0, 120, 200);

const int BUTTON_ID = 5999;

wxImage Solid(const wxSize& size, const wxColour& colour)
{
    wxImage image(size);
    image.SetRGB(wxRect(size), colour.Red(), colour.Green(), colour.Blue());
    return image;
}

// A disc on a transparent square, like the help picture.
wxImage Disc(int side, const wxColour& colour)
{
    // Solid leaves the image without an alpha channel. SetAlpha() has to create one before single
    // alpha values can be written in the loop.
    wxImage image = Solid(wxSize(side, side), colour);
    image.SetAlpha();
    const double r = side / 2.0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Distances are taken from pixel centres, hence the 0.5. With side 20 the radius is
            // 10: pixel (10, 1) gives 0.25 + 72.25 = 72.5, within 100, so it is opaque; pixel (1,
            // 1) gives 72.25 + 72.25 = 144.5, so it is transparent.
            const double dx = x + 0.5 - r;
            const double dy = y + 0.5 - r;
            image.SetAlpha(x, y, dx * dx + dy * dy <= r * r ? 255 : 0);
        }
    }
    return image;
}

// Takes a rectangle in the window's client coordinates and reads it from the screen. Update()
// comes first so that a repaint still pending is carried out before the pixels are fetched.
wxImage ScreenImage(wxWindow* window, const wxRect& client)
{
    window->Update();
    return gui::ScreenImage(wxRect(window->ClientToScreen(client.GetPosition()), client.GetSize()));
}

// Reads a one-pixel rectangle. If the screen could not be read, the colour returned is a default
// one that is not valid.
wxColour ScreenPixel(wxWindow* window, const wxPoint& client)
{
    const wxImage image = ScreenImage(window, wxRect(client, wxSize(1, 1)));
    wxColour colour;
    if (image.IsOk())
        colour.Set(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0));
    return colour;
}

// Colours are compared as text so that a failed expectation prints something readable: NORMAL, for
// example, becomes #DC0000.
std::string Describe(const wxColour& colour)
{
    return colour.GetAsString(wxC2S_HTML_SYNTAX).ToStdString();
}

// An assertion would otherwise open a modal box and stall the suite.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
}

// Every test gets a fresh frame with one panel. The tests create their buttons as children of that
// panel, so a button left behind by a failed ASSERT goes when TearDown destroys the frame.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the first window exists, so assertions raised while the frame is built
        // are recorded too. The previous handler is kept for TearDown to restore.
        m_oldAssert = wxSetAssertHandler(FailOnAssert);
        m_frame = new wxFrame(nullptr, wxID_ANY, "skin", wxPoint(40, 40), wxSize(400, 300));
        m_panel = new wxPanel(m_frame);
        m_panel->SetBackgroundColour(PARENT_BG);
        // Button events are command events and travel up to the parent, so this one handler hears
        // the clicks of any button placed on the panel.
        m_panel->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
            m_clickIds.push_back(event.GetId());
            m_clickSources.push_back(event.GetEventObject());
        });
        m_frame->Show();
        Settle();
    }

    void TearDown() override
    {
        // The pointer is parked in the screen's corner, away from the frame's requested position
        // at (40, 40), so the next test's windows do not appear under it and start in the hover
        // state.
        wxUIActionSimulator sim;
        sim.MouseMove(0, 0);
        // Destroying a top-level window is deferred until events are processed. The Settle that
        // follows lets this happen while FailOnAssert is still installed, so the old handler must
        // be put back last.
        m_frame->Destroy();
        Settle();
        wxSetAssertHandler(m_oldAssert);
    }

    // Makes a 60 by 30 button at (20, 20) with an empty label, so that its best size is that of
    // the picture. The size is set only after the pictures, because the constructor has none to
    // measure yet.
    wxSkinButton* MakeButton(bool withDisabledPicture = true)
    {
        auto* button = new wxSkinButton(m_panel, BUTTON_ID, wxEmptyString, wxPoint(20, 20), wxDefaultSize,
                                        wxBORDER_NONE, "wxSkinButton");
        const wxSize size(60, 30);
        button->SetNormalImage(Solid(size, NORMAL));
        button->SetPressedImage(Solid(size, PRESSED));
        button->SetHoverImage(Solid(size, HOVER));
        if (withDisabledPicture)
            button->SetDisabledImage(Solid(size, DISABLED));
        button->SetSize(button->GetBestSize());
        Settle();
        return button;
    }

    // The simulator works in screen coordinates. The point may lie outside the window, which is
    // how a test drags the pointer off a button.
    void MouseTo(wxWindow* window, const wxPoint& client)
    {
        m_sim.MouseMove(window->ClientToScreen(client));
        Settle();
    }

    wxAssertHandler_t m_oldAssert = nullptr;
    wxFrame* m_frame = nullptr;
    wxPanel* m_panel = nullptr;
    wxUIActionSimulator m_sim;
    // Filled together with m_clickSources, one entry each per click. Equal indexes describe the
    // same click only if both vectors are cleared together; tests that look at the ids alone clear
    // just this one.
    std::vector<int> m_clickIds;
    std::vector<wxObject*> m_clickSources;
};

struct ClickCase {
    const char* title;
    wxPoint down; // button client coordinates
    wxPoint up;
    bool enabled;
    int clicks;
};

TEST_F(SkinTest, ClickOnlyWhenReleasedInsideAnEnabledButton)
{
    // The button is 60 by 30, so its last column is x = 59 and x = 60 is the first one outside.
    // All release points are relative to the button, even those beyond it.
    const ClickCase cases[] = {
        {"pressed and released inside", {30, 15}, {30, 15}, true, 1},
        {"released on the far corner, still inside", {1, 1}, {58, 28}, true, 1},
        // The press holds the pointer for the button, which sees the release
        // outside its rectangle and stays silent.
        {"released outside", {30, 15}, {150, 120}, true, 0},
        {"released just past the right edge", {30, 15}, {60, 15}, true, 0},
        {"disabled", {30, 15}, {30, 15}, false, 0},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.title);
        m_clickIds.clear();
        m_clickSources.clear();
        wxSkinButton* button = MakeButton();
        button->Enable(c.enabled);
        Settle();

        MouseTo(button, c.down);
        m_sim.MouseDown();
        Settle();
        MouseTo(button, c.up);
        m_sim.MouseUp();
        Settle();

        // The count is checked before the entries. With no click expected the loop below has
        // nothing to compare.
        ASSERT_EQ(m_clickIds.size(), static_cast<size_t>(c.clicks));
        for (size_t i = 0; i < m_clickIds.size(); ++i) {
            EXPECT_EQ(m_clickIds[i], BUTTON_ID);
            EXPECT_EQ(m_clickSources[i], button);
        }
        // The next round puts its button in the same place, so the pointer has to leave first or
        // that button would start out under the mouse.
        MouseTo(m_panel, wxPoint(300, 250));
        button->Destroy();
        Settle();
    }
}

struct PictureCase {
    const char* title;
    bool enabled;
    bool disabledPicture;
    bool hover;
    wxColour shown;
};

TEST_F(SkinTest, PaintsThePictureOfItsState)
{
    const PictureCase cases[] = {
        {"normal", true, true, false, NORMAL},
        {"hover", true, true, true, HOVER},
        {"disabled", false, true, false, DISABLED},
        // Without its own picture a disabled button looks normal.
        {"disabled without a disabled picture", false, false, false, NORMAL},
        // Disabled wins over hover.
        {"disabled under the mouse", false, true, true, DISABLED},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.title);
        wxSkinButton* button = MakeButton(c.disabledPicture);
        button->Enable(c.enabled);
        // The cast gives both branches a common pointer type, since a button and a panel pointer
        // do not convert to each other. Each point belongs to the window chosen with it: the
        // button's centre, or a spot on the panel clear of the button.
        MouseTo(c.hover ? static_cast<wxWindow*>(button) : m_panel,
                c.hover ? wxPoint(30, 15) : wxPoint(300, 250));
        // A moved mouse reaches a disabled window only through its parent.
        EXPECT_EQ(button->IsMouseInside(), c.hover && c.enabled);
        EXPECT_EQ(Describe(ScreenPixel(button, wxPoint(30, 15))), Describe(c.shown));
        MouseTo(m_panel, wxPoint(300, 250));
        button->Destroy();
        Settle();
    }
}

// The pointer stays over the button throughout, so the pressed picture has to win over the hover
// picture while the mouse button is down, and hover has to return on release.
TEST_F(SkinTest, PressedPictureShowsUntilRelease)
{
    wxSkinButton* button = MakeButton();
    MouseTo(button, wxPoint(30, 15));
    m_sim.MouseDown();
    Settle();
    EXPECT_EQ(Describe(ScreenPixel(button, wxPoint(30, 15))), Describe(PRESSED));

    m_sim.MouseUp();
    Settle();
    EXPECT_EQ(Describe(ScreenPixel(button, wxPoint(30, 15))), Describe(HOVER));
    EXPECT_EQ(m_clickIds.size(), 1u);

    // Leaving repaints, even though nothing but the hover state changed.
    MouseTo(m_panel, wxPoint(300, 250));
    EXPECT_FALSE(button->IsMouseInside());
    EXPECT_EQ(Describe(ScreenPixel(button, wxPoint(30, 15))), Describe(NORMAL));
}

TEST_F(SkinTest, KeyboardFocusShowsAMarkAndSpaceOrEnterClicks)
{
    wxSkinButton* button = MakeButton();
    // A plain window next to it that can take the focus away.
    auto* other = new wxSkinButton(m_panel, wxID_ANY, "other", wxPoint(200, 20));
    other->SetNormalImage(Solid(wxSize(60, 30), NORMAL));
    m_frame->Raise();
    Settle();

    // The mark runs along the rectangle 3 pixels inside the edges: count
    // the pixels of its top side that are not the picture's.
    auto markedPixels = [&] {
        // The row starts at x = 3, y = 3 and is 60 - 2 * 3 = 54 pixels wide, the whole top side of
        // the mark.
        const wxImage row = ScreenImage(button, wxRect(3, 3, 54, 1));
        // A screen that cannot be read counts as -1, not 0, so it cannot pass for a button without
        // a mark.
        int marked = row.IsOk() ? 0 : -1;
        for (int x = 0; row.IsOk() && x < row.GetWidth(); ++x)
            marked += wxColour(row.GetRed(x, 0), row.GetGreen(x, 0), row.GetBlue(x, 0)) != NORMAL ? 1 : 0;
        return marked;
    };
    // Focus is first put on the other button, so the count of 0 is taken in a known state and not
    // with whatever focus the new windows were given.
    other->SetFocus();
    Settle();
    EXPECT_EQ(markedPixels(), 0);
    button->SetFocus();
    Settle();
    ASSERT_TRUE(button->HasFocus());
    // A lower bound is enough here: the mark need not cover all 54 pixels of the row, as a dotted
    // line would not.
    EXPECT_GT(markedPixels(), 5);

    const struct {
        const char* title;
        int key;
        int modifiers;
        bool enabled;
        int clicks;
    } cases[] = {
        {"space", WXK_SPACE, wxMOD_NONE, true, 1},
        {"enter", WXK_RETURN, wxMOD_NONE, true, 1},
        {"a letter", 'a', wxMOD_NONE, true, 0},
        {"control and space", WXK_SPACE, wxMOD_CONTROL, true, 0},
        {"space on a disabled button", WXK_SPACE, wxMOD_NONE, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        m_clickIds.clear();
        button->Enable(c.enabled);
        // Requested again in every round, after Enable, so the key is aimed at this button
        // whatever the round before did to the focus.
        button->SetFocus();
        Settle();
        m_sim.Char(c.key, c.modifiers);
        Settle();
        // Comparing the whole vector also catches a double click event or a click from the other
        // button, whose id differs.
        EXPECT_EQ(m_clickIds, c.clicks ? std::vector<int>{BUTTON_ID} : std::vector<int>{});
    }
    // The last case left the button disabled. It is enabled again so that the final check differs
    // from the marked state by focus alone.
    button->Enable();

    // Focus elsewhere: the mark goes.
    other->SetFocus();
    Settle();
    EXPECT_EQ(markedPixels(), 0);
}

struct BestSizeCase {
    const char* title;
    const char* label;
    bool picture;
};

TEST_F(SkinTest, BestSizeComesFromLabelThenPictureThenDefault)
{
    const BestSizeCase cases[] = {
        {"label only", "Start", false},
        {"label wins over the picture", "Go", true},
        {"picture only", "", true},
        {"neither", "", false},
    };
    for (const BestSizeCase& c : cases) {
        SCOPED_TRACE(c.title);
        auto* button = new wxSkinButton(m_panel, wxID_ANY, c.label);
        if (c.picture)
            button->SetNormalImage(Solid(wxSize(171, 82), NORMAL));
        // The expected size follows the order of precedence: 10 by 10 with nothing set, the
        // picture's own size, or the text extent plus 6 in each direction. A text of 40 by 17
        // would give 46 by 23, even with a 171 by 82 picture present.
        wxSize expected(10, 10);
        if (*c.label) {
            int w = 0;
            int h = 0;
            button->GetTextExtent(c.label, &w, &h);
            expected = wxSize(w + 6, h + 6);
        } else if (c.picture) {
            expected = wxSize(171, 82);
        }
        EXPECT_EQ(button->GetBestSize(), expected);
        button->Destroy();
    }
}

TEST_F(SkinTest, AmpersandsAreRemovedFromTheLabel)
{
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"&Start", "Start"}, {"Sto&p", "Stop"},  {"Save && Exit", "Save  Exit"}, // a doubled one goes as well
        {"&&&", ""},         {"Plain", "Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto* button = new wxSkinButton(m_panel, wxID_ANY, c.given);
        EXPECT_EQ(button->GetLabel(), c.shown);
        button->Destroy();
    }
}

// align is a set of flags; a missing right or bottom flag means left or top, so 0 is the top left
// corner.
struct CornerCase {
    const char* title;
    int align;
};

TEST_F(SkinTest, HelpButtonStaysInItsCornerWhenTheParentIsResized)
{
    const CornerCase cases[] = {
        {"bottom right, as on the main window", wxALIGN_RIGHT | wxALIGN_BOTTOM},
        {"top right, as on the settings pages", wxALIGN_RIGHT},
        {"top left", 0},
    };
    // One step shrinks the parent and the next enlarges it, so the button has to follow its corner
    // in both directions.
    const wxSize sizes[] = {wxSize(400, 300), wxSize(250, 180), wxSize(520, 410)};
    for (const CornerCase& c : cases) {
        SCOPED_TRACE(c.title);
        auto* help = new velSettingsHelpButton(m_panel, wxID_HELP, Disc(20, HELP), 5, c.align);
        for (const wxSize& size : sizes) {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
            m_frame->SetClientSize(size);
            Settle();
            const wxSize client = m_panel->GetClientSize();
            // The panel must have followed the frame before a position computed from its size
            // means anything.
            ASSERT_EQ(client, size);
            // The button's side of 20 and the margin of 5 are taken off the far edge: a client
            // area of 250 by 180 puts a bottom right button at (225, 155).
            const int x = (c.align & wxALIGN_RIGHT) ? client.x - 20 - 5 : 5;
            const int y = (c.align & wxALIGN_BOTTOM) ? client.y - 20 - 5 : 5;
            EXPECT_EQ(help->GetRect(), wxRect(x, y, 20, 20));
        }
        help->Destroy();
        Settle();
        // Back to the first size, so the next case creates its button in the same surroundings.
        m_frame->SetClientSize(sizes[0]);
        Settle();
    }
}

TEST_F(SkinTest, HelpButtonCornersNeitherReactNorPaint)
{
    auto* help =
        new velSettingsHelpButton(m_panel, wxID_HELP, Disc(20, HELP), 5, wxALIGN_RIGHT | wxALIGN_BOTTOM);
    Settle();

    const struct {
        const char* title;
        wxPoint at;
        bool reacts;
    } cases[] = {
        {"centre", {10, 10}, true},
        {"top left corner", {1, 1}, false},
        {"bottom right corner", {18, 18}, false},
        {"near the rim, inside", {10, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        m_clickIds.clear();
        // Read before the pointer arrives, so this is the resting picture. In the corners the
        // panel's yellow must show through.
        EXPECT_EQ(Describe(ScreenPixel(help, c.at)), Describe(c.reacts ? HELP : PARENT_BG));

        MouseTo(help, c.at);
        EXPECT_EQ(help->IsMouseInside(), c.reacts);
        m_sim.MouseDown();
        Settle();
        m_sim.MouseUp();
        Settle();
        // A press in a transparent corner must leave the list empty, although the point lies
        // within the button's rectangle.
        EXPECT_EQ(m_clickIds, c.reacts ? std::vector<int>{wxID_HELP} : std::vector<int>{});
        MouseTo(m_panel, wxPoint(100, 100));
    }
}

TEST_F(SkinTest, HelpButtonShowsAHandOnceThePointerComes)
{
    auto* help =
        new velSettingsHelpButton(m_panel, wxID_HELP, Disc(20, HELP), 5, wxALIGN_RIGHT | wxALIGN_BOTTOM);
    Settle();
    MouseTo(help, wxPoint(10, 10));
    ASSERT_TRUE(help->IsMouseInside());
    // A window that was never given a cursor returns an invalid one, so a valid cursor shows that
    // one has been set.
    EXPECT_TRUE(help->GetCursor().IsOk());
    MouseTo(m_panel, wxPoint(100, 100));
}

TEST_F(SkinTest, ShapeFollowsAlphaFromHalfOpacity)
{
    // One pixel per case, side by side.
    auto* button = new wxSkinButton(m_panel, wxID_ANY, wxEmptyString, wxPoint(10, 10), wxSize(4, 1));
    Settle();

    const struct {
        const char* title;
        std::vector<int> alpha; // -1: picture without alpha
        std::vector<bool> inside;
    } cases[] = {
        {"threshold", {0, 127, 128, 255}, {false, false, true, true}},
        {"no alpha: the whole rectangle", {-1, -1, -1, -1}, {true, true, true, true}},
        // An empty outline removes the shape rather than hiding the window.
        {"fully transparent", {0, 0, 0, 0}, {true, true, true, true}},
    };
    // All cases share one button, so each SetShape also has to replace the outline before it: the
    // first case cuts off pixels 0 and 1, and the second must bring them back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        wxImage picture = Solid(wxSize(4, 1), NORMAL);
        // The first entry decides for the whole row: -1 there leaves the picture without an alpha
        // channel.
        if (c.alpha[0] >= 0) {
            picture.SetAlpha();
            for (int x = 0; x < 4; ++x)
                picture.SetAlpha(x, 0, static_cast<unsigned char>(c.alpha[x]));
        }
        ASSERT_TRUE(button->SetShape(picture));
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(button->IsInShape(wxPoint(x, 0)), c.inside[x]) << "pixel " << x;
        EXPECT_FALSE(button->IsInShape(wxPoint(4, 0))); // never outside the window
    }
}

TEST_F(SkinTest, OutlineFollowsThePictureStretchedToANewSize)
{
    // The outline is rebuilt from the normal picture on every resize; an
    // alpha-only picture must stay round, not turn into its square.
    auto* button = new wxSkinButton(m_panel, wxID_ANY);
    button->SetNormalImage(Disc(20, HELP));
    button->SetSize(10, 10, 40, 40);
    Settle();
    ASSERT_EQ(button->GetSize(), wxSize(40, 40));

    // Points are in the 40 by 40 window, twice the picture's side. (20, 20) would fall outside an
    // outline left at 20 by 20, and (1, 1) would be inside if the outline became the full square.
    const struct {
        wxPoint at;
        bool inside;
    } points[] = {{{20, 20}, true}, {{20, 2}, true}, {{1, 1}, false}, {{38, 38}, false}, {{38, 1}, false}};
    for (const auto& p : points)
        EXPECT_EQ(button->IsInShape(p.at), p.inside) << p.at.x << "," << p.at.y;
}

} // namespace
