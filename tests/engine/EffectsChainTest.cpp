/*
 * Tests the five-stage effects chain (distortion, cabinet, delay, chorus, reverb), which is fed
 * one stereo frame at a time. Helpers build a prepared chain, default or all-on settings, and
 * noise or impulse frames, then run the frames through processSample. HandBuiltChain rebuilds the
 * stages from the same units, and the chain's output must match it bit for bit. The tests cover
 * switches, freezing while off, tempo-synced delay, rate limits, stability, hostile values and
 * settings posted from another thread. Each test calls prepare first, then setParameters and
 * setTempo, then processSample.
 */
#include "effects/ZEffectsChain.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Prepared at the given rate but given no settings yet.
std::unique_ptr<ZEffectsChain> preparedChain (double rate)
{
    auto chain = std::make_unique<ZEffectsChain>();
    chain->prepare (rate);
    return chain;
}

ZInstrumentSettings defaults()
{
    ZInstrumentSettings s;
    s.setToDefaults();
    return s;
}

// Left and right vectors always have the same length.
struct Frames
{
    std::vector<float> left, right;
};

// Left and right are drawn alternately from one generator, so the channels differ while the seed
// fixes both.
Frames noise (int count, unsigned seed, float level = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    Frames f;
    for (int n = 0; n < count; ++n)
    {
        f.left.push_back (dist (rng));
        f.right.push_back (dist (rng));
    }
    return f;
}

// A single unit frame at frame 0 on both channels, zeros after it.
Frames impulse (int count)
{
    Frames f { std::vector<float> (count, 0.0f), std::vector<float> (count, 0.0f) };
    f.left[0] = f.right[0] = 1.0f;
    return f;
}

// Processes frames [from, to), where to = -1 means the end. The chain keeps its state between
// calls, so consecutive ranges act like one run, and the result holds to - from frames.
Frames process (ZEffectsChain& chain, const Frames& in, int from = 0, int to = -1)
{
    if (to < 0)
        to = static_cast<int> (in.left.size());
    Frames out;
    for (int n = from; n < to; ++n)
    {
        float l = in.left[n], r = in.right[n];
        chain.processSample (l, r);
        out.left.push_back (l);
        out.right.push_back (r);
    }
    return out;
}

// The chain's stages rebuilt from the units, configured and run in the
// order the chain documents (or reversed, to show the order is observable).
struct HandBuiltChain
{
    // One unit per channel, left at index 0 and right at index 1.
    ZAmpUnit distortion[2];
    ZAmpUnit cabinet[2];
    ZStereoDelay delay;
    ZChorus chorus;
    juce::Reverb reverb;
    // The drive is applied on the first processed frame, not in the constructor.
    bool driveSet = false;
    float drive = 0.0f;
    double rate = 0.0;

    HandBuiltChain (double sampleRate, const ZInstrumentSettings& s) : rate (sampleRate)
    {
        reverb.setSampleRate (rate);
        chorus.prepare (static_cast<float> (rate));
        for (auto* unit : { &distortion[0], &distortion[1], &cabinet[0], &cabinet[1] })
            unit->prepare();
        delay.clear();
        reverb.reset();
        // At 44100 Hz this passes floor (441.0) = 441 samples.
        delay.resetMix (static_cast<int> (std::floor (rate * 0.01)));
        delay.designFilters (rate);

        drive = s.distortionDrive;
        for (auto& unit : distortion)
        {
            unit.setInputGain (s.distortionGain);
            unit.setMix (s.distortionMix);
        }
        delay.setTimeLeft (s.delayTime, static_cast<float> (rate));
        delay.setTimeRight (s.delayTime, static_cast<float> (rate));
        delay.setFeedback (s.delayFeedback);
        delay.setMix (s.delayMix);
        chorus.setRate (s.chorusRate);
        chorus.setDepth (s.chorusDepth);
        chorus.setMix (s.chorusMix);
        juce::Reverb::Parameters p;
        p.roomSize = s.reverbSize;
        p.damping = s.reverbDamping;
        p.wetLevel = s.reverbMix;
        // Dry and wet levels always add up to 1.
        p.dryLevel = 1.0f - s.reverbMix;
        p.width = s.reverbWidth;
        p.freezeMode = 0.0f;
        reverb.setParameters (p);
    }

