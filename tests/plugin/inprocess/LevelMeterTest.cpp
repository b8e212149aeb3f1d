// Level and VU meters: the fall of 1 dB per driver tick to rest, feeding and
// channel slots, what each drawing lights for a level, and the shared driver
// whose timer runs exactly while meters exist.
#include "RLevelMeter.h"
#include "RLevelMeterDriver.h"
#include "RVUMeter.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
RLevelMeterDriver& driver()
{
    // getInstance is used here, so these helpers may create a driver. The shutdown test instead
    // uses getInstanceWithoutCreating when it must not create one.
    return *RLevelMeterDriver::getInstance();
}

void tick (int times = 1)
{
    // Calling timerCallback directly drives every registered meter at once, so no test waits on
    // the 50 ms timer.
    for (int i = 0; i < times; ++i)
        driver().timerCallback();
}

// Brings a meter to rest below its minimum.
void settle (RLevelMeter& meter)
{
    // A meter starting at 0 with a minimum of -30 stops at -31 after 31 decays. The cap of 200
    // ends the loop even if the level never falls.
    for (int i = 0; i < 200 && meter.getLevel() >= meter.getMinimum(); ++i)
        meter.decay();
}

float gainForDb (float dB)
{
    // This inverts 20·log10, so -6 dB gives a gain of about 0.501.
    return std::pow (10.0f, dB / 20.0f);
}

// The colour is fully opaque, so the drawing tests can read lit pixels as alpha 255 and unlit ones
// as 0.
const juce::Colour meterColour (0xff30c040);
} // namespace

