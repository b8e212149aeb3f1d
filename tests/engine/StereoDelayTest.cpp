/*
 * Tests ZStereoDelay one frame at a time: echo spacing and feedback decay, dry passthrough at mix
 * 0, how times and rates become line lengths, a shorter length taking effect at once, and the mix
 * ramp. preparedDelay builds a delay in the order the chain uses (clear, designFilters, setMix,
 * resetMix); each test then sets times and feedback. run feeds an impulse and records getOutLeft
 * and getOutRight after each processSample, and peakIn finds the echoes in that output.
 */
#include "effects/ZStereoDelay.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A delay as the chain prepares it, with the mix sitting at the target.
std::unique_ptr<ZStereoDelay> preparedDelay (double rate, float mix)
{
    auto d = std::make_unique<ZStereoDelay>();
    d->clear();
    d->designFilters (rate);
    d->setMix (mix);
    // Passes 1% of the rate, 441 frames at 44,100 Hz. The last test shows that after this reset
    // the mix is already at its target.
    d->resetMix (static_cast<int> (rate * 0.01));
    return d;
}

struct Output
{
    std::vector<float> left, right;
};

// Feeds an impulse of the given heights at frame 0, silence after.
Output run (ZStereoDelay& d, int frames, float impulseLeft, float impulseRight)
{
    Output out;
    for (int n = 0; n < frames; ++n)
    {
        const float l = n == 0 ? impulseLeft : 0.0f;
        const float r = n == 0 ? impulseRight : 0.0f;
        // The outputs read next belong to this frame, so index n in Output is the response n
        // frames after the impulse.
        d.processSample (l, r);
        out.left.push_back (d.getOutLeft());
        out.right.push_back (d.getOutRight());
    }
    return out;
}

// Index and value of the largest magnitude in [from, to).
std::pair<int, float> peakIn (const std::vector<float>& v, int from, int to)
{
    // Starts at from and only replaces on a strictly larger magnitude, so ties keep the earliest
    // index. The caller must pass from < v.size().
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::fabs (v[i]) > std::fabs (v[best]))
            best = i;
    return { best, v[best] };
}
} // namespace

TEST (StereoDelay, EchoesComeEveryLengthAndHalveWithFeedbackHalf)
{
    const double rate = 44100.0;
    auto d = preparedDelay (rate, 1.0f);
    d->setTimeLeft (0.5f, 44100.0f);  // 22,050 samples
    d->setTimeRight (0.25f, 44100.0f); // 11,025 samples
    d->setFeedback (0.5f);
    // 0.5 s × 44,100 = 22,050 and 0.25 s × 44,100 = 11,025.
    ASSERT_EQ (d->getLengthLeft(), 22050);
    ASSERT_EQ (d->getLengthRight(), 11025);

    // 88,200 frames hold four left lengths and eight right lengths.
    const auto out = run (*d, 4 * 22050, 1.0f, 1.0f);

    struct Side
    {
        const char* name;
        const std::vector<float>& v;
        int length;
    };
    for (const Side& side : { Side { "left", out.left, 22050 }, Side { "right", out.right, 11025 } })
    {
        SCOPED_TRACE (side.name);
        // Mix 1: the dry impulse is gone, the first echo starts exactly one
        // length later (filtered on the way out).
        EXPECT_EQ (firstNonZero (side.v), side.length);

        // The first echo's peak can sit a few frames after the length mark because the echo is
        // filtered on the way out. Later echoes are checked against this offset.
        const auto first = peakIn (side.v, side.length, 2 * side.length);
        EXPECT_GT (std::fabs (first.second), 0.3f);
        // k runs while echo k still starts inside the output: k = 2 and 3 on the left, 2 to 7 on
        // the right.
        for (int k = 2; k * side.length < static_cast<int> (side.v.size()); ++k)
        {
            SCOPED_TRACE (k);
            // Clamps the last window to the end of the output.
            const int end = std::min ((k + 1) * side.length, static_cast<int> (side.v.size()));
            const auto echo = peakIn (side.v, k * side.length, end);
            const auto before = peakIn (side.v, (k - 1) * side.length, k * side.length);
            EXPECT_EQ (echo.first - k * side.length, first.first - side.length); // same shape, one length on
            // Each echo peak is the one before it times the feedback of 0.5.
            EXPECT_NEAR (echo.second / before.second, 0.5f, 1e-4f);
        }
    }
}