    void processSample (float& l, float& r, bool reversed)
    {
        if (! driveSet)
        {
            for (auto& unit : distortion)
                unit.setDrive (drive, rate);
            driveSet = true;
        }
        // Rebuilt on every call because each lambda captures this call's l and r by reference.
        const std::function<void()> stages[] = {
            [&] { distortion[0].processDistortion (l); distortion[1].processDistortion (r); },
            [&] { cabinet[0].processCabinet (l); cabinet[1].processCabinet (r); },
            [&] { delay.processSample (l, r); l = delay.getOutLeft(); r = delay.getOutRight(); },
            [&] { chorus.processSample (l, r); },
            [&] { reverb.processStereo (&l, &r, 1); },
        };
        // Runs reverb first and distortion last, the exact reverse of the listed order.
        if (reversed)
            for (int i = 4; i >= 0; --i)
                stages[i]();
        else
            for (const auto& stage : stages)
                stage();
    }
};

// Defaults with all five switches on, plus a 10 ms delay, feedback 0.5 and drive 0.8.
ZInstrumentSettings everyStageOn()
{
    auto s = defaults();
    s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
    s.delayTime = 0.01f;
    s.delayFeedback = 0.5f;
    s.distortionDrive = 0.8f;
    return s;
}

// The five stage switches.
struct StageSwitch
{
    const char* name;
    // Pointer to the switch field, so one table drives every per-stage test.
    int32_t ZInstrumentSettings::*field;
};
const StageSwitch stageSwitches[] = {
    { "distortion", &ZInstrumentSettings::distortionOn }, { "cabinet", &ZInstrumentSettings::cabinetOn },
    { "delay", &ZInstrumentSettings::delayOn },           { "chorus", &ZInstrumentSettings::chorusOn },
    { "reverb", &ZInstrumentSettings::reverbOn },
};

// everyStageOn's amounts with only the given stage switched on.
ZInstrumentSettings onlyStageOn (int32_t ZInstrumentSettings::*field)
{
    auto s = everyStageOn();
    for (const auto& stage : stageSwitches)
        s.*stage.field = 0;
    s.*field = 1;
    return s;
}
} // namespace

TEST (EffectsChain, WithEverySwitchOffTheFramePassesUnchanged)
{
    auto chain = preparedChain (44100.0);
    auto s = everyStageOn();
    s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 0;
    chain->setParameters (s);

    const auto in = noise (2000, 1);
    const auto out = process (*chain, in);
    // With every switch off, output must be bit-identical to the input.
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
}

TEST (EffectsChain, StagesRunInTheirFixedOrder)
{
    const double rate = 44100.0;
    const auto s = everyStageOn();
    auto chain = preparedChain (rate);
    chain->setParameters (s);
    HandBuiltChain inOrder (rate, s), reversed (rate, s);

    const auto in = noise (3000, 2);
    bool reversedDiffers = false;
    for (size_t n = 0; n < in.left.size(); ++n)
    {
        float l = in.left[n], r = in.right[n];
        chain->processSample (l, r);
        float el = in.left[n], er = in.right[n];
        inOrder.processSample (el, er, false);
        // Exact equality on every frame: the chain must do the same arithmetic in the same order
        // as the hand-built stages.
        ASSERT_EQ (l, el) << n;
        ASSERT_EQ (r, er) << n;
        float xl = in.left[n], xr = in.right[n];
        reversed.processSample (xl, xr, true);
        // At least one frame must differ in reverse order, or the order test would prove nothing.
        reversedDiffers = reversedDiffers || xl != l || xr != r;
    }
    EXPECT_TRUE (reversedDiffers);
}

