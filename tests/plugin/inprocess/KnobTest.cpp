// The film-strip knob: frames derived from the strip's shape or set
// explicitly, and the frame each value shows, checked on the painted pixels.
#include "CKnob.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

TEST (Knob, StartsAsAnImagelessRotaryKnobWithoutTextBox)
{
    CKnob knob;
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_EQ (knob.getMaximum(), 1.0);
    EXPECT_EQ (knob.getInterval(), 0.0);
    EXPECT_FALSE (knob.getImage().isValid());
    EXPECT_EQ (knob.getFrames(), 0);
    EXPECT_EQ (knob.getFrameWidth(), 0);
    EXPECT_EQ (knob.getFrameHeight(), 0);
}

TEST (Knob, StripShapeGivesFramesAndKnobSize)
{
    struct Case
    {
        const char* name;
        int w, h;
        int frames, frameWidth, frameHeight;
        bool vertical;
    };
    // Without explicit frames, the strip's short side is the frame size and the long side divided
    // by it gives the count, with remainders dropped. For example, 210 / 40 = 5, 130 / 40 = 3, and
    // a 1 x 60 strip gives 60 one-pixel frames. Squares and null images count as vertical.
    const Case cases[] = {
        { "wide strip", 200, 40, 5, 40, 40, false },
        { "wide strip with a partial frame", 210, 40, 5, 40, 40, false },
        { "square", 40, 40, 1, 40, 40, true },
        { "tall strip with unused rows", 40, 130, 3, 40, 40, true },
        { "one pixel wide", 1, 60, 60, 1, 1, true },
        { "null image", 0, 0, 0, 0, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CKnob knob;
        knob.setBounds (7, 9, 50, 50);
        knob.setImage (c.w > 0 ? makeImage (c.w, c.h, juce::Colours::red) : juce::Image());
        EXPECT_EQ (knob.getFrames(), c.frames);
        EXPECT_EQ (knob.getFrameWidth(), c.frameWidth);
        EXPECT_EQ (knob.getFrameHeight(), c.frameHeight);
        EXPECT_EQ (knob.isVerticalStrip(), c.vertical);
        // Setting the image resizes the knob to one frame and keeps its top-left corner.
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (7, 9, c.frameWidth, c.frameHeight));
    }
}

TEST (Knob, ExplicitFrameCountSplitsTheStripAlongItsLength)
{
    struct Case
    {
        const char* name;
        int w, h, n;
        int frames, frameWidth, frameHeight;
    };
    // An explicit count divides the long side: 200 / 4 = 50. A count of zero or less is ignored
    // and the count derived from the shape stays (200 / 40 = 5). Without an image, the count is
    // kept but the frame size is 0.
    const Case cases[] = {
        { "tall strip in four", 40, 200, 4, 4, 40, 50 },
        { "wide strip in four", 200, 40, 4, 4, 50, 40 },
        { "square in one", 40, 40, 1, 1, 40, 40 },
        { "zero is ignored", 40, 200, 0, 5, 40, 40 },
        { "negative is ignored", 200, 40, -3, 5, 40, 40 },
        { "no image", 0, 0, 3, 3, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CKnob knob;
        knob.setTopLeftPosition (3, 4);
        knob.setImage (c.w > 0 ? makeImage (c.w, c.h, juce::Colours::red) : juce::Image());
        knob.setFrames (c.n);
        EXPECT_EQ (knob.getFrames(), c.frames);
        EXPECT_EQ (knob.getFrameWidth(), c.frameWidth);
        EXPECT_EQ (knob.getFrameHeight(), c.frameHeight);
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (3, 4, c.frameWidth, c.frameHeight));
    }
}

// Frame 0 covers the first two steps and the last frame only the very top.
TEST (Knob, ValueShowsItsFrame)
{
    struct Case
    {
        double value;
        int frame;
    };
    // With 10 frames, the cases fit floor(value * 10) - 1, floored at 0. For example, 0.35 gives 3
    // - 1 = 2, 0.19 gives 0, and only 1.0 reaches frame 9.
    const Case cases[] = {
        { 0.0, 0 }, { 0.05, 0 }, { 0.19, 0 }, { 0.2, 1 }, { 0.25, 1 }, { 0.35, 2 },
        { 0.5, 4 }, { 0.95, 8 }, { 0.999, 8 }, { 1.0, 9 },
    };

    for (const bool vertical : { true, false })
    {
        CKnob knob;
        // Each frame of the strip is filled with its own index colour, so a painted pixel shows
        // which frame was drawn.
        knob.setImage (makeStrip (16, 16, 10, vertical));
        ASSERT_EQ (knob.getFrames(), 10);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << (vertical ? "vertical" : "horizontal") << " strip, value " << c.value);
            knob.setValue (c.value, juce::dontSendNotification);
            EXPECT_EQ (knob.getFrameIndex(), c.frame);

            const auto painted = paintToImage (knob);
            // Checking opposite corners shows the whole frame comes from the right part of the
            // strip.
            EXPECT_EQ (painted.getPixelAt (0, 0), indexColour (c.frame));
            EXPECT_EQ (painted.getPixelAt (15, 15), indexColour (c.frame));
        }
    }
}

TEST (Knob, FrameFollowsTheSkewedProportion)
{
    CKnob knob;
    knob.setImage (makeStrip (8, 8, 10, true));
    knob.setSkewFactor (0.2);

    // The proportion is the value to the power 0.2: 0.5^5 sits half way.
    knob.setValue (0.03125, juce::dontSendNotification);
    // Half way gives floor(0.5 * 10) - 1 = 4.
    EXPECT_EQ (knob.getFrameIndex(), 4);
    EXPECT_EQ (paintToImage (knob).getPixelAt (4, 4), indexColour (4));
}

TEST (Knob, PaintsOneFrameUnscaledAndGreyWithoutImage)
{
    {
        SCOPED_TRACE ("no image: light grey over the whole knob");
        CKnob knob;
        knob.setSize (30, 20);
        const auto painted = paintToImage (knob);
        // Without an image, the whole knob is filled with light grey.
        EXPECT_EQ (painted.getPixelAt (0, 0), juce::Colour (0xffd3d3d3));
        EXPECT_EQ (painted.getPixelAt (29, 19), juce::Colour (0xffd3d3d3));
    }
    {
        SCOPED_TRACE ("larger than a frame: the rest stays empty");
        CKnob knob;
        knob.setImage (makeStrip (10, 10, 4, true));
        // The knob is bigger than its 10 x 10 frame, so the frame is drawn unscaled in the
        // top-left corner.
        knob.setSize (25, 25);
        knob.setValue (1.0, juce::dontSendNotification);
        const auto painted = paintToImage (knob);
        EXPECT_EQ (painted.getPixelAt (9, 9), indexColour (3));
        EXPECT_EQ (painted.getPixelAt (12, 5).getAlpha(), 0);
        EXPECT_EQ (painted.getPixelAt (5, 12).getAlpha(), 0);
    }
    {
        SCOPED_TRACE ("frames set beyond the strip's rows: nothing drawn, nothing read outside");
        CKnob knob;
        knob.setImage (makeStrip (10, 10, 2, true));
        knob.setFrames (50); // frame height 0
        knob.setSize (10, 10);
        knob.setValue (1.0, juce::dontSendNotification);
        // A frame height of 0 draws nothing.
        EXPECT_EQ (paintToImage (knob).getPixelAt (5, 5).getAlpha(), 0);
    }
}