TEST (StereoDelay, MixZeroPassesTheInputWhileTheLinesRecord)
{
    auto d = preparedDelay (44100.0, 0.0f);
    d->setTimeLeft (0.01f, 44100.0f); // 441 samples
    d->setTimeRight (0.01f, 44100.0f);
    d->setFeedback (0.0f);

    const float inputs[] = { 0.25f, -0.75f, 1.0f, 0.0f, 1e-3f };
    for (float x : inputs)
    {
        d->processSample (x, -x);
        // Exact equality: at mix 0 the input passes through untouched.
        EXPECT_EQ (d->getOutLeft(), x);
        EXPECT_EQ (d->getOutRight(), -x);
    }

    // Raising the mix plays what the lines recorded meanwhile.
    d->setMix (1.0f);
    // Resets the ramp so the mix is 1 at once, with none of the recorded frames faded.
    d->resetMix (0);
    float energy = 0.0f;
    // n starts at 5 because five frames have already run. The loop ends at frame 540, after the
    // 441-frame echoes of the first inputs have come back.
    for (int n = 5; n < 441 + 100; ++n)
    {
        d->processSample (0.0f, 0.0f);
        energy += d->getOutLeft() * d->getOutLeft();
    }
    EXPECT_GT (energy, 0.1f);
}

