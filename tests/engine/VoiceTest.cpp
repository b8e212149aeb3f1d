/*
 * Checks the in-memory voice against values computed by hand or by the shared routines. VoiceRig
 * writes one sample file and builds a one-pool instrument over it, and frameValue reads reference
 * frames directly from the wave description. The tests cover envelope timing on DC samples, gain
 * ramps, velocity gain, pitch from rates and tuning, glide, loop wrapping, interpolation at double
 * positions, stealing and queued notes, and zone destruction. They also cover LFO and pitch-bend
 * following, and that block rendering matches per-sample rendering. Zone settings are changed
 * before updateCoefficients and before startNote, so the voice uses the new values.
 */
#include "SampleZones.h"
#include "TempDir.h"
#include "VoicePoolInstrument.h"
#include "ZGroup.h"
#include "ZTables.h"
#include "ZVoice.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// One in-memory voice, its instrument and a zone over a written sample.
struct VoiceRig
{
    // Built like PairRig's in-memory pool with int16 storage.
    explicit VoiceRig (const WaveDesc& desc, int voices = 1) : instrument (false, true)
    {
        instrument.createVoices (voices);
        zone = makeZone (instrument, dir.file ("sample.wav"), desc);
    }

    ZVoice& voice (size_t i = 0) { return instrument.voice (i); }
    ZZoneSettings& zs() { return zone->settings; }

    TempDir dir;
    VoicePoolInstrument instrument;
    std::unique_ptr<ZZone> zone;
};

// Reference value of one frame: the 16-bit sample divided by 32768. The frame index is clamped to
// the last frame, so reads past the end repeat it. A mono file returns its one channel for either
// side.
float frameValue (const WaveDesc& desc, uint64_t frame, int channel)
{
    const uint64_t ch = desc.channels;
    const uint64_t f = std::min<uint64_t> (frame, desc.frames() - 1);
    return static_cast<float> (desc.samples[f * ch + (ch == 1 ? 0 : static_cast<uint64_t> (channel))]) / 32768.0f;
}
} // namespace

// 16384 and -8192 give exactly 0.5 and -0.25. At increment 1 every position is an integer, so each
// interpolation type must return the frame itself, and the output must equal the sample times the
// current level bitwise. Attack and release times are 10 ms.
TEST (Voice, DcSampleAtRootKeyComesOutExactlyThroughEveryEnvelopeStage)
{
    struct Case
    {
        const char* name;
        float sustainDb;
        int32_t interpolation;
        int attackSteps;      // steps until the level is 1 (10 ms at 44.1 kHz)
        int releaseSteps;     // steps until the voice stops after note-off, 0: not checked
    };
    const Case cases[] = {
        { "sustain at full level, linear", 0.0f, 0, 439, 439 },
        { "sustain at full level, optimal", 0.0f, 2, 439, 439 },
        { "sustain at -6 dB, cubic", -6.0f, 1, 439, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto desc = constantWave (2, 20000, 16384, -8192); // 0.5 and -0.25
        desc.rootKey (60);
        VoiceRig rig (desc);
        rig.zs().attackMs = 10.0f;
        rig.zs().decayMs = 20.0f;
        rig.zs().sustainDb = c.sustainDb;
        rig.zs().releaseMs = 10.0f;
        rig.zs().ignoreVelocity = 1;
        rig.zone->updateCoefficients();
        rig.instrument.settings.interpolation = c.interpolation;

        ZVoice& v = rig.voice();
        ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 100, 0));
        EXPECT_EQ (v.getIncrement(), 1.0);

        int attackEnd = 0;
        float previous = 0.0f;
        for (int s = 1; s <= 8000; ++s)
        {
            float l = 0.0f, r = 0.0f;
            ASSERT_TRUE (v.render (l, r));
            // Until the level first reaches exactly 1, it must rise strictly; after that, the
            // decay must never rise.
            ASSERT_EQ (l, 0.5f * v.getLevel()) << s;
            ASSERT_EQ (r, -0.25f * v.getLevel()) << s;
            if (attackEnd == 0)
            {
                ASSERT_GT (v.getLevel(), previous) << "the attack rises";
                if (v.getLevel() == 1.0f)
                    attackEnd = s;
            }
            else
            {
                ASSERT_LE (v.getLevel(), previous) << "the decay falls";
            }
            previous = v.getLevel();
        }
        EXPECT_EQ (attackEnd, c.attackSteps);
        // After 8000 steps the decay has settled at the sustain level, for example -6 dB gives
        // 10^(-0.3), about 0.501.
        EXPECT_NEAR (v.getLevel(), std::pow (10.0f, c.sustainDb / 20.0f), 1e-3);

        v.noteOff();
        int steps = 0;
        float l = 0.0f, r = 0.0f;
        while (true)
        {
            ++steps;
            ASSERT_LT (steps, 10000);
            if (! v.render (l, r))
                break;
            ASSERT_EQ (l, 0.5f * v.getLevel());
            ASSERT_EQ (r, -0.25f * v.getLevel());
            ASSERT_LT (v.getLevel(), previous) << "the release falls";
            previous = v.getLevel();
        }
        EXPECT_FALSE (v.isActive());
        // Release steps are checked only for full sustain, since a release from -6 dB starts at a
        // lower level.
        if (c.releaseSteps > 0)
        {
            EXPECT_EQ (steps, c.releaseSteps);
        }
    }
}

