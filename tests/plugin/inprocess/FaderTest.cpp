// The fader: thumb geometry, the value a press, drag, release, double-click
// or wheel turn leaves and what it reports to its delegate, and painting.
#include "RFader.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Report
{
    float value;
    bool flag;
};

// Records every callback in call order, so a test can check both how many reports a gesture caused
// and what each one carried.
struct RecordingDelegate : public RFaderDelegate
{
    std::vector<Report> reports;
    // The value is read from the fader at the moment of the callback. The tests therefore see the
    // value the fader had already taken when it told its delegate.
    void faderValueChanged (RFader* fader, bool flag) override { reports.push_back ({ fader->value, flag }); }
};

// A vertical fader 100 high with a 20-high thumb: travel 80.
struct FaderFixture
{
    // Both thumb images are 20 pixels long along the travel axis and the fader is 100 long, so
    // each fixture has a travel of 100 - 20 = 80. The size is set last because neither the thumb
    // image nor the orientation changes the bounds.
    explicit FaderFixture (bool vertical = true, float value = 0.5f)
    {
        fader.setThumbImage (vertical ? makeImage (10, 20, juce::Colours::blue) : makeImage (20, 10, juce::Colours::blue));
        fader.setVertical (vertical);
        fader.setSize (vertical ? 10 : 100, vertical ? 100 : 10);
        fader.value = value;
        fader.delegate = &delegate;
    }

    // Maps a distance along the travel to a point that is 5 pixels into the cross axis, which is
    // the middle of the 10-pixel-wide fader. The same offsets then work for both orientations.
    juce::Point<float> at (int along) const
    {
        return fader.isVertical() ? juce::Point<float> (5.0f, static_cast<float> (along))
                                  : juce::Point<float> (static_cast<float> (along), 5.0f);
    }

    // Each event passes the current point first and the press point second. A drag or release from
    // a given offset therefore reports where the gesture began as well as where it is.
    void press (int along) { fader.mouseDown (mouseEventAt (fader, at (along), at (along))); }
    void drag (int from, int to) { fader.mouseDrag (mouseEventAt (fader, at (to), at (from), 1, true)); }
    void release (int from, int to) { fader.mouseUp (mouseEventAt (fader, at (to), at (from), 1, from != to)); }

    RFader fader;
    RecordingDelegate delegate;
};
} // namespace

// A default fader is vertical, full and at its default of 1. It has no thumb image and no
// delegate, so it can be created bare without crashing.
TEST (Fader, StartsVerticalAtFullWithoutThumbOrDelegate)
{
    RFader fader;
    EXPECT_TRUE (fader.isVertical());
    EXPECT_EQ (fader.value, 1.0f);
    EXPECT_EQ (fader.defaultValue, 1.0f);
    EXPECT_EQ (fader.delegate, nullptr);
    EXPECT_FALSE (fader.getThumbImage().isValid());
    EXPECT_FALSE (fader.isDragging());
}

TEST (Fader, ValueSetsTheThumbPositionAlongTheTravel)
{
    struct Case
    {
        bool vertical;
        float value;
        int position;
    };
    // A vertical fader puts full at the top, so its position is (1 - value) * 80, and a horizontal
    // one uses value * 80. The cases show fractions are dropped: 0.74 * 80 = 59.2 gives 59, and
    // 0.26 * 80 = 20.8 gives 20.
    const Case cases[] = {
        { true, 1.0f, 0 }, { true, 0.5f, 40 }, { true, 0.0f, 80 }, { true, 0.26f, 59 },
        { false, 1.0f, 80 }, { false, 0.5f, 40 }, { false, 0.0f, 0 }, { false, 0.26f, 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.vertical ? "vertical" : "horizontal") << " at " << c.value);
        FaderFixture f (c.vertical, c.value);
        EXPECT_EQ (f.fader.getThumbLength(), 20);
        EXPECT_EQ (f.fader.getTravel(), 80);
        EXPECT_EQ (f.fader.getThumbPosition(), c.position);
        // The per-axis conversion must agree with the thumb position, so painting and hit tests
        // use the same pixel.
        EXPECT_EQ (c.vertical ? f.fader.valueToY() : f.fader.valueToX(), c.position);
        // The conversions back land on the same value for whole pixels.
        const float back = c.vertical ? f.fader.yToValue (c.position) : f.fader.xToValue (c.position);
        // The tolerance is one pixel of travel. For example, yToValue (59) = 1 - 59/80 = 0.2625,
        // which lies within 1/80 of 0.26.
        EXPECT_NEAR (back, c.value, 1.0f / 80.0f);
    }
}