TEST (LevelMeter, NewMeterStartsFullAndFallsOneDbPerTickToRest)
{
    struct Case
    {
        const char* name;
        bool vu;
        float minimum;
        int ticksToRest;
    };
    // The ticks to rest equal the size of the minimum plus one, because the fall stops at the
    // first whole dB below the minimum: 0, -1, …, -31 for a minimum of -30.
    const Case cases[] = { { "level meter", false, -30.0f, 31 }, { "vu meter", true, -20.0f, 21 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<RLevelMeter> meter;
        if (c.vu)
            meter = std::make_unique<RVUMeter> (makeStrip (10, 10, 60, true));
        else
            meter = std::make_unique<RLevelMeter> (makeImage (2, 14, meterColour));

        EXPECT_EQ (meter->getMinimum(), c.minimum);
        EXPECT_EQ (meter->getMaximum(), 0.0f);
        EXPECT_EQ (meter->getLevel(), 0.0f);
        EXPECT_FALSE (meter->isOpaque());
        // The first meter made has started the shared driver's timer at 50 ms.
        EXPECT_EQ (driver().getTimerInterval(), 50);

        for (int i = 1; i <= c.ticksToRest; ++i)
        {
            tick();
            // After each tick the level is exactly minus the tick count.
            ASSERT_EQ (meter->getLevel(), static_cast<float> (-i)) << "tick " << i;
        }
        // Further ticks leave the level at rest, because the fall stops once the level is below
        // the minimum.
        tick (5);
        EXPECT_EQ (meter->getLevel(), static_cast<float> (-c.ticksToRest)) << "at rest below the minimum";
    }
}

TEST (LevelMeter, FeedsOnlyRaiseTheLevel)
{
    struct Case
    {
        const char* name;
        float start, fed, expected;
    };
    // Each case expects the higher of the current level and the fed level. A NaN feed is ignored,
    // and a level above 0 dB is kept as it is.
    const Case cases[] = {
        { "lower feed ignored", -5.0f, -10.0f, -5.0f },
        { "higher feed lifts at once", -10.0f, -5.0f, -5.0f },
        { "equal feed changes nothing", -7.0f, -7.0f, -7.0f },
        { "above full scale", -3.0f, 4.0f, 4.0f },
        { "not a number", -3.0f, std::nanf (""), -3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RLevelMeter meter (makeImage (2, 14, meterColour));
        // The meter must settle first, because a new meter sits at 0 dB and, since feeds only
        // raise the level, a lower start would be ignored.
        settle (meter);
        meter.setLevel (c.start);
        meter.setLevel (c.fed);
        EXPECT_EQ (meter.getLevel(), c.expected);
        // Decay lowers the level by 1 dB from wherever it is, so 4 dB falls to 3 dB.
        meter.decay();
        EXPECT_EQ (meter.getLevel(), c.expected - 1.0f) << "and falls from there";
    }
}

TEST (LevelMeter, GainBecomesDecibelsWithAFloor)
{
    struct Case
    {
        const char* name;
        float gain;
        float expected; // level after feeding a meter at rest (-31 dB)
    };
    // A gain of 0.5 gives about -6.02 dB. A gain of 1e-9 would be -180 dB but is floored at -100,
    // which is still below rest, so the feed is ignored. An infinite gain is held at 100 dB.
    const Case cases[] = {
        { "full scale", 1.0f, 0.0f },
        { "half", 0.5f, 20.0f * std::log10 (0.5f) },
        { "-20 dB", 0.1f, -20.0f },
        { "silence", 0.0f, -31.0f },
        { "negative", -0.5f, -31.0f },
        { "tiny: floored at -100 dB, below rest", 1.0e-9f, -31.0f },
        { "not a number", std::nanf (""), -31.0f },
        { "twice full scale", 2.0f, 20.0f * std::log10 (2.0f) },
        { "infinite: capped", std::numeric_limits<float>::infinity(), 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RLevelMeter meter (makeImage (2, 14, meterColour));
        settle (meter);
        // Rest for the default minimum of -30 is -31.
        ASSERT_EQ (meter.getLevel(), -31.0f);
        meter.setLevelFromGain (c.gain);
        EXPECT_FLOAT_EQ (meter.getLevel(), c.expected);
        EXPECT_FALSE (std::isnan (meter.getLevel()));
    }
}

TEST (LevelMeter, ChannelSlotsPickTheirPeakAndOthersShowNothing)
{
    // Slot i holds a peak of -(i + 1) * 0.5 dB: every slot tells itself apart.
    float peaks[RLevelMeter::numChannels];
    // Channel n, counted from 1, reads slot n-1, so it should show -0.5·n dB; for example, channel
    // 31 shows -15.5 dB.
    for (int i = 0; i < RLevelMeter::numChannels; ++i)
        peaks[i] = gainForDb (-0.5f * static_cast<float> (i + 1));

    struct Case
    {
        const char* name;
        juce::var functionId;
        int channel; // 0: names none
    };
    // The property "2" picks the channel. The values 1 to 34 map to channels 1 to 34, while zero,
    // values past 34, negative text, other text and a missing property all give channel 0.
    const Case cases[] = {
        { "first output channel", 1, 1 },
        { "right channel of pair 1", 2, 2 },
        { "left channel of pair 16", 31, 31 },
        { "last output channel", 32, 32 },
        { "loudest left", 33, 33 },
        { "loudest right", 34, 34 },
        { "zero", 0, 0 },
        { "one past the end", 35, 0 },
        { "far beyond", 100000, 0 },
        { "negative (kept as text by the layout)", "-3", 0 },
        { "text", "abc", 0 },
        { "missing", juce::var(), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RLevelMeter meter (makeImage (2, 14, meterColour));
        // In the missing case the property is never set.
        if (! c.functionId.isVoid())
            meter.getProperties().set ("2", c.functionId);
        settle (meter);
        // The rest level is saved to show that a meter with no channel ignores the whole feed.
        const float rest = meter.getLevel();

        EXPECT_EQ (meter.getChannel(), c.channel);
        meter.feedFromPeaks (peaks, RLevelMeter::numChannels);
        // The tolerance covers the float round trip from dB to gain with pow and back again.
        if (c.channel > 0)
            EXPECT_NEAR (meter.getLevel(), -0.5f * static_cast<float> (c.channel), 1.0e-4f);
        else
            EXPECT_EQ (meter.getLevel(), rest);

        // Fewer peaks than channels: a slot past them shows nothing.
        RLevelMeter short_ (makeImage (2, 14, meterColour));
        // Channel 5 reads slot 4, but only slots 0 to 3 are passed in, so the level stays at rest.
        short_.getProperties().set ("2", 5);
        settle (short_);
        short_.feedFromPeaks (peaks, 4);
        EXPECT_LT (short_.getLevel(), short_.getMinimum());
    }
}

TEST (LevelMeter, DrawingsLightTheirShareOfTheImage)
{
    struct Case
    {
        const char* name;
        int w, h;
        bool fade;
        float level;
        // For a -20 dB level on a 10×90 image, the share is (-20+30)/30 = 1/3. That gives 3 lit
        // columns in width and 90 - 30 = 60 unlit rows from the top.
        int litX, unlitY; // levelToPixelsX / levelToPixelsY
        float alpha;      // fade opacity
    };
    const Case cases[] = {
        { "vertical, full", 10, 100, false, 0.0f, 10, 0, 1.0f },
        { "vertical, half", 10, 100, false, -15.0f, 5, 50, 0.5f },
        { "vertical, a third", 10, 90, false, -20.0f, 3, 60, 1.0f / 3.0f },
        { "vertical, at the minimum", 10, 100, false, -30.0f, 0, 100, 0.0f },
        { "vertical, at rest", 10, 100, false, -31.0f, 0, 100, 0.0f },
        { "vertical, above full scale shows full", 10, 100, false, 6.0f, 10, 0, 1.0f },
        { "horizontal, half", 100, 10, false, -15.0f, 50, 5, 0.5f },
        { "horizontal, at rest lights nothing", 100, 10, false, -31.0f, 0, 10, 0.0f },
        { "fade, half", 10, 100, true, -15.0f, 5, 50, 0.5f },
        { "fade, full", 10, 100, true, 0.0f, 10, 0, 1.0f },
        { "fade, at rest", 10, 100, true, -31.0f, 0, 100, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RLevelMeter meter (makeImage (c.w, c.h, meterColour));
        EXPECT_EQ (meter.getWidth(), c.w);
        EXPECT_EQ (meter.getHeight(), c.h);
        // The image's shape picks the orientation, and one wider than tall meters horizontally.
        EXPECT_EQ (meter.isHorizontal(), c.w > c.h);
        meter.setFadeMode (c.fade);
        settle (meter);
        // Because the meter settled first, this feed lands exactly on the case's level, including
        // levels below the current one.
        meter.setLevel (c.level);

        EXPECT_EQ (meter.levelToPixelsX (c.level), c.litX);
        EXPECT_EQ (meter.levelToPixelsY (c.level), c.unlitY);

        const auto painted = paintToImage (meter);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
            {
                // Fade mode draws the whole image at one opacity; half gives 127.5, which rounds
                // to 128. Otherwise a horizontal meter lights the columns left of litX, and a
                // vertical meter lights the rows from unlitY down.
                int expectedAlpha = 0;
                if (c.fade)
                    expectedAlpha = juce::roundToInt (255.0f * c.alpha);
                else if (meter.isHorizontal())
                    expectedAlpha = x < c.litX ? 255 : 0;
                else
                    expectedAlpha = y >= c.unlitY ? 255 : 0;

                const auto alpha = static_cast<int> (painted.getPixelAt (x, y).getAlpha());
                // The tolerance of one allows for rounding when the image is blended.
                ASSERT_NEAR (alpha, expectedAlpha, 1) << "at " << x << ", " << y;
            }
    }
}

TEST (LevelMeter, RangeOfZeroWidthOrChangedEndsDrawsSafely)
{
    RLevelMeter meter (makeImage (10, 100, meterColour));
    meter.setMaximum (-40.0f); // not above the minimum: ignored
    EXPECT_EQ (meter.getMaximum(), 0.0f);
    meter.setMaximum (-10.0f);
    EXPECT_EQ (meter.getMaximum(), -10.0f);
    // -20 dB is midway through -30..-10, so half of the 100 rows are unlit.
    EXPECT_EQ (meter.levelToPixelsY (-20.0f), 50) << "measured across -30..-10";

    // With the minimum equal to the maximum, the test only requires an all-or-nothing width and a
    // paint that does not throw.
    meter.setMinimum (-10.0f); // an empty range
    for (const float level : { -11.0f, -10.0f, -5.0f, 0.0f })
    {
        SCOPED_TRACE (level);
        const int lit = meter.levelToPixelsX (level);
        EXPECT_TRUE (lit == 0 || lit == 10);
        EXPECT_NO_THROW (paintToImage (meter));
    }
}

TEST (VUMeter, StripFramesFollowTheLevel)
{
    struct Case
    {
        float level;
        int frame;
    };
    // With 60 frames over -20..0, the frame is the share of 59 with the fraction cut off. For
    // example, -19 dB gives 2.95, which becomes frame 2, and -10 dB gives 29.5, which becomes
    // frame 29.
    const Case cases[] = {
        { 0.0f, 59 }, { -10.0f, 29 }, { -20.0f, 0 }, { -21.0f, 0 }, { -19.0f, 2 }, { -1.0f, 56 }, { 3.0f, 59 },
    };

    RVUMeter meter (makeStrip (10, 10, 60, true));
    EXPECT_EQ (meter.getFrameCount(), 60);
    EXPECT_EQ (meter.getWidth(), 10);
    EXPECT_EQ (meter.getHeight(), 10);
    // A new meter starts at 0 dB, the top of its range.
    EXPECT_EQ (meter.getFrameIndex(), 59) << "a new meter shows the loudest frame";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        settle (meter);
        meter.setLevel (c.level);
        EXPECT_EQ (meter.getFrameIndex(), c.frame);
        const auto painted = paintToImage (meter);
        // Each frame of the strip is filled with indexColour of its index, so the corner pixels
        // show which frame was drawn.
        EXPECT_EQ (painted.getPixelAt (0, 0), indexColour (c.frame));
        EXPECT_EQ (painted.getPixelAt (9, 9), indexColour (c.frame));

        // This checks that a VU meter draws whole frames even when fade mode is on.
        meter.setFadeMode (true); // no effect on a vu meter
        EXPECT_EQ (paintToImage (meter).getPixelAt (5, 5), indexColour (c.frame));
        meter.setFadeMode (false);
    }
}

TEST (VUMeter, LayoutRangeAndFrameCount)
{
    {
        SCOPED_TRACE ("range low then high");
        RVUMeter meter (makeStrip (10, 10, 11, true));
        meter.setMinimum (-40.0f);
        meter.setMaximum (-10.0f);
        EXPECT_EQ (meter.getMinimum(), -40.0f);
        EXPECT_EQ (meter.getMaximum(), -10.0f);
        settle (meter);
        meter.setLevel (-25.0f);
        // -25 dB is halfway through -40..-10, and half of the 10 steps between 11 frames gives
        // frame 5.
        EXPECT_EQ (meter.getFrameIndex(), 5);
    }
    {
        SCOPED_TRACE ("high not above low keeps the maximum");
        RVUMeter meter (makeStrip (10, 10, 11, true));
        meter.setMinimum (-6.0f);
        // -12 is not above the minimum of -6, so the maximum stays at 0.
        meter.setMaximum (-12.0f);
        EXPECT_EQ (meter.getMaximum(), 0.0f);
        meter.setMinimum (0.0f);
        meter.setMaximum (0.0f); // low and high both 0: an empty range
        EXPECT_EQ (meter.getMaximum(), 0.0f);
        EXPECT_NO_THROW (paintToImage (meter));
    }
    {
        SCOPED_TRACE ("explicit frames");
        RVUMeter meter (makeStrip (10, 20, 6, true)); // 10 x 120: 12 square frames by shape
        EXPECT_EQ (meter.getFrameCount(), 12);
        meter.setFrames (1);
        EXPECT_EQ (meter.getFrameCount(), 12) << "below 2 is ignored";
        meter.setTopLeftPosition (5, 6);
        // Six frames of the 120-row strip are 20 rows each, so the component is 10×20 and still
        // sits at (5, 6).
        meter.setFrames (6);
        EXPECT_EQ (meter.getFrameCount(), 6);
        EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (5, 6, 10, 20));
        // A new meter at 0 dB shows the last of six frames, which is frame 5.
        EXPECT_EQ (paintToImage (meter).getPixelAt (5, 15), indexColour (5));
    }
    {
        SCOPED_TRACE ("wider than tall: no whole frame, draws nothing");
        RVUMeter meter (makeImage (100, 10, meterColour));
        EXPECT_EQ (meter.getFrameCount(), 0);
        EXPECT_EQ (meter.getFrameIndex(), -1);
        meter.setSize (100, 10);
        EXPECT_EQ (paintToImage (meter).getPixelAt (50, 5).getAlpha(), 0);
        meter.setFrames (2); // the layout may give it frames
        // Two frames from 10 rows make each frame 5 rows tall, and the 0 dB level shows the second
        // one, frame 1.
        EXPECT_EQ (meter.getHeight(), 5);
        EXPECT_EQ (meter.getFrameIndex(), 1);
    }
    {
        SCOPED_TRACE ("more frames than rows");
        RVUMeter meter (makeImage (10, 10, meterColour));
        // Fifty frames in 10 rows leave no frame even one row tall, so no frame index is chosen.
        meter.setFrames (50);
        EXPECT_EQ (meter.getFrameIndex(), -1);
        EXPECT_NO_THROW (paintToImage (meter));
    }
    {
        SCOPED_TRACE ("no image");
        RVUMeter meter { juce::Image() };
        EXPECT_EQ (meter.getFrameCount(), 0);
        EXPECT_EQ (meter.getWidth(), 0);
        EXPECT_NO_THROW (paintToImage (meter));
    }
}

TEST (LevelMeterDriver, TimerRunsExactlyWhileAMeterExists)
{
    auto* d = RLevelMeterDriver::getInstance();
    // This needs every meter from earlier tests to be destroyed, since the driver is shared by the
    // whole process.
    ASSERT_EQ (d->getNumMeters(), 0) << "no meter left over from another test";
    EXPECT_FALSE (d->isTimerRunning());

    auto first = std::make_unique<RLevelMeter> (makeImage (2, 14, meterColour));
    // Making a meter registers it with the driver and starts the timer.
    EXPECT_TRUE (d->isTimerRunning());
    EXPECT_EQ (d->getTimerInterval(), RLevelMeterDriver::tickMs);
    EXPECT_EQ (d->getTimerInterval(), 50);

    auto second = std::make_unique<RVUMeter> (makeStrip (10, 10, 4, true));
    EXPECT_EQ (d->getNumMeters(), 2);
    EXPECT_TRUE (d->containsMeter (first.get()));
    EXPECT_TRUE (d->containsMeter (second.get()));

    // Destroying a meter removes it from the driver, but one meter remains, so the timer keeps
    // running.
    first.reset();
    EXPECT_TRUE (d->isTimerRunning());
    EXPECT_EQ (d->getNumMeters(), 1);

    // Every tick lowers every registered meter.
    tick (3);
    // The VU meter started at 0 dB, and three ticks bring it to -3 dB.
    EXPECT_EQ (second->getLevel(), -3.0f);

    second.reset();
    EXPECT_EQ (d->getNumMeters(), 0);
    EXPECT_FALSE (d->isTimerRunning());
    tick(); // nothing registered: nothing touched

    auto third = std::make_unique<RLevelMeter> (makeImage (2, 14, meterColour));
    EXPECT_TRUE (d->isTimerRunning());
    EXPECT_EQ (d->getTimerInterval(), 50);

    // A meter registered twice leaves with every entry.
    d->addMeter (third.get());
    EXPECT_EQ (d->getNumMeters(), 2);
    // One removal takes out both entries of the same meter, which leaves the list empty and stops
    // the timer.
    d->removeMeter (third.get());
    EXPECT_EQ (d->getNumMeters(), 0);
    EXPECT_FALSE (d->isTimerRunning());
    third.reset(); // its own leaving finds nothing to remove
    EXPECT_EQ (d->getNumMeters(), 0);
}

TEST (LevelMeterDriver, MeterListStaysWholeUnderConcurrentRegistration)
{
    // Meters come and go on several threads while the message thread ticks:
    // the list is only ever read and changed under its lock.
    constexpr int numThreads = 4, rounds = 300;
    std::vector<std::unique_ptr<RLevelMeter>> meters;
    for (int i = 0; i < numThreads; ++i)
        meters.push_back (std::make_unique<RLevelMeter> (makeImage (2, 14, meterColour)));

    auto* d = RLevelMeterDriver::getInstance();
    std::atomic<bool> start { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t] {
            while (! start.load())
                std::this_thread::yield();
            for (int r = 0; r < rounds; ++r)
            {
                // Each round adds the meter twice and removes it once. Because removal takes every
                // entry, each thread ends with none of its meter's entries.
                d->addMeter (meters[static_cast<size_t> (t)].get());
                d->addMeter (meters[static_cast<size_t> (t)].get());
                d->removeMeter (meters[static_cast<size_t> (t)].get());
            }
        });

    start.store (true);
    // The ticks on this thread read the list while the other threads change it.
    for (int i = 0; i < rounds; ++i)
        d->timerCallback();
    for (auto& thread : threads)
        thread.join();

    // Each thread's last step removed every entry of its meter.
    EXPECT_EQ (d->getNumMeters(), 0);
    EXPECT_FALSE (d->isTimerRunning());
    for (auto& meter : meters)
        EXPECT_LE (meter->getLevel(), 0.0f);

    meters.clear();
    EXPECT_EQ (d->getNumMeters(), 0);
}

TEST (LevelMeterDriver, MetersOutlivingTheDriverLeaveWithoutRaisingANewOne)
{
    // At shutdown JUCE deletes the driver, possibly before the last panel
    // has gone: those meters must not bring a new driver (and its timer) back.
    auto meter = std::make_unique<RLevelMeter> (makeImage (2, 14, meterColour));
    // The singleton is deleted directly, while a meter still exists.
    delete RLevelMeterDriver::getInstance();
    EXPECT_EQ (RLevelMeterDriver::getInstanceWithoutCreating(), nullptr);

    // The orphaned meter still decays without a driver.
    meter->decay(); // still a usable meter
    meter.reset();
    EXPECT_EQ (RLevelMeterDriver::getInstanceWithoutCreating(), nullptr);

    // The next meter made starts a new driver.
    auto next = std::make_unique<RLevelMeter> (makeImage (2, 14, meterColour));
    auto* d = RLevelMeterDriver::getInstanceWithoutCreating();
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (d->isTimerRunning());
    EXPECT_EQ (d->getNumMeters(), 1);
    next.reset();
    EXPECT_FALSE (d->isTimerRunning());
}