// Case 1 uses play mode 1 with zero attack and release. Case 2 gives a fast release from full
// level, which takes 44 steps even though releaseMs is 500. Case 3 uses stepsBeforeOff -1, so it
// skips note-off, and end frame 30 ends the voice 30 steps into a 1000 ms attack.
TEST (Voice, EnvelopeEdges)
{
    struct Case
    {
        const char* name;
        int32_t playMode;
        float attackMs;
        float releaseMs;
        uint64_t endFrame;
        bool fast;              // fast release instead of note-off
        int stepsBeforeOff;
        int expectedSteps;      // steps after note-off (or after the start when no note-off) until idle
    };
    const Case cases[] = {
        { "attack 0 ms: full level at the first step, then release 0 in one-shot stops at once", 1, 0.0f, 0.0f, 5000, false, 1, 1 },
        { "fast release from full level ends after 44 steps", 0, 0.0f, 500.0f, 5000, true, 5, 44 },
        { "the end frame stops the voice during its attack", 0, 1000.0f, 100.0f, 30, false, -1, 30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VoiceRig rig (constantWave (1, 6000, 8000));
        rig.zs().playMode = c.playMode;
        rig.zs().attackMs = c.attackMs;
        rig.zs().releaseMs = c.releaseMs;
        rig.zs().endFrame = c.endFrame;
        rig.zone->updateCoefficients();
        ZVoice& v = rig.voice();
        ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 127, 0));
        float l, r;
        if (c.stepsBeforeOff >= 0)
        {
            for (int s = 0; s < c.stepsBeforeOff; ++s)
                ASSERT_TRUE (v.render (l, r));
            EXPECT_EQ (v.getLevel(), 1.0f);
            c.fast ? v.fastRelease() : v.noteOff();
        }
        int steps = 0;
        while (v.render (l, r))
            ASSERT_LT (++steps, 10000);
        // steps counts the renders that returned true; the +1 adds the final call that returned
        // false.
        EXPECT_EQ (steps + 1, c.expectedSteps);
        EXPECT_FALSE (v.isActive());
    }
}

TEST (Voice, GainsStartAtTheirTargetsAndRampBySteps)
{
    VoiceRig rig (constantWave (1, 5000, 16384));
    // With ignoreVelocity, velocity 1 still gives full gain, so the first frame is 16384/32768 =
    // 0.5 with no fade-in.
    rig.zs().ignoreVelocity = 1;
    rig.zone->updateCoefficients();
    ZVoice& v = rig.voice();
    ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 1, 0));
    float l, r;
    ASSERT_TRUE (v.render (l, r));
    EXPECT_EQ (l, 0.5f) << "a new voice starts at its full target gain";

    // The zone's gain drops from 1 to 0: the voice fades in steps of 0.01.
    zk::relaxedStore (rig.zone->gain, 0.0f);
    int steps = 0;
    float last = l;
    do
    {
        ASSERT_TRUE (v.render (l, r));
        ASSERT_LT (l, last);
        last = l;
        ++steps;
    } while (l > 0.0f && steps < 1000);
    // Steps of 0.01 from 1 down to 0 take 100 renders; one step of slack is allowed either way.
    EXPECT_GE (steps, 99);
    EXPECT_LE (steps, 101);
}