TEST (EffectsChain, EachSwitchControlsItsStageAlone)
{
    const auto in = noise (3000, 3);
    for (const auto& c : stageSwitches)
    {
        SCOPED_TRACE (c.name);
        auto s = onlyStageOn (c.field);
        auto chain = preparedChain (44100.0);
        chain->setParameters (s);
        const auto out = process (*chain, in);
        // Switching on only this stage must change both channels.
        EXPECT_NE (out.left, in.left);
        EXPECT_NE (out.right, in.right);

        // A switch is any non-zero value.
        s.*c.field = -7;
        auto other = preparedChain (44100.0);
        other->setParameters (s);
        // Only the left channel is compared; the result must match the run with the switch set to
        // 1.
        EXPECT_EQ (process (*other, in).left, out.left);
    }
}

TEST (EffectsChain, ASwitchedOffStageFreezesAndResumesWhereItStopped)
{
    const auto in = noise (3000, 4);
    const auto gap = noise (700, 5);
    for (const auto& c : stageSwitches)
    {
        SCOPED_TRACE (c.name);
        const auto on = onlyStageOn (c.field);
        auto off = on;
        off.*c.field = 0;

        auto steady = preparedChain (44100.0);
        steady->setParameters (on);
        const auto expected = process (*steady, in);

        auto paused = preparedChain (44100.0);
        paused->setParameters (on);
        // Frames 0 to 999 with the stage on.
        const auto first = process (*paused, in, 0, 1000);
        paused->setParameters (off);
        const auto during = process (*paused, gap);
        // While off, the 700 gap frames pass through untouched.
        EXPECT_EQ (during.left, gap.left);
        EXPECT_EQ (during.right, gap.right);
        paused->setParameters (on);
        // Frames 1000 to the end, after the stage is switched back on.
        const auto rest = process (*paused, in, 1000);

        std::vector<float> joined = first.left;
        joined.insert (joined.end(), rest.left.begin(), rest.left.end());
        // Equal to an uninterrupted run, so the gap frames left the stage's state untouched (left
        // channel only).
        EXPECT_EQ (joined, expected.left);
    }
}

