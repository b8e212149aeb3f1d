// The loading overlay's layout, colours and painting, and the spinner's
// ring, steps and bright petals, all without a display.
#include "CLoadingComponent.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Paints the component and its children into a new ARGB image of its own size, cleared to
// transparent, so the tests can read pixels with no window on screen; passing true makes
// paintEntireComponent ignore the component's own alpha level.
juce::Image paintComponent (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST (LoadingOverlay, LayoutCentresTheBlockOfSpinnerHintAndBar)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> spinner, hint, bar;
    };
    // The expected rows sit 10 pixels apart: at 600 x 250 the spinner ends at 112 and the hint
    // starts at 122, and the hint ends at 172 where the bar starts at 182. The spinner is centred
    // across at (600 − 50) / 2 = 275, and at 275 again for 601 with the half dropped. The bar is
    // inset 50 on each side (600 − 100 = 500), and the tops fit (h − 125) / 2 rounded down: 62, 63
    // and 0.
    const Case cases[] = {
        { 600, 250, { 275, 62, 50, 50 }, { 0, 122, 600, 50 }, { 50, 182, 500, 25 } },
        { 601, 251, { 275, 63, 50, 50 }, { 0, 123, 601, 50 }, { 50, 183, 501, 25 } },
        { 300, 125, { 125, 0, 50, 50 }, { 0, 60, 300, 50 }, { 50, 120, 200, 25 } },
    };

    for (const auto& c : cases)
    {
        // Names the size in any failure message, since one loop covers all three cases.
        SCOPED_TRACE (testing::Message() << c.w << " x " << c.h);
        CLoadingComponent overlay;
        overlay.setSize (c.w, c.h);
        EXPECT_EQ (overlay.getSpinner().getBounds(), c.spinner);
        EXPECT_EQ (overlay.getHintLabel().getBounds(), c.hint);
        EXPECT_EQ (overlay.getProgressBar().getBounds(), c.bar);
    }
}

TEST (LoadingOverlay, StartsGreyIndeterminateAndHidden)
{
    CLoadingComponent overlay;
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.isOpaque());
    EXPECT_EQ (overlay.progress, -1.0);
    EXPECT_EQ (overlay.getBackgroundColour(), juce::Colour (0xffd3d3d3));
    EXPECT_EQ (overlay.getHintLabel().getName(), "Hint");
    EXPECT_EQ (overlay.getHintLabel().getText(), "Please wait...");
    EXPECT_EQ (overlay.getHintLabel().getJustificationType(), juce::Justification::centred);
    EXPECT_TRUE (overlay.getSpinner().isVisible());
    EXPECT_TRUE (overlay.getProgressBar().isVisible());
}

TEST (LoadingOverlay, InstrumentColourPaintsTheBackgroundWithContrastingHintAndBar)
{
    struct Case
    {
        const char* name;
        juce::Colour colour;
    };
    const Case cases[] = {
        { "white", juce::Colours::white },
        { "navy", juce::Colour (0xff000080) },
        { "transparent", juce::Colour (0x00000000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CLoadingComponent overlay;
        overlay.setSize (600, 250);
        overlay.setBackgroundColour (c.colour);

        auto& hint = overlay.getHintLabel();
        auto& bar = overlay.getProgressBar();
        // The hint text and the bar's fill are derived from the background with different contrast
        // amounts, 0.7 and 0.5, while the bar's own background is the overlay's colour unchanged.
        EXPECT_EQ (hint.findColour (juce::Label::textColourId), c.colour.contrasting (0.7f));
        EXPECT_EQ (bar.findColour (juce::ProgressBar::foregroundColourId), c.colour.contrasting (0.5f));
        EXPECT_EQ (bar.findColour (juce::ProgressBar::backgroundColourId), c.colour);

        const auto image = paintComponent (overlay);
        // A fully transparent background paints nothing, so the pixel stays as the cleared image
        // left it, which equals a default juce::Colour; any other colour must appear exactly as
        // set.
        EXPECT_EQ (image.getPixelAt (3, 3), c.colour.getAlpha() == 0 ? juce::Colour() : c.colour);
    }

    // White gives dark hint text and a dark bar.
    CLoadingComponent white;
    white.setBackgroundColour (juce::Colours::white);
    EXPECT_LT (white.getHintLabel().findColour (juce::Label::textColourId).getBrightness(), 0.5f);
    EXPECT_LT (white.getProgressBar().findColour (juce::ProgressBar::foregroundColourId).getBrightness(), 0.6f);
}

TEST (LoadingOverlay, ShowInCoversTheParentInFrontAndHideHides)
{
    juce::Component parent;
    parent.setSize (320, 200);
    juce::Component other;
    parent.addAndMakeVisible (other);

    CLoadingComponent overlay;
    overlay.showIn (parent);
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.getParentComponent(), &parent);
    EXPECT_EQ (parent.getChildComponent (parent.getNumChildComponents() - 1), &overlay);
    EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (0, 0, 320, 200));

    juce::Component later;
    parent.addAndMakeVisible (later);
    overlay.showIn (parent);
    EXPECT_EQ (parent.getChildComponent (parent.getNumChildComponents() - 1), &overlay);

    overlay.hide();
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (overlay.getParentComponent(), &parent);
}