TEST (Voice, VelocityGainFollowsTheSumRule)
{
    struct Case
    {
        const char* name;
        int32_t minDb, spanDb;
        uint8_t velocity;
        float expectedDb;
    };
    // The expected values follow dB = minDb + curve(velocity) × |minDb + spanDb|. For example, -60
    // and -30 at velocity 127 give -60 + 1 × 90 = +30 dB. With the defaults at velocity 0, the
    // concave curve's 0.01 floor gives -48 + 0.01 × 48. The level is measured against the raw
    // sample value 1000/32768.
    const Case cases[] = {
        { "defaults, full velocity: 0 dB", -48, 0, 127, 0.0f },
        { "-60 and -30: the span is |-90|, +30 dB at full velocity", -60, -30, 127, 30.0f },
        { "defaults, velocity 0: the concave curve's floor", -48, 0, 0, -48.0f + 0.01f * 48.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VoiceRig rig (constantWave (1, 1000, 1000));
        rig.instrument.settings.velocityMinDb = c.minDb;
        rig.instrument.settings.velocitySpanDb = c.spanDb;
        ZVoice& v = rig.voice();
        ASSERT_TRUE (v.startNote (rig.zone.get(), 60, c.velocity, 0));
        float l, r;
        ASSERT_TRUE (v.render (l, r));
        EXPECT_NEAR (20.0f * std::log10 (l / (1000.0f / 32768.0f)), c.expectedDb, 0.01f);
    }
}

// The increment is fileRate / 44100 times the ratio for the transposition. For example, group tune
// 1 plus 50 cents plus key 62 over root 60 gives 1 + 0.5 + 2 = 3.5 semitones. A 48 kHz file at the
// root gives 48000/44100, about 1.088.
TEST (Voice, PitchFromRatesNotesAndTuning)
{
    struct Case
    {
        const char* name;
        uint32_t fileRate;
        int32_t fixedPitch;
        float groupTune, fineCents;
        uint8_t note;
        float semitones; // expected transposition
    };
    const Case cases[] = {
        { "48 kHz sample on a 44.1 kHz host at the root", 48000, 0, 0.0f, 0.0f, 60, 0.0f },
        { "an octave above the root", 44100, 0, 0.0f, 0.0f, 72, 12.0f },
        { "fixed pitch ignores the key", 44100, 1, 0.0f, 0.0f, 40, 0.0f },
        { "group tune 1 and fine tune 50 cents", 44100, 0, 1.0f, 50.0f, 62, 3.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto desc = constantWave (1, 1000, 1000);
        desc.sampleRate = c.fileRate;
        desc.rootKey (60);
        TempDir dir;
        VoicePoolInstrument instrument (false, true);
        instrument.createVoices (1);
        ZGroup group ("g");
        // release() leaves the zone's lifetime to the group, which deleteAllZones ends at the end
        // of the case.
        ZZone* zone = makeZone (instrument, dir.file ("s.wav"), desc).release();
        ASSERT_NE (zone, nullptr);
        zone->settings.fixedPitch = c.fixedPitch;
        zone->settings.fineTuneCents = c.fineCents;
        group.settings.tuneSemitones = c.groupTune;
        group.addZone (zone);

        ZVoice& v = instrument.voice (0);
        ASSERT_TRUE (v.startNote (zone, c.note, 100, 0));
        const float rate = static_cast<float> (c.fileRate) / 44100.0f;
        EXPECT_EQ (v.getIncrement(), static_cast<double> (rate * semitonesToRatio (c.semitones)));
        group.deleteAllZones();
    }
}

// The last note is set to 60 and the new note is 72, an octave up. So a mono glide starts at half
// the final increment. Poly has no glide and must reach its target at the first step.
TEST (Voice, GlideReachesItsTargetOnSchedule)
{
    // 100 ms at 44.1 kHz: 4,410 steps.
    struct Case
    {
        const char* name;
        int32_t voiceMode;
        bool legato;          // a second note on the sounding voice
        double startRatio;    // increment / final increment right after the start
        int steps;            // steps until the glide ratio reaches its target (0: no glide)
    };
    const Case cases[] = {
        { "mono: a fresh note starts at the last note's pitch", 1, false, 0.5, 4410 },
        { "legato: the sounding voice glides to the new note", 2, true, 0.5, 4410 },
        { "poly: no glide", 0, false, 1.0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto desc = constantWave (1, 30000, 1000);
        desc.loop (100, 20000).rootKey (60);
        VoiceRig rig (desc);
        rig.instrument.settings.voiceMode = c.voiceMode;
        rig.instrument.settings.glideMs = 100.0f;
        rig.instrument.setLastNote (60);
        ZVoice& v = rig.voice();
        float l, r;
        if (c.legato)
        {
            ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 100, 0));
            for (int s = 0; s < 10; ++s)
                ASSERT_TRUE (v.render (l, r));
        }
        const double before = v.getPosition();
        ASSERT_TRUE (v.startNote (rig.zone.get(), 72, 100, 0));
        const double finalIncrement = static_cast<double> (semitonesToRatio (12.0f));
        if (c.legato)
        {
            EXPECT_EQ (v.getPosition(), before) << "a legato note does not restart the sample";
        }
        EXPECT_NEAR (v.getIncrement() / finalIncrement, c.startRatio, 1e-3);

        int reached = 0;
        double previous = v.getIncrement();
        for (int s = 1; s <= 6000 && reached == 0; ++s)
        {
            ASSERT_TRUE (v.render (l, r));
            ASSERT_GE (v.getIncrement(), previous);
            previous = v.getIncrement();
            // The glide ratio's end value differs by mode: 1 for a fresh mono note, and the octave
            // ratio for a legato change on the sounding voice.
            if (v.getGlideRatio() == (c.legato ? semitonesToRatio (12.0f) : 1.0f))
                reached = s;
        }
        if (c.steps == 0)
        {
            EXPECT_EQ (reached, 1);
        }
        else
        {
            EXPECT_GE (reached, c.steps - 1);
            EXPECT_LE (reached, c.steps + 1);
        }
        EXPECT_NEAR (v.getIncrement() / finalIncrement, 1.0, 1e-6);
    }
}

TEST (Voice, LoopWrapStaysInsideTheLoopWhateverTheIncrement)
{
    struct Case
    {
        const char* name;
        uint64_t start, loopStart, loopEnd;
        float increment;
    };
    // Every start and increment is a multiple of 1/4, so the expected positions are exact in
    // double. For example, 1999 + 1.5 = 2000.5, which folds to 1000 + fmod(1000.5, 1000) = 1000.5.
    const Case cases[] = {
        { "1999 + 1.5 wraps to 1000.5", 1999, 1000, 2000, 1.5f },
        { "increment longer than the loop", 0, 1000, 1010, 37.25f },
        { "increment far longer than the loop", 990, 1000, 1010, 1000.5f },
        { "huge increment on a one-frame loop", 0, 1500, 1501, 4096.75f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VoiceRig rig (periodicWave (2, 3000, 3000));
        rig.zs().playMode = 2;
        rig.zs().startFrame = c.start;
        rig.zs().loopStart = c.loopStart;
        rig.zs().loopEnd = c.loopEnd;
        // The 1000 ms release keeps the voice sounding through all 500 steps after the note-off at
        // step 100.
        rig.zs().releaseMs = 1000.0f;
        rig.instrument.setPitchRatio (c.increment);
        ZVoice& v = rig.voice();
        ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 100, 0));
        ASSERT_EQ (v.getIncrement(), static_cast<double> (c.increment));

        // Exact in binary: the unrolled position and its place in the loop.
        const double length = static_cast<double> (c.loopEnd - c.loopStart);
        double unrolled = static_cast<double> (c.start);
        for (int s = 0; s < 500; ++s)
        {
            float l, r;
            ASSERT_TRUE (v.render (l, r));
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            unrolled += c.increment;
            const double expected = unrolled < static_cast<double> (c.loopEnd)
                                        ? unrolled
                                        : static_cast<double> (c.loopStart) + std::fmod (unrolled - static_cast<double> (c.loopStart), length);
            ASSERT_EQ (v.getPosition(), expected) << "step " << s;
            if (unrolled >= static_cast<double> (c.loopEnd))
            {
                ASSERT_GE (v.getPosition(), static_cast<double> (c.loopStart));
                ASSERT_LT (v.getPosition(), static_cast<double> (c.loopEnd));
            }
            if (s == 100)
                v.noteOff(); // the wrap applies in the release too
        }
    }
}