TEST (EffectsChain, DelayTimesFollowSyncTempoAndBeatValue)
{
    struct Case
    {
        const char* name;
        int32_t syncLeft, syncRight;
        float bpm;
        int beats;
        float time;
        double rate;
        int lengthLeft, lengthRight;
    };
    // Every case starts from 0.25 s free time, set before the case applies.
    const Case cases[] = {
        { "1/4 at 120 BPM", 3, 3, 120.0f, 4, 0.25f, 44100.0, 22050, 22050 },
        { "sides independent", 3, 4, 120.0f, 4, 0.25f, 44100.0, 22050, 11025 },
        { "1/1 and 1/64", 1, 7, 120.0f, 4, 0.25f, 48000.0, 96000, 1500 },
        { "1/2 triplet", 8, 13, 120.0f, 4, 0.25f, 44100.0, static_cast<int> (44100.0f * static_cast<float> (2.0 / 3.0)),
          static_cast<int> (44100.0f * static_cast<float> (2.0 / 96.0)) },
        { "beat value 8 as given", 3, 3, 120.0f, 8, 0.25f, 44100.0, 44100, 44100 },
        { "1/1 at 20 BPM asks 12 s: kept", 1, 3, 20.0f, 4, 0.25f, 44100.0, 11025, 132300 },
        { "tempo 0 uses the free time", 3, 3, 0.0f, 4, 0.5f, 44100.0, 22050, 22050 },
        { "negative tempo uses the free time", 3, 3, -120.0f, 4, 0.1f, 44100.0, 4410, 4410 },
        { "NaN tempo uses the free time", 3, 3, kNaN, 4, 0.1f, 44100.0, 4410, 4410 },
        { "sync 0, 14, -1 use the free time", 0, 14, 120.0f, 4, 0.1f, 44100.0, 4410, 4410 },
        { "sync -1 and INT_MIN", -1, INT_MIN, 120.0f, 4, 0.1f, 44100.0, 4410, 4410 },
        { "8 s at 192 kHz fills the line", 0, 0, 120.0f, 4, 8.0f, 192000.0, 1536000, 1536000 },
        { "8 s at 384 kHz is held at the line", 0, 0, 120.0f, 4, 8.0f, 384000.0, 1536000, 1536000 },
        { "free time above 8 s: kept", 0, 0, 120.0f, 4, 8.5f, 44100.0, 11025, 11025 },
        { "beat value 0 gives the shortest delay", 3, 3, 120.0f, 0, 0.25f, 44100.0, 0, 0 },
        { "negative beat value gives the shortest delay", 3, 3, 120.0f, -4, 0.25f, 44100.0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto chain = preparedChain (c.rate);
        auto s = defaults();
        s.delayOn = 1;
        chain->setParameters (s);
        // The tempo is set between the two setParameters calls, so the second call must use it.
        chain->setTempo (c.bpm, c.beats);
        s.delaySyncLeft = c.syncLeft;
        s.delaySyncRight = c.syncRight;
        s.delayTime = c.time;
        // The first call set the 0.25 s free time; this one applies the case's fields.
        chain->setParameters (s);
        EXPECT_EQ (chain->getDelay().getLengthLeft(), c.lengthLeft);
        EXPECT_EQ (chain->getDelay().getLengthRight(), c.lengthRight);
    }

    // The synced length is what the listener hears.
    auto chain = preparedChain (44100.0);
    auto s = defaults();
    s.delayOn = 1;
    s.delaySyncLeft = 3;
    s.delaySyncRight = 5;
    s.delayMix = 1.0f;
    s.delayFeedback = 0.0f;
    chain->setParameters (s);
    // Mix 1 and feedback 0, so the first non-zero output is the delayed impulse; 23000 frames
    // reach past the 22050-sample left delay.
    const auto out = process (*chain, impulse (23000));
    EXPECT_EQ (firstNonZero (out.left), 22050);
    // One eighth of a second at 44100 Hz is 5512.5 samples, kept as 5512.
    EXPECT_EQ (firstNonZero (out.right), 5512);
}

TEST (EffectsChain, TheDelayIsReadOnlyWhileItIsOn)
{
    auto chain = preparedChain (44100.0);
    auto s = defaults();
    s.delayOn = 1;
    chain->setParameters (s);
    const int before = chain->getDelay().getLengthLeft();

    s.delayOn = 0;
    s.delayTime = 1.0f;
    chain->setParameters (s);
    // While the delay is off, a new delay time is not applied.
    EXPECT_EQ (chain->getDelay().getLengthLeft(), before);

    s.delayOn = 1; // switching on applies the current fields
    chain->setParameters (s);
    EXPECT_EQ (chain->getDelay().getLengthLeft(), 44100);
}

TEST (EffectsChain, AfterARateChangeTheNextSettingsFollowTheNewRate)
{
    auto s = defaults();
    s.delayOn = s.chorusOn = 1;
    s.chorusRate = 0.5f;

    auto chain = preparedChain (48000.0);
    chain->setParameters (s);
    // The default 0.25 s at 48000 Hz is 12000 samples.
    EXPECT_EQ (chain->getDelay().getLengthLeft(), 12000);

    // prepare alone: the delay keeps its samples, the LFOs restart at 0.7 and
    // 0.9 Hz ...
    chain->prepare (96000.0);
    // prepare keeps the length in samples, so the same 12000 samples now last only 0.125 s at 96
    // kHz.
    EXPECT_EQ (chain->getDelay().getLengthLeft(), 12000);
    EXPECT_EQ (chain->getChorus().getLfoLeft().frequency, 0.7f);
    EXPECT_EQ (chain->getChorus().getLfoRight().frequency, 0.9f);

    // ... and the fresh settings that follow it bring the 0.25 s back and the
    // chorus rate at the new rate.
    chain->setParameters (s);
    EXPECT_EQ (chain->getDelay().getLengthLeft(), 24000);
    EXPECT_EQ (chain->getDelay().getLengthRight(), 24000);
    const auto& lfoL = chain->getChorus().getLfoLeft();
    const auto& lfoR = chain->getChorus().getLfoRight();
    EXPECT_EQ (lfoL.frequency, 0.5f);
    EXPECT_EQ (lfoR.frequency, 0.6f);
    EXPECT_EQ (lfoL.sampleRate, 96000.0f);
    // Phase increment per sample, 0.5 Hz times 2 pi over 96000.
    EXPECT_EQ (lfoL.increment, 0.5f * lfoL.twoPi / 96000.0f);
}

TEST (EffectsChain, AfterARateChangeTheDistortionFollowsTheNewRate)
{
    auto s = defaults();
    s.distortionOn = 1;
    s.distortionDrive = 0.6f;
    s.distortionMix = 1.0f;

    // Three chains that end at 96 kHz with settled ramps and cleared
    // histories; only the first two received settings after the change.
    auto run = [&] (double firstRate, bool settingsAfter) {
        auto chain = preparedChain (firstRate);
        chain->setParameters (s);
        process (*chain, Frames { std::vector<float> (2000, 0.0f), std::vector<float> (2000, 0.0f) });
        chain->prepare (96000.0);
        if (settingsAfter)
            chain->setParameters (s);
        Frames sine;
        for (int n = 0; n < 400; ++n)
        {
            sine.left.push_back (0.4f * std::sin (0.05f * n));
            sine.right.push_back (0.4f * std::sin (0.07f * n));
        }
        return process (*chain, sine);
    };
    const auto changed = run (48000.0, true);
    const auto native = run (96000.0, true);
    const auto stale = run (48000.0, false);
    // Settings sent after the rate change must give the same output as a chain that was always at
    // 96 kHz.
    EXPECT_EQ (changed.left, native.left);
    EXPECT_EQ (changed.right, native.right);
    // Without new settings, the distortion still differs from that 96 kHz chain.
    EXPECT_NE (stale.left, native.left);
}

TEST (EffectsChain, ReverbFieldsApplyOnlyWhileItIsOn)
{
    const double rate = 44100.0;
    auto s = defaults();
    s.reverbSize = 0.1f;
    s.reverbMix = 0.9f;
    auto chain = preparedChain (rate);
    // Size 0.1 and mix 0.9 are sent while the reverb is off; the reference below never sees them.
    chain->setParameters (s); // off: nothing reaches the reverb

    s.reverbOn = 1;
    s.reverbSize = 0.8f;
    s.reverbDamping = 0.3f;
    s.reverbWidth = 0.4f;
    s.reverbMix = 0.25f;
    chain->setParameters (s);

    juce::Reverb reference;
    reference.setSampleRate (rate);
    reference.reset();
    juce::Reverb::Parameters p;
    p.roomSize = 0.8f;
    p.damping = 0.3f;
    p.wetLevel = 0.25f;
    p.dryLevel = 0.75f;
    p.width = 0.4f;
    p.freezeMode = 0.0f;
    // A reverb built with only the second set of values; the chain must match it exactly from the
    // first frame.
    reference.setParameters (p);

    const auto in = noise (3000, 6);
    const auto out = process (*chain, in);
    for (size_t n = 0; n < in.left.size(); ++n)
    {
        float l = in.left[n], r = in.right[n];
        reference.processStereo (&l, &r, 1);
        ASSERT_EQ (out.left[n], l) << n;
        ASSERT_EQ (out.right[n], r) << n;
    }
}

TEST (EffectsChain, HostRatesAreHeldToWhatTheUnitsSupport)
{
    struct Case
    {
        const char* name;
        double rate, expected;
    };
    const Case cases[] = {
        { "48 kHz", 48000.0, 48000.0 },
        { "0", 0.0, 44100.0 },
        { "negative", -44100.0, 44100.0 },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), 44100.0 },
        { "+inf", std::numeric_limits<double>::infinity(), 44100.0 },
        { "-inf", -std::numeric_limits<double>::infinity(), 44100.0 },
        { "1 Hz", 1.0, 1000.0 },
        { "1e12 Hz", 1e12, 768000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto chain = preparedChain (c.rate);
        EXPECT_EQ (chain->getSampleRate(), c.expected);
    }
}