TEST (Fader, DraggingTheThumbReportsEachMoveWithTheFlagOff)
{
    struct Case
    {
        const char* name;
        bool vertical;
        int press, to;
        float expected;
    };
    // The thumb starts at 40..60. A drag moves it by the pointer's offset from the press, not to
    // the pointer. For example, pressing at 60 (the lower edge, which counts as on the thumb) and
    // moving up 10 gives position 30, and 1 - 30/80 = 0.625. Moves past either end clamp to 0.
    const Case cases[] = {
        { "vertical, 20 down", true, 50, 70, 0.25f },
        { "vertical, 20 up", true, 40, 20, 0.75f },
        { "vertical, past the bottom", true, 60, 200, 0.0f },
        { "vertical, grab at the thumb's lower edge", true, 60, 50, 0.625f },
        { "horizontal, 20 right", false, 45, 65, 0.75f },
        { "horizontal, past the left end", false, 40, -90, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FaderFixture f (c.vertical, 0.5f);
        f.press (c.press);
        EXPECT_TRUE (f.fader.isDragging());
        f.drag (c.press, c.to);
        EXPECT_FLOAT_EQ (f.fader.value, c.expected);
        // One drag event gives exactly one report, with the flag off.
        ASSERT_EQ (f.delegate.reports.size(), 1u);
        EXPECT_FALSE (f.delegate.reports[0].flag);

        // Releasing after a drag leaves the value where the drag put it.
        f.release (c.press, c.to);
        EXPECT_FALSE (f.fader.isDragging());
        EXPECT_FLOAT_EQ (f.fader.value, c.expected);
        EXPECT_EQ (f.delegate.reports.size(), 1u);
    }
}

TEST (Fader, PressOffTheThumbMovesItToTheReleasePoint)
{
    struct Case
    {
        const char* name;
        bool vertical;
        int press, release;
        float expected;
    };
    // A press outside the thumb 40..60 jumps on release: the release offset becomes the thumb
    // position. For example, vertical 75 gives 1 - 75/80 = 0.0625, and horizontal 90 gives 90/80,
    // which clamps to 1.
    const Case cases[] = {
        { "vertical, above the thumb", true, 10, 10, 0.875f },
        { "vertical, released near the bottom", true, 95, 95, 0.0f },
        { "vertical, pressed above, released below", true, 5, 75, 0.0625f },
        { "horizontal, left of the thumb", false, 10, 10, 0.125f },
        { "horizontal, right of the thumb", false, 90, 90, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FaderFixture f (c.vertical, 0.5f);
        f.press (c.press);
        EXPECT_FALSE (f.fader.isDragging());
        f.drag (c.press, c.release);
        EXPECT_EQ (f.fader.value, 0.5f) << "a drag off the thumb does not move it";
        EXPECT_TRUE (f.delegate.reports.empty());

        f.release (c.press, c.release);
        EXPECT_FLOAT_EQ (f.fader.value, c.expected);
        ASSERT_EQ (f.delegate.reports.size(), 1u);
        // A jump on release reports with the flag on, while drag moves report with it off.
        EXPECT_TRUE (f.delegate.reports[0].flag);
    }
}

TEST (Fader, ReleaseOnTheSameValueReportsNothing)
{
    FaderFixture f (true, 0.875f); // thumb at 10..30
    f.press (5);                   // above it
    f.release (5, 10);             // 1 - 10/80 = 0.875
    EXPECT_EQ (f.fader.value, 0.875f);
    // A release that lands on the current value leaves the delegate untold.
    EXPECT_TRUE (f.delegate.reports.empty());
}

TEST (Fader, DoubleClickRestoresTheDefaultOnce)
{
    struct Case
    {
        const char* name;
        float start, defaultValue;
        size_t reports;
    };
    // Double-click sets defaultValue and reports, with the flag on, only when the value actually
    // changed.
    const Case cases[] = {
        { "from half", 0.5f, 1.0f, 1 },
        { "already at the default", 1.0f, 1.0f, 0 },
        { "another default", 0.2f, 0.75f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FaderFixture f (true, c.start);
        f.fader.defaultValue = c.defaultValue;
        f.fader.mouseDoubleClick (mouseEventAt (f.fader, f.at (50), f.at (50), 2));
        EXPECT_EQ (f.fader.value, c.defaultValue);
        ASSERT_EQ (f.delegate.reports.size(), c.reports);
        if (c.reports > 0)
        {
            EXPECT_TRUE (f.delegate.reports[0].flag);
        }
    }
}

TEST (Fader, WheelNudgesTheValueAndStaysWithTheFader)
{
    struct Case
    {
        const char* name;
        bool vertical;
        float start, dx, dy, expected;
        size_t reports;
    };
    // The delta is added to the value directly. A vertical fader reads only dy. A horizontal one
    // reads dx, but falls back to dy when dx is tiny (0.5 - 0.1 = 0.4). At either end the value
    // clamps, yet the turn is still reported.
    const Case cases[] = {
        { "vertical, up", true, 0.5f, 0.0f, 0.1f, 0.6f, 1 },
        { "vertical, down", true, 0.5f, 0.0f, -0.2f, 0.3f, 1 },
        { "vertical ignores the horizontal delta", true, 0.5f, 0.3f, 0.0f, 0.5f, 0 },
        { "vertical at the top, up: the same value again, reported", true, 1.0f, 0.0f, 0.5f, 1.0f, 1 },
        { "vertical at the bottom, down", true, 0.0f, 0.0f, -0.5f, 0.0f, 1 },
        { "horizontal takes a horizontal delta", false, 0.5f, 0.2f, -0.1f, 0.7f, 1 },
        { "horizontal, tiny horizontal delta: the vertical one", false, 0.5f, 0.0005f, -0.1f, 0.4f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        struct Parent : public juce::Component
        {
            int wheelTurns = 0;
            // Counts every wheel event that reaches the parent, to check that the fader consumes
            // the turn.
            void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheelTurns; }
        } parent;

        FaderFixture f (c.vertical, c.start);
        parent.addChildComponent (f.fader);
        f.fader.mouseWheelMove (mouseEventAt (f.fader, f.at (50), f.at (50)), wheelDelta (c.dx, c.dy));
        EXPECT_FLOAT_EQ (f.fader.value, c.expected);
        ASSERT_EQ (f.delegate.reports.size(), c.reports);
        if (c.reports > 0)
        {
            EXPECT_TRUE (f.delegate.reports[0].flag);
        }
        // The fader handles the wheel itself and does not pass it up to its parent.
        EXPECT_EQ (parent.wheelTurns, 0);
        // Detaches the fader before both objects go out of scope at the end of the iteration.
        parent.removeChildComponent (&f.fader);
    }
}

TEST (Fader, SetValueClampsAndNotifiesOnlyWhenAsked)
{
    FaderFixture f (true, 0.5f);

    // The second argument becomes the report's flag and the third asks for a report. A value equal
    // to the current one changes nothing even when a report is asked for.
    f.fader.setValue (0.5f, true, true);
    EXPECT_TRUE (f.delegate.reports.empty()) << "an equal value changes nothing";

    f.fader.setValue (0.3f, true, false);
    EXPECT_EQ (f.fader.value, 0.3f);
    EXPECT_TRUE (f.delegate.reports.empty());

    // The value is clamped to 0..1 before it is stored and reported.
    f.fader.setValue (7.0f, false, true);
    EXPECT_EQ (f.fader.value, 1.0f);
    ASSERT_EQ (f.delegate.reports.size(), 1u);
    EXPECT_FALSE (f.delegate.reports[0].flag);

    // A NaN leaves the value untouched and sends no report.
    f.fader.setValue (std::nanf (""), true, true);
    EXPECT_EQ (f.fader.value, 1.0f) << "not a number is ignored";
    EXPECT_EQ (f.delegate.reports.size(), 1u);

    f.fader.delegate = nullptr;
    // With a null delegate, setValue still stores the value.
    f.fader.setValue (0.1f, true, true); // no delegate to tell
    EXPECT_EQ (f.fader.value, 0.1f);
}

TEST (Fader, WithoutThumbFollowsClicksAcrossTheWholeLength)
{
    RFader fader;
    RecordingDelegate delegate;
    fader.delegate = &delegate;
    fader.setSize (10, 100);
    fader.value = 0.5f;
    EXPECT_EQ (fader.getThumbLength(), 0);
    // Without a thumb image, the thumb length is 0 and the travel is the whole height.
    EXPECT_EQ (fader.getTravel(), 100);

    const juce::Point<float> at (5.0f, 25.0f);
    fader.mouseDown (mouseEventAt (fader, at, at));
    EXPECT_FALSE (fader.isDragging());
    fader.mouseUp (mouseEventAt (fader, at, at));
    // A release at 25 with no thumb gives 1 - 25/100 = 0.75.
    EXPECT_FLOAT_EQ (fader.value, 0.75f);
    EXPECT_EQ (delegate.reports.size(), 1u);

    // Nothing is drawn without a thumb image.
    EXPECT_EQ (paintToImage (fader).getPixelAt (5, 50).getAlpha(), 0);
}

TEST (Fader, WithoutTravelKeepsItsValueAndStaysANumber)
{
    struct Case
    {
        const char* name;
        int length;
    };
    const Case cases[] = { { "as long as its thumb", 20 }, { "shorter than its thumb", 12 }, { "empty", 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FaderFixture f (true, 0.5f);
        f.fader.setSize (10, c.length);
        // The travel is 0, -8 or -20 for lengths 20, 12 and 0. The thumb position then stays at 0
        // instead of dividing by the travel.
        EXPECT_LE (f.fader.getTravel(), 0);
        EXPECT_EQ (f.fader.getThumbPosition(), 0);

        f.press (5);
        f.drag (5, 40);
        f.release (5, 40);
        f.press (50);
        f.release (50, 50);
        // Mouse gestures need travel to map a point to a value, so they change nothing here.
        EXPECT_EQ (f.fader.value, 0.5f);
        EXPECT_TRUE (f.delegate.reports.empty());

        f.fader.mouseWheelMove (mouseEventAt (f.fader, f.at (5), f.at (5)), wheelDelta (0.0f, 0.25f));
        // The wheel and double-click do not use travel, so they still work: 0.5 + 0.25 = 0.75, and
        // the double-click restores the default of 1.
        EXPECT_FLOAT_EQ (f.fader.value, 0.75f);
        f.fader.mouseDoubleClick (mouseEventAt (f.fader, f.at (5), f.at (5), 2));
        EXPECT_EQ (f.fader.value, 1.0f);

        EXPECT_NO_THROW (paintToImage (f.fader));
    }
}

TEST (Fader, PaintsTheThumbAtItsPositionOnlyWhenEnabled)
{
    struct Case
    {
        const char* name;
        bool vertical;
        float value;
        juce::Point<int> inside, outside;
    };
    // The thumb covers its position to position + 20 along the axis. For example, half way is
    // 40..60, so 50 is inside it and 30 is outside.
    const Case cases[] = {
        { "vertical at the top", true, 1.0f, { 5, 10 }, { 5, 30 } },
        { "vertical half way", true, 0.5f, { 5, 50 }, { 5, 30 } },
        { "vertical at the bottom", true, 0.0f, { 5, 90 }, { 5, 70 } },
        { "horizontal at the right", false, 1.0f, { 90, 5 }, { 70, 5 } },
        { "horizontal at the left", false, 0.0f, { 10, 5 }, { 30, 5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FaderFixture f (c.vertical, c.value);
        auto painted = paintToImage (f.fader);
        EXPECT_EQ (painted.getPixelAt (c.inside.x, c.inside.y), juce::Colours::blue);
        EXPECT_EQ (painted.getPixelAt (c.outside.x, c.outside.y).getAlpha(), 0) << "no track, no background";

        // A disabled fader does not paint its thumb.
        f.fader.setEnabled (false);
        painted = paintToImage (f.fader);
        EXPECT_EQ (painted.getPixelAt (c.inside.x, c.inside.y).getAlpha(), 0);
    }
}

TEST (Fader, ThumbImageAndOrientationLeaveTheSizeAlone)
{
    RFader fader;
    fader.setBounds (4, 5, 30, 120);
    fader.setThumbImage (makeImage (31, 34, juce::Colours::red));
    fader.setVertical (false);
    EXPECT_EQ (fader.getBounds(), juce::Rectangle<int> (4, 5, 30, 120));
    // A horizontal thumb's length is the image width, 31. This is longer than the fader's width of
    // 30, so the travel is -1.
    EXPECT_EQ (fader.getThumbLength(), 31);
    EXPECT_EQ (fader.getTravel(), -1);
}