TEST (Voice, InterpolatesAtTheDoublePositionAsTheSharedRoutineDoes)
{
    // 200000 frames put positions near the end within reach of the clamped reference reads. Type 5
    // takes the unknown-type path, which returns frames at integer positions and 0 between them.
    const auto desc = periodicWave (2, 200000, 200000, 7);
    for (int32_t type : { 0, 1, 2, 5 })
    {
        SCOPED_TRACE (type);
        VoiceRig rig (desc);
        rig.instrument.settings.interpolation = type;
        ZVoice& v = rig.voice();
        ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 100, 0));

        // Positions near both ends, integer ones, and one past 3 s where a
        // float position would quantise the fraction to 1/64.
        const double positions[] = { 0.0, 0.25, 0.75, 1.5, 17.0, 1234.125, 132300.3, 199997.6, 199998.5, 199999.0, 199999.9 };
        for (double p : positions)
        {
            SCOPED_TRACE (p);
            const auto i = static_cast<int64_t> (p);
            const double f = p - static_cast<double> (i);
            float el, er;
            if (f == 0.0)
            {
                el = frameValue (desc, static_cast<uint64_t> (i), 0);
                er = frameValue (desc, static_cast<uint64_t> (i), 1);
            }
            else
            {
                // Frames before 0 count as silence, and frameValue repeats the last frame past the
                // end. readInterpolated must handle both edges the same way.
                auto at = [&] (int64_t k, int ch) { return k < 0 ? 0.0f : frameValue (desc, static_cast<uint64_t> (k), ch); };
                el = interpolateSample (static_cast<float> (f), at (i - 1, 0), at (i, 0), at (i + 1, 0), at (i + 2, 0), type);
                er = interpolateSample (static_cast<float> (f), at (i - 1, 1), at (i, 1), at (i + 1, 1), at (i + 2, 1), type);
            }
            float l, r;
            v.readInterpolated (p, l, r);
            EXPECT_EQ (l, el);
            EXPECT_EQ (r, er);
        }
        // 132300.3 lies between 2^17 and 2^18, where a float's spacing is 1/64. It rounds to
        // 132300.296875, a different fraction that the optimal type must reflect.
        if (type == 2)
        {
            // The test can tell the double position from a float-rounded one.
            float l, r, lf, rf;
            v.readInterpolated (132300.3, l, r);
            v.readInterpolated (static_cast<double> (static_cast<float> (132300.3)), lf, rf);
            EXPECT_NE (l, lf);
        }
    }
}