TEST (EffectsChain, AmountsAreHeldWhereEachStageIsStable)
{
    // Out-of-range amounts that would make a feedback loop grow: the level
    // under steady noise must settle instead of growing.
    struct Case
    {
        const char* name;
        int32_t ZInstrumentSettings::*stage;
        float ZInstrumentSettings::*field;
        float value;
    };
    const Case cases[] = {
        { "delay feedback 2", &ZInstrumentSettings::delayOn, &ZInstrumentSettings::delayFeedback, 2.0f },
        { "delay feedback -2", &ZInstrumentSettings::delayOn, &ZInstrumentSettings::delayFeedback, -2.0f },
        { "reverb size 2", &ZInstrumentSettings::reverbOn, &ZInstrumentSettings::reverbSize, 2.0f },
        { "reverb damping 3", &ZInstrumentSettings::reverbOn, &ZInstrumentSettings::reverbDamping, 3.0f },
        { "reverb damping -1", &ZInstrumentSettings::reverbOn, &ZInstrumentSettings::reverbDamping, -1.0f },
    };
    const auto in = noise (40000, 8);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = defaults();
        // A 10 ms delay at full mix, so the delay's feedback loop is heard at once.
        s.delayTime = 0.01f;
        s.delayMix = 1.0f;
        s.*c.stage = 1;
        s.*c.field = c.value;
        auto chain = preparedChain (44100.0);
        chain->setParameters (s);
        const auto out = process (*chain, in);

        auto peak = [&] (int from, int to) {
            float p = 0.0f;
            for (int n = from; n < to; ++n)
                p = std::max ({ p, std::fabs (out.left[n]), std::fabs (out.right[n]) });
            return p;
        };
        // Peak of frames 10000 to 19999 against 30000 to 39999; a growing loop would make the
        // later window larger.
        const float early = peak (10000, 20000), late = peak (30000, 40000);
        // Checked first, since a NaN peak would make the comparison below meaningless.
        EXPECT_TRUE (std::isfinite (late));
        EXPECT_LT (late, 2.0f * early);
    }
}

