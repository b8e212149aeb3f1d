// The look-and-feel's colours, fonts and drawing, painted into images.
#include "CLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Returns an ARGB canvas cleared to full transparency (the `true` argument), so any pixel a
// drawing call leaves alone reads back with alpha 0.
juce::Image blankImage (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    return image;
}

// Scans every pixel and returns false at the first one with any alpha; an image with no pixels
// counts as clear.
bool isClear (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

// The look-and-feel changes four colours of LookAndFeel_V3 and keeps the rest; the EXPECT_NE
// proves each expected value really differs from the V3 default, so a match is not inherited by
// accident.
TEST (LookAndFeel, FourColoursOverTheV3Defaults)
{
    CLookAndFeel look;
    juce::LookAndFeel_V3 plain;

    struct Case
    {
        int id;
        juce::uint32 argb;
    };
    const Case changed[] = {
        { juce::TextButton::buttonColourId, 0xfffffafa },
        { juce::ScrollBar::thumbColourId, 0xffd3d3d3 },
        { juce::ProgressBar::backgroundColourId, 0xff00ffff },
        { juce::ProgressBar::foregroundColourId, 0xff87ceeb },
    };
    for (const auto& c : changed)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (look.findColour (c.id).getARGB(), c.argb);
        EXPECT_NE (plain.findColour (c.id).getARGB(), c.argb);
    }

    // These four IDs sample the colours left alone; they are compared with a plain V3 object
    // rather than fixed values, so the check follows whatever V3 itself defines.
    for (int id : { (int) juce::TextButton::textColourOffId, (int) juce::ComboBox::backgroundColourId,
                    (int) juce::PopupMenu::highlightedBackgroundColourId, (int) juce::Label::textColourId })
        EXPECT_EQ (look.findColour (id), plain.findColour (id)) << id;
}

// The popup menu font is a plain 15-pixel font, the menu bar is one solid colour whether or not
// the mouse is over it, and the toolbar background draws nothing at all.
TEST (LookAndFeel, MenusToolbarsAndFonts)
{
    CLookAndFeel look;
    const auto font = look.getPopupMenuFont();
    EXPECT_EQ (font.getHeight(), 15.0f);
    EXPECT_FALSE (font.isBold());
    EXPECT_FALSE (font.isItalic());

    juce::MenuBarComponent bar;
    for (bool mouseOver : { false, true })
    {
        auto image = blankImage (30, 12);
        juce::Graphics g (image);
        look.drawMenuBarBackground (g, 30, 12, mouseOver, bar);
        // Two opposite corners and the centre of the 30 by 12 area are sampled, so a gradient, an
        // inset border or a mouse-over tint would fail here.
        for (auto [x, y] : { std::pair { 0, 0 }, { 29, 11 }, { 15, 6 } })
            EXPECT_EQ (image.getPixelAt (x, y).getARGB(), 0xffd3d3d3u);
    }

    juce::Toolbar toolbar;
    auto image = blankImage (30, 12);
    {
        juce::Graphics g (image);
        look.paintToolbarBackground (g, 30, 12, toolbar);
    }
    EXPECT_TRUE (isClear (image));
}

// createBaseColour multiplies saturation by 1.3 with focus and by 0.9 without, then applies
// contrasting (0.2) when pressed. For this colour's saturation of 0.5, that gives 0.65 with focus
// and 0.45 without.
TEST (LookAndFeel, BaseColourFollowsFocusAndPress)
{
    const auto colour = juce::Colour::fromHSV (0.3f, 0.5f, 0.8f, 1.0f);
    struct Case
    {
        bool focus, down;
        juce::Colour expected;
    };
    const Case cases[] = {
        { false, false, colour.withMultipliedSaturation (0.9f) },
        { true, false, colour.withMultipliedSaturation (1.3f) },
        { false, true, colour.withMultipliedSaturation (0.9f).contrasting (0.2f) },
        { true, true, colour.withMultipliedSaturation (1.3f).contrasting (0.2f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.focus << c.down);
        EXPECT_EQ (CLookAndFeel::createBaseColour (colour, c.focus, c.down), c.expected);
    }
    // With focus the saturation is 0.65, against 0.45 without, so focus must make the colour more
    // saturated.
    EXPECT_GT (cases[1].expected.getSaturation(), cases[0].expected.getSaturation());
}

// drawComboBox fills the background and draws a one-pixel outline. It draws the button lozenge
// only when the button colour is not transparent, and the arrows only when the box is enabled.
TEST (LookAndFeel, ComboBoxOutlineLozengeAndArrows)
{
    CLookAndFeel look;
    const juce::Colour background (0xff202020), outline (0xffff0000), arrow (0xff00ff00), button (0xff3050ff);

    struct Case
    {
        const char* name;
        bool enabled;
        juce::Colour buttonColour;
        bool lozenge, arrows;
    };
    const Case cases[] = {
        { "enabled", true, button, true, true },
        { "transparent button", true, juce::Colours::transparentBlack, false, true },
        { "disabled", false, button, true, false },
    };

    // The button area is the rightmost 24 by 24 pixels, x 96 to 119, of a 120 by 24 box.
    constexpr int w = 120, h = 24, bx = 96, by = 0, bw = 24, bh = 24;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ComboBox box;
        box.setLookAndFeel (&look);
        box.setBounds (0, 0, w, h);
        box.setColour (juce::ComboBox::backgroundColourId, background);
        box.setColour (juce::ComboBox::outlineColourId, outline);
        box.setColour (juce::ComboBox::arrowColourId, arrow);
        box.setColour (juce::ComboBox::buttonColourId, c.buttonColour);
        box.setEnabled (c.enabled);

        auto image = blankImage (w, h);
        {
            juce::Graphics g (image);
            // The box's own colours are set above, so the drawing reads them from the box rather
            // than from the look-and-feel's defaults.
            look.drawComboBox (g, w, h, false, bx, by, bw, bh, box);
        }

        // Background inside, a one-pixel outline (no focus) at the edge.
        EXPECT_EQ (image.getPixelAt (20, 12), background);
        // The edge pixels at x 0 and y 0 carry the outline, and one pixel inside (x 1) is already
        // background, so the outline is exactly one pixel wide.
        EXPECT_EQ (image.getPixelAt (0, 12), outline);
        EXPECT_EQ (image.getPixelAt (20, 0), outline);
        EXPECT_EQ (image.getPixelAt (1, 12), background);

        // A point of the button away from the arrows.
        const auto buttonPixel = image.getPixelAt (bx + 4, by + 4);
        // The point (100, 4) lies inside the button but off the arrows; it differs from the
        // background only when the lozenge is drawn.
        EXPECT_EQ (buttonPixel != background, c.lozenge) << buttonPixel.toString();

        // The arrows' centres: the upper at 35 %, the lower at 65 % of the height.
        EXPECT_EQ (image.getPixelAt (bx + bw / 2, by + (int) (bh * 0.38f)) == arrow, c.arrows);
        // With bh 24 the samples fall at x 108, y 9 (24 × 0.38, truncated) and y 14 (24 × 0.6).
        // Both must be arrow colour when enabled and neither when disabled.
        EXPECT_EQ (image.getPixelAt (bx + bw / 2, by + (int) (bh * 0.6f)) == arrow, c.arrows);
        // Detaches the look-and-feel before the box is destroyed at the end of the iteration.
        box.setLookAndFeel (nullptr);
    }
}