// A stolen voice refuses startNote and keeps only the last note it is given, matched on both note
// and channel.
TEST (Voice, StealStopAndQueuedNotes)
{
    auto desc = constantWave (1, 44100, 16000);
    VoiceRig rig (desc);
    auto other = makeZone (rig.instrument, rig.dir.file ("other.wav"), constantWave (1, 44100, -8000));
    ASSERT_TRUE (other);
    other->settings.ignoreVelocity = 1;
    ZVoice& v = rig.voice();
    float l, r;

    // Steal on an idle voice does nothing: the next note starts at once.
    v.steal();
    ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 100, 0));
    EXPECT_EQ (v.getZone(), rig.zone.get());

    // A stolen voice queues the note; only the last queued note stays.
    for (int s = 0; s < 10; ++s)
        ASSERT_TRUE (v.render (l, r));
    v.steal();
    EXPECT_TRUE (v.isReleasing());
    EXPECT_FALSE (v.startNote (other.get(), 61, 100, 3));
    EXPECT_FALSE (v.startNote (other.get(), 62, 100, 3));
    EXPECT_FALSE (v.isQueuedNote (61, 3));
    EXPECT_TRUE (v.isQueuedNote (62, 3));
    EXPECT_FALSE (v.isQueuedNote (62, 2));

    // The old note fades out in 44 steps, then the queued note starts fresh.
    int steps = 0;
    while (v.getZone() == rig.zone.get())
    {
        ASSERT_TRUE (v.render (l, r)) << "the queued note takes the voice over";
        ASSERT_LT (++steps, 100);
    }
    // The old note fades over the same 44 steps as a fast release, then the queued note starts at
    // position 0 with its own sample.
    EXPECT_EQ (steps, 44);
    EXPECT_EQ (v.getNote(), 62);
    EXPECT_EQ (v.getChannel(), 3);
    EXPECT_FALSE (v.isReleasing());
    EXPECT_EQ (v.getPosition(), 0.0) << "the queued note plays its first frame at the next step";
    ASSERT_TRUE (v.render (l, r));
    EXPECT_NEAR (l, -8000.0f / 32768.0f, 1e-4) << "the queued note's own sample";
    EXPECT_EQ (v.getPosition(), v.getIncrement());

    // stop() on a stolen voice starts its queued note; drop() discards it.
    v.steal();
    // stop() on a stolen voice starts its queued note at once, while drop() ends everything,
    // including the queue.
    ASSERT_FALSE (v.startNote (rig.zone.get(), 64, 100, 0));
    v.stop();
    EXPECT_TRUE (v.isActive());
    EXPECT_EQ (v.getNote(), 64);
    v.steal();
    ASSERT_FALSE (v.startNote (other.get(), 65, 100, 0));
    v.drop();
    EXPECT_FALSE (v.isActive());
    EXPECT_EQ (v.getZone(), nullptr);
    EXPECT_FALSE (v.isQueuedNote (65, 0));
    EXPECT_FALSE (v.render (l, r));

    // A cleared queue lets the stolen note end without a successor.
    ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 100, 0));
    // After clearQueuedNote, the stolen note must fade out and leave the voice idle instead of
    // starting the refused note 66.
    v.steal();
    ASSERT_FALSE (v.startNote (other.get(), 66, 100, 0));
    v.clearQueuedNote();
    steps = 0;
    while (v.render (l, r))
        ASSERT_LT (++steps, 100000);
    EXPECT_FALSE (v.isActive());
}