TEST (EffectsChain, HostileValuesLeaveEveryOutputFiniteAndTheRecordUntouched)
{
    using Change = std::function<void (ZInstrumentSettings&, double&, float&, int&)>;
    struct Case
    {
        std::string name;
        Change change;
    };
    std::vector<Case> cases;

    const std::pair<const char*, float ZInstrumentSettings::*> floatFields[] = {
        { "distortionDrive", &ZInstrumentSettings::distortionDrive },
        { "distortionGain", &ZInstrumentSettings::distortionGain },
        { "distortionMix", &ZInstrumentSettings::distortionMix },
        { "delayTime", &ZInstrumentSettings::delayTime },
        { "delayFeedback", &ZInstrumentSettings::delayFeedback },
        { "delayMix", &ZInstrumentSettings::delayMix },
        { "chorusRate", &ZInstrumentSettings::chorusRate },
        { "chorusDepth", &ZInstrumentSettings::chorusDepth },
        { "chorusMix", &ZInstrumentSettings::chorusMix },
        { "reverbSize", &ZInstrumentSettings::reverbSize },
        { "reverbDamping", &ZInstrumentSettings::reverbDamping },
        { "reverbWidth", &ZInstrumentSettings::reverbWidth },
        { "reverbMix", &ZInstrumentSettings::reverbMix },
    };
    // 8 values for each of 13 fields give 104 cases.
    const float floatValues[] = { kNaN, kInf, -kInf, 1e30f, -1e30f, -1.0f, 2.0f, 3.4e38f };
    for (const auto& named : floatFields)
        for (float v : floatValues)
            cases.push_back ({ std::string (named.first) + " = " + std::to_string (v),
                               [field = named.second, v] (ZInstrumentSettings& s, double&, float&, int&) { s.*field = v; } });

    const std::pair<const char*, int32_t ZInstrumentSettings::*> intFields[] = {
        { "delaySyncLeft", &ZInstrumentSettings::delaySyncLeft },
        { "delaySyncRight", &ZInstrumentSettings::delaySyncRight },
        { "distortionOn", &ZInstrumentSettings::distortionOn },
        { "reverbOn", &ZInstrumentSettings::reverbOn },
    };
    // 4 values for each of 4 integer fields give 16 cases.
    for (const auto& named : intFields)
        for (int32_t v : { INT_MIN, -1, 14, INT_MAX })
            cases.push_back ({ std::string (named.first) + " = " + std::to_string (v),
                               [field = named.second, v] (ZInstrumentSettings& s, double&, float&, int&) { s.*field = v; } });

    for (double rate : { 0.0, -1.0, static_cast<double> (kNaN), static_cast<double> (kInf), -static_cast<double> (kInf),
                         1e-30, 1.0, 30.0, 1e12, 1e300 })
        cases.push_back ({ "rate " + std::to_string (rate), [rate] (ZInstrumentSettings&, double& r, float&, int&) { r = rate; } });

    // 6 tempos times 5 beat values; both sync fields are set, so each tempo is actually used.
    for (float bpm : { 0.0f, -120.0f, kNaN, kInf, 1e-30f, 1e30f })
        for (int b : { 4, 0, -4, INT_MIN, INT_MAX })
            cases.push_back ({ "tempo " + std::to_string (bpm) + " beats " + std::to_string (b),
                               [bpm, b] (ZInstrumentSettings& s, double&, float& t, int& beats) {
                                   t = bpm;
                                   beats = b;
                                   s.delaySyncLeft = 1;
                                   s.delaySyncRight = 13;
                               } });

    cases.push_back ({ "everything at once", [] (ZInstrumentSettings& s, double& r, float& t, int& b) {
                          s.distortionDrive = s.distortionGain = s.distortionMix = 1e30f;
                          s.delayTime = s.delayFeedback = s.delayMix = kNaN;
                          s.chorusRate = s.chorusDepth = s.chorusMix = -1e30f;
                          s.reverbSize = s.reverbDamping = s.reverbWidth = s.reverbMix = kInf;
                          s.delaySyncLeft = INT_MIN;
                          r = 0.0;
                          t = kNaN;
                          b = INT_MIN;
                      } });

    const auto in = noise (1024, 7, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = everyStageOn();
        double rate = 44100.0;
        float bpm = 120.0f;
        int beats = 4;
        c.change (s, rate, bpm, beats);

        auto chain = std::make_unique<ZEffectsChain>();
        chain->prepare (rate);
        chain->setTempo (bpm, beats);
        // A byte copy taken before setParameters, so the memcmp below shows the chain left the
        // caller's record unchanged.
        const auto stored = s;
        chain->setParameters (s);
        EXPECT_EQ (std::memcmp (&stored, &s, sizeof (s)), 0);
        // Whatever the input, both delay lengths stay between 0 and ZStereoDelay::lineSize.
        EXPECT_GE (chain->getDelay().getLengthLeft(), 0);
        EXPECT_LE (chain->getDelay().getLengthLeft(), ZStereoDelay::lineSize);
        EXPECT_LE (chain->getDelay().getLengthRight(), ZStereoDelay::lineSize);

        const auto out = process (*chain, in);
        for (size_t n = 0; n < out.left.size(); ++n)
            ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
    }
}