TEST (LoadingOverlay, EachShowingStartsTheBarFromTheBeginning)
{
    juce::Component parent;
    parent.setSize (600, 250);
    CLoadingComponent overlay;
    overlay.setBackgroundColour (juce::Colours::black); // a light bar on black

    // Whether the bar, as painted now, is filled at 90 % of its width.
    auto filledNearTheEnd = [&]
    {
        auto& bar = overlay.getProgressBar();
        const auto image = paintComponent (bar);
        // On black the filled part is light, so a brightness above 0.3 at 90 % across and halfway
        // down tells the fill from the empty track.
        return image.getPixelAt (bar.getWidth() * 9 / 10, bar.getHeight() / 2).getBrightness() > 0.3f;
    };

    // The second showing starts after the first left the bar at 96 %, so it checks that hiding and
    // showing again does not keep the old fill.
    for (int showing = 0; showing < 2; ++showing)
    {
        SCOPED_TRACE (showing);
        overlay.showIn (parent);
        EXPECT_EQ (overlay.progress, -1.0);
        EXPECT_FALSE (filledNearTheEnd()) << "the first frame starts from the beginning";
        EXPECT_EQ (overlay.getProgressBar().findColour (juce::ProgressBar::backgroundColourId), juce::Colours::black);
        EXPECT_EQ (overlay.getProgressBar().getBounds(), juce::Rectangle<int> (50, 182, 500, 25));

        // A load runs to 96 %, and the overlay goes.
        overlay.progress = 0.96;
        // The bar's drawn value moves towards the new progress on its own timer, so messages are
        // pumped until the fill reaches 90 %; the ASSERT below ends the loop if it never does.
        pumpMessagesUntil (filledNearTheEnd);
        ASSERT_TRUE (filledNearTheEnd());
        overlay.hide();
    }
}

TEST (Spinner, ThirteenAngleStepsShortOfAFullTurn)
{
    CSpinner spinner;
    const auto& fractions = spinner.getAngleFractions();
    ASSERT_EQ (fractions.size(), 13);
    EXPECT_EQ (fractions[0], 0.0f);
    // Twelve steps of 0.0833 end at 12 × 0.0833 = 0.9996, just short of 1, so the last angle never
    // lands on the first.
    EXPECT_NEAR (fractions[1], 0.0833f, 1.0e-6f);
    EXPECT_NEAR (fractions[12], 0.9996f, 1.0e-5f);
    EXPECT_LT (fractions[12], 1.0f);
}

TEST (Spinner, PetalGeometryFromItsSize)
{
    CSpinner spinner;
    spinner.setSize (50, 50);
    const auto image = paintComponent (spinner);

    const auto petal = spinner.getPetalBounds();
    // For a 50-pixel spinner the petal is 50 / 11 ≈ 4.55 wide and 50 / 3.8 ≈ 13.16 tall, centred
    // on x = 25 (left edge 25 − 2.27 ≈ 22.73) and resting on the bottom edge (top 50 − 13.16 ≈
    // 36.84).
    EXPECT_NEAR (petal.getWidth(), 50.0f / 11.0f, 1.0e-4f);
    EXPECT_NEAR (petal.getHeight(), 50.0f / 3.8f, 1.0e-4f);
    EXPECT_NEAR (petal.getX(), 25.0f - 25.0f / 11.0f, 1.0e-4f);
    EXPECT_NEAR (petal.getY(), 50.0f - 50.0f / 3.8f, 1.0e-4f);

    // Petal 0 hangs below the pivot; a quarter turn (position 3) points left.
    const auto pivot = juce::Point<float> (25.0f, petal.getY() - petal.getHeight() / 1.1f);
    // Worked through: 36.84 − 13.16 / 1.1 ≈ 36.84 − 11.96 = 24.88, just above the spinner's
    // centre.
    EXPECT_NEAR (pivot.y, 24.88f, 0.01f);
    // A point near the bottom of petal 0, moved by position 3's transform, must land more than 15
    // pixels left of the pivot at about its height, which is what a quarter turn gives.
    const auto bottom = juce::Point<float> (25.0f, 45.0f).transformedBy (spinner.petalTransform (3));
    EXPECT_LT (bottom.x, pivot.x - 15.0f);
    EXPECT_NEAR (bottom.y, pivot.y, 0.2f);

    // Twelve faint petals around an empty centre.
    EXPECT_GT (image.getPixelAt (25, 44).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (25, 25).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (5, 25).getAlpha(), 0);
    EXPECT_NEAR (image.getPixelAt (25, 44).getAlpha(), 0x4c, 2);
}

TEST (Spinner, BrightPetalStepsThroughPositionsOneToTwelve)
{
    CSpinner spinner;
    spinner.setSize (50, 50);
    EXPECT_EQ (spinner.getCurrentPetal(), 0);

    std::vector<int> positions;
    for (int tick = 0; tick < 26; ++tick)
    {
        // Calling timerCallback directly steps the spinner with no running timer or message loop.
        spinner.timerCallback();
        positions.push_back (spinner.getCurrentPetal());
    }
    EXPECT_EQ (positions[0], 1);
    // With twelve positions the bright petal goes 1 to 12 over the first twelve ticks, wraps to 1
    // on the thirteenth and is at 1 again on the twenty-fifth (index 24 = 2 × 12); position 0 is
    // never returned to.
    EXPECT_EQ (positions[11], 12);
    EXPECT_EQ (positions[12], 1);
    EXPECT_EQ (positions[24], 1);
    EXPECT_EQ (std::count (positions.begin(), positions.end(), 0), 0);

    // Not showing: the bright petals go at once, leaving nothing behind.
    EXPECT_EQ (spinner.getNumChildComponents(), 0);
}