TEST (Voice, ZoneDestructionDropsQueuedNotesInsteadOfStartingThem)
{
    VoiceRig rig (constantWave (1, 44100, 16000), 2);
    auto doomed = makeZone (rig.instrument, rig.dir.file ("doomed.wav"), constantWave (1, 44100, 100));
    ASSERT_TRUE (doomed);
    ZVoice& a = rig.voice (0);
    ZVoice& b = rig.voice (1);
    ASSERT_TRUE (a.startNote (rig.zone.get(), 60, 100, 0));
    ASSERT_TRUE (b.startNote (doomed.get(), 61, 100, 0));
    a.steal();
    ASSERT_FALSE (a.startNote (doomed.get(), 62, 100, 0)); // queued on the zone about to go

    // Destroying the zone stops voice b, which plays it, and voice a, whose queued note targets
    // it. Voice a is left with no zone and no queued note, and it is free for a new note.
    doomed.reset();
    EXPECT_FALSE (a.isActive());
    EXPECT_FALSE (b.isActive());
    EXPECT_EQ (a.getZone(), nullptr);
    EXPECT_FALSE (a.isQueuedNote (62, 0));
    float l, r;
    EXPECT_FALSE (a.render (l, r));
    EXPECT_TRUE (a.startNote (rig.zone.get(), 63, 100, 0)) << "the voice is free again";
}