TEST (EffectsChain, SettingsFromAnotherThreadWhileProcessing)
{
    // Parameter writers post values while the audio thread processes: no
    // lock, no data race (checked under ThreadSanitizer), outputs stay finite.
    auto chain = preparedChain (48000.0);
    chain->setTempo (120.0f, 4);
    chain->setParameters (everyStageOn());

    std::atomic<bool> done { false };
    std::thread writer ([&] {
        auto s = everyStageOn();
        // A relaxed flag is enough to stop the loop; it only ends the writer and orders no data.
        for (int i = 0; ! done.load (std::memory_order_relaxed); ++i)
        {
            s.distortionDrive = static_cast<float> (i % 10) / 10.0f;
            s.delayTime = 0.001f * static_cast<float> (1 + i % 50);
            s.delaySyncLeft = i % 14;
            s.chorusRate = static_cast<float> (i % 7);
            s.reverbSize = static_cast<float> (i % 5) / 5.0f;
            // A bool stored in the int32 switch, so chorus and reverb keep toggling while audio
            // runs.
            s.chorusOn = i % 3 != 0;
            s.reverbOn = i % 4 != 0;
            chain->setParameters (s);
            // The tempo cycles through 90 to 149 BPM, and the beat value alternates between 4 and
            // 8.
            chain->setTempo (90.0f + static_cast<float> (i % 60), 4 << (i % 2));
        }
    });

    const auto in = noise (8192, 9);
    const auto out = process (*chain, in);
    // Set only after the whole buffer has been processed, so the writer runs for the full audio
    // run.
    done.store (true, std::memory_order_relaxed);
    writer.join();

    for (size_t n = 0; n < out.left.size(); ++n)
        ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
}