TEST (StereoDelay, ShortLengthsGiveTheirDelayAndZeroActsAsOne)
{
    struct Case
    {
        const char* name;
        float seconds;
        int expectedLength;
        int expectedDelay;
    };
    // A length of 0 still delays by one frame. Fractional lengths are truncated (2.5 gives 2,
    // 100.5 gives 100), and a negative time gives length 0.
    const Case cases[] = {
        { "length 0", 0.0f, 0, 1 },
        { "length 1", 1.0f / 44100.0f, 1, 1 },
        { "length 2", 2.5f / 44100.0f, 2, 2 },
        { "length 100", 100.5f / 44100.0f, 100, 100 },
        { "negative time", -3.0f, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto d = preparedDelay (44100.0, 1.0f);
        d->setTimeLeft (c.seconds, 44100.0f);
        d->setTimeRight (c.seconds, 44100.0f);
        d->setFeedback (0.0f);
        EXPECT_EQ (d->getLengthLeft(), c.expectedLength);
        const auto out = run (*d, 300, 1.0f, 1.0f);
        // firstNonZero gives the index of the first non-zero output, or -1 if there is none.
        EXPECT_EQ (firstNonZero (out.left), c.expectedDelay);
        EXPECT_EQ (firstNonZero (out.right), c.expectedDelay);
    }
}

TEST (StereoDelay, TimesAboveEightSecondsAreIgnoredAndLengthsStayInsideTheLine)
{
    struct Case
    {
        const char* name;
        float seconds, rate;
        int expectedLength;
        float expectedTime;
    };
    // lineSize is 8 s at 192 kHz, 1,536,000 frames, so longer products are held at it while the
    // time keeps the value asked for. A time above 8 s, NaN or infinity keeps the earlier 0.1 s
    // (4,410 frames). A NaN or negative rate keeps the time but gives length 0.
    const Case cases[] = {
        { "8 s at 192 kHz fills the line", 8.0f, 192000.0f, ZStereoDelay::lineSize, 8.0f },
        { "8 s at 384 kHz is held at the line", 8.0f, 384000.0f, ZStereoDelay::lineSize, 8.0f },
        { "a huge rate is held at the line", 1.0f, 1e30f, ZStereoDelay::lineSize, 1.0f },
        { "8.5 s is ignored", 8.5f, 44100.0f, 4410, 0.1f },
        { "NaN is ignored", kNaN, 44100.0f, 4410, 0.1f },
        { "+kInf is ignored", std::numeric_limits<float>::infinity(), 44100.0f, 4410, 0.1f },
        { "NaN rate gives length 0", 1.0f, kNaN, 0, 1.0f },
        { "negative rate gives length 0", 1.0f, -44100.0f, 0, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto d = preparedDelay (44100.0, 1.0f);
        // Sets a known 0.1 s first, so the ignored cases can be seen leaving it in place.
        d->setTimeLeft (0.1f, 44100.0f);
        d->setTimeLeft (c.seconds, c.rate);
        EXPECT_EQ (d->getLengthLeft(), c.expectedLength);
        EXPECT_EQ (d->getTimeLeft(), c.expectedTime);
    }

    // A whole line: the impulse returns after exactly 1,536,000 frames.
    auto d = preparedDelay (192000.0, 1.0f);
    // 8 s at 384 kHz is held at lineSize, so both sides use the whole line.
    d->setTimeLeft (8.0f, 384000.0f);
    d->setTimeRight (8.0f, 384000.0f);
    d->setFeedback (0.0f);
    const auto out = run (*d, ZStereoDelay::lineSize + 10, 1.0f, 0.0f);
    EXPECT_EQ (firstNonZero (out.left), ZStereoDelay::lineSize);
    // The right input is 0 and feedback is 0, so the right side never sounds.
    EXPECT_EQ (firstNonZero (out.right), -1);
}

TEST (StereoDelay, AShorterLengthTakesEffectAtOnce)
{
    auto d = preparedDelay (44100.0, 1.0f);
    d->setTimeLeft (0.1f, 44100.0f); // 4410
    d->setTimeRight (0.1f, 44100.0f);
    d->setFeedback (0.0f);
    // After 3,000 silent frames the write position is 3,000, well past the new length of 50.
    for (int n = 0; n < 3000; ++n)
        d->processSample (0.0f, 0.0f);

    // The write position (3000) lies past the new length: it wraps in the
    // next frame, and the impulse written there returns 50 frames later.
    d->setTimeLeft (50.5f / 44100.0f, 44100.0f);
    d->setTimeRight (50.5f / 44100.0f, 44100.0f);
    // This frame wraps the write position inside the new length before the impulse arrives.
    d->processSample (0.0f, 0.0f);
    const auto out = run (*d, 200, 1.0f, 1.0f);
    // 50.5 frames' worth of time truncates to a length of 50.
    EXPECT_EQ (firstNonZero (out.left), 50);
    EXPECT_EQ (firstNonZero (out.right), 50);
}

TEST (StereoDelay, MixRisesFromZeroAfterConstructionAndSitsAtItsTargetAfterAReset)
{
    // Fresh: the first frame is almost dry, the ramp rises over 441 frames.
    ZStereoDelay fresh;
    fresh.clear();
    fresh.designFilters (44100.0);
    fresh.setTimeLeft (0.0f, 44100.0f);
    fresh.setFeedback (0.0f);
    fresh.processSample (1.0f, 1.0f);
    // With length 0 the wet path is still silent in the first frame, so the output is the dry part
    // alone: 1 - 1/441 = 440/441. The mix has moved one step of 441 up from zero.
    EXPECT_NEAR (fresh.getOutLeft(), 440.0f / 441.0f, 1e-6f);

    // After the reset that the chain's prepare does, the mix is at 1 at once.
    auto d = preparedDelay (44100.0, 1.0f);
    d->setTimeLeft (0.0f, 44100.0f);
    d->setFeedback (0.0f);
    d->processSample (1.0f, 1.0f);
    // The mix is already 1, so there is no dry part, and the wet path's one-frame delay leaves
    // frame 0 at exactly 0.
    EXPECT_EQ (d->getOutLeft(), 0.0f);
}