TEST (Voice, StolenTwiceInOneMillisecondStartsTheNewestNoteFresh)
{
    // Polyphony 2 with the pool's allocation: the first free voice, else
    // the one started earliest (lowest slot on a tie), stolen.
    TempDir dir;
    VoicePoolInstrument instrument (false, true);
    instrument.createVoices (2);
    std::vector<std::unique_ptr<ZZone>> zones;
    for (int k = 0; k < 4; ++k)
    {
        auto desc = constantWave (1, 44100, static_cast<int16_t> (1000 * (k + 1)));
        desc.rootKey (60);
        zones.push_back (makeZone (instrument, dir.file ("z" + std::to_string (k) + ".wav"), desc));
        ASSERT_TRUE (zones.back());
    }
    // Mirrors the pool's choice: the first idle voice, else the earliest start time. The strict <
    // keeps the lower slot on a tie.
    auto allocate = [&] () -> ZVoice& {
        size_t candidate = 0;
        double bound = 1e37;
        for (size_t j = 0; j < instrument.voiceCount(); ++j)
        {
            if (! instrument.voice (j).isActive())
                return instrument.voice (j);
            if (instrument.voice (j).getStartTime() < bound)
            {
                bound = instrument.voice (j).getStartTime();
                candidate = j;
            }
        }
        instrument.voice (candidate).steal();
        return instrument.voice (candidate);
    };
    auto noteOn = [&] (int k, double ms) {
        ZVoice& w = allocate();
        w.setStartTime (ms);
        w.startNote (zones[static_cast<size_t> (k)].get(), static_cast<uint8_t> (60 + k * 5), 100, 0);
    };

    // Note 0 takes slot 0 at 4 ms and note 1 takes slot 1 at 5 ms. Note 2 steals slot 0 (4 < 5)
    // and stamps it with 5 ms. Now both slots read 5, so note 3 steals slot 0 again. Slot 0 must
    // start note 75 (60 + 3 × 5) fresh, at 15 semitones above the root.
    noteOn (0, 4.0);
    noteOn (1, 5.0); // three notes in the same millisecond
    noteOn (2, 5.0); // steals slot 0 and queues
    noteOn (3, 5.0); // slot 0 again (tie): stolen a second time

    ZVoice& v = instrument.voice (0);
    EXPECT_TRUE (v.isActive());
    EXPECT_EQ (v.getZone(), zones[3].get());
    EXPECT_EQ (v.getNote(), 75);
    EXPECT_FALSE (v.isQueuedNote (70, 0)) << "the superseded note is dropped";
    EXPECT_EQ (v.getPosition(), 0.0);
    EXPECT_EQ (v.getLevel(), 0.0f) << "a fresh attack";
    EXPECT_EQ (v.getIncrement(), static_cast<double> (semitonesToRatio (15.0f)));
    EXPECT_EQ (instrument.voice (1).getZone(), zones[1].get());

    float l, r;
    for (int s = 0; s < 100; ++s)
        ASSERT_TRUE (v.render (l, r));
    EXPECT_EQ (v.getZone(), zones[3].get());
}

TEST (Voice, PitchFollowsTheLfoAndSettlesWhenItsDepthDropsToZero)
{
    auto desc = constantWave (1, 44100, 1000);
    desc.rootKey (60);
    VoiceRig rig (desc);
    // Destination 1 sends the LFO to pitch. With the output held at 1, a depth of 2 must give
    // exactly 2 semitones, and a depth of 0 must give unison on the very next step.
    rig.instrument.settings.lfoDestination = 1;
    rig.instrument.settings.lfoDepth = 0.0f;
    rig.instrument.setLfoOutput (1.0f);
    ZVoice& v = rig.voice();
    ASSERT_TRUE (v.startNote (rig.zone.get(), 60, 100, 0));
    EXPECT_EQ (v.getIncrement(), 1.0);

    float l, r;
    zk::relaxedStore (rig.instrument.settings.lfoDepth, 2.0f);
    ASSERT_TRUE (v.render (l, r));
    EXPECT_EQ (v.getIncrement(), static_cast<double> (semitonesToRatio (2.0f)));

    zk::relaxedStore (rig.instrument.settings.lfoDepth, 0.0f);
    ASSERT_TRUE (v.render (l, r));
    EXPECT_EQ (v.getIncrement(), 1.0) << "no stale LFO offset once the depth is 0";

    // A pitch-bend glide is followed while it lasts, and once more after.
    rig.instrument.setPitchGliding (true);
    rig.instrument.setPitchRatio (1.5f);
    ASSERT_TRUE (v.render (l, r));
    EXPECT_EQ (v.getIncrement(), 1.5);
    rig.instrument.setPitchGliding (false);
    rig.instrument.setPitchRatio (2.0f);
    ASSERT_TRUE (v.render (l, r));
    EXPECT_EQ (v.getIncrement(), 2.0);
    rig.instrument.setPitchRatio (3.0f);
    ASSERT_TRUE (v.render (l, r));
    EXPECT_EQ (v.getIncrement(), 2.0) << "no recomputation while nothing glides";
}