TEST (EffectsChain, AmountsBeyondTheHostRangesAreUsedAsGiven)
{
    // Mixes, input gain, depth and width outside 0..1 are passed on as they
    // are: the chain plays unlike the same value cut to 0..1, and finite.
    struct Case
    {
        const char* name;
        int32_t ZInstrumentSettings::*stage;
        float ZInstrumentSettings::*field;
        // clamped is the same value cut into 0..1, used as a second run to compare against.
        float value, clamped;
    };
    const Case cases[] = {
        { "distortion gain 1.5", &ZInstrumentSettings::distortionOn, &ZInstrumentSettings::distortionGain, 1.5f, 1.0f },
        { "distortion mix 1.5", &ZInstrumentSettings::distortionOn, &ZInstrumentSettings::distortionMix, 1.5f, 1.0f },
        { "distortion mix -0.5", &ZInstrumentSettings::distortionOn, &ZInstrumentSettings::distortionMix, -0.5f, 0.0f },
        { "delay mix 2", &ZInstrumentSettings::delayOn, &ZInstrumentSettings::delayMix, 2.0f, 1.0f },
        { "chorus depth 3", &ZInstrumentSettings::chorusOn, &ZInstrumentSettings::chorusDepth, 3.0f, 1.0f },
        { "chorus mix -1", &ZInstrumentSettings::chorusOn, &ZInstrumentSettings::chorusMix, -1.0f, 0.0f },
        { "reverb mix 1.25", &ZInstrumentSettings::reverbOn, &ZInstrumentSettings::reverbMix, 1.25f, 1.0f },
        { "reverb width 2", &ZInstrumentSettings::reverbOn, &ZInstrumentSettings::reverbWidth, 2.0f, 1.0f },
        { "reverb width -1", &ZInstrumentSettings::reverbOn, &ZInstrumentSettings::reverbWidth, -1.0f, 0.0f },
    };
    const double rate = 44100.0;
    const auto in = noise (3000, 12);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = onlyStageOn (c.stage);
        s.*c.field = c.value;
        auto chain = preparedChain (rate);
        chain->setParameters (s);
        const auto out = process (*chain, in);

        auto clampedSettings = s;
        clampedSettings.*c.field = c.clamped;
        auto clampedChain = preparedChain (rate);
        clampedChain->setParameters (clampedSettings);
        const auto clampedOut = process (*clampedChain, in);
        // The output must differ from the clamped run, which shows the chain does not clamp this
        // value itself (left channel only).
        EXPECT_NE (out.left, clampedOut.left);

        // Even unclamped amounts must leave every sample finite.
        for (size_t n = 0; n < out.left.size(); ++n)
            ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
    }
}