TEST (Voice, BlockRenderingEqualsPerSampleRendering)
{
    struct Case
    {
        const char* name;
        int32_t voiceMode;
        int32_t interpolation;
        float ratio;
        std::vector<int> blocks;
    };
    // The second case steals the voice at sample 700 and restarts it with note 67, so blocks must
    // span a steal and a queued start.
    const Case cases[] = {
        { "poly, optimal, fractional pitch, odd blocks", 0, 2, 1.37f, { 1, 7, 64, 3, 128, 500, 33 } },
        { "legato glide, cubic, blocks across the steal", 2, 1, 0.61f, { 256, 256, 100, 1, 1, 512 } },
        { "mono glide, linear", 1, 0, 2.5f, { 1000, 17, 200 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto desc = periodicWave (2, 4000, 250, 3);
        desc.loop (500, 1500).rootKey (60);
        VoiceRig perSample (desc), block (desc);
        for (VoiceRig* rig : { &perSample, &block })
        {
            rig->instrument.settings.voiceMode = c.voiceMode;
            rig->instrument.settings.glideMs = 5.0f;
            rig->instrument.settings.interpolation = c.interpolation;
            rig->instrument.setPitchRatio (c.ratio);
            rig->zs().attackMs = 3.0f;
            rig->zs().releaseMs = 2.0f;
            rig->zone->updateCoefficients();
        }

        // The same control events at the same samples for both.
        auto control = [&] (VoiceRig& rig, int sample) {
            ZVoice& v = rig.voice();
            if (sample == 0)
                v.startNote (rig.zone.get(), 60, 90, 0);
            if (sample == 300)
                v.startNote (rig.zone.get(), 64, 90, 0);
            if (sample == 700)
            {
                v.steal();
                v.startNote (rig.zone.get(), 67, 50, 0);
            }
            if (sample == 1500)
                v.noteOff();
        };
        std::vector<float> expectL, expectR, gotL, gotR;
        int total = 0;
        for (int n : c.blocks)
            total += n;
        for (int s = 0; s < total; ++s)
        {
            control (perSample, s);
            float l = 0.0f, r = 0.0f;
            if (! perSample.voice().render (l, r))
                l = r = 0.0f;
            expectL.push_back (l);
            expectR.push_back (r);
        }
        int at = 0;
        for (int n : c.blocks)
        {
            // Events fall on block starts: split blocks at the event samples.
            int left = n;
            while (left > 0)
            {
                control (block, at);
                int len = left;
                for (int e : { 300, 700, 1500 })
                    if (e > at && e < at + len)
                        len = e - at;
                std::vector<float> bl (static_cast<size_t> (len)), br (static_cast<size_t> (len));
                block.voice().renderBlock (bl.data(), br.data(), len);
                gotL.insert (gotL.end(), bl.begin(), bl.end());
                gotR.insert (gotR.end(), br.begin(), br.end());
                at += len;
                left -= len;
            }
        }
        ASSERT_EQ (gotL.size(), expectL.size());
        for (size_t s = 0; s < gotL.size(); ++s)
        {
            ASSERT_EQ (gotL[s], expectL[s]) << "sample " << s;
            ASSERT_EQ (gotR[s], expectR[s]) << "sample " << s;
        }
    }
}
