// Knob and fader functions: what each function id stores for a position,
// whether the engine or the groups recompute, the position a refresh shows
// and the double-click position.
#include "CEditorMaps.h"
#include "CSliderFunction.h"
#include "EditorFunctionFixture.h"
#include "ZTables.h"

#include <cmath>
#include <functional>

namespace
{
using edtest::EngineWithGroups;

// One row of the instrument and effect table: the function id, the position applied, how to read
// the stored setting back, and what the engine must show afterwards.
struct InstrumentCase
{
    const char* name;
    int function;
    double x;
    // Reads the one field that the function writes, so each row checks its own setting and not the
    // whole record.
    std::function<double (const ZInstrumentSettings&)> read;
    double stored;
    // True when one apply must raise the engine's recompute count by exactly one; false when the
    // value is only stored.
    bool recomputes;
    double shown; // position a refresh shows afterwards
};

TEST (SliderFunction, InstrumentAndEffectFunctionsStoreTheirSetting)
{
    // The rows trace each mapping with numbers. Volume spans -30 to +6 dB, so 0 dB sits at 1 -
    // 6/36. Pan is 2x - 1. The LFO rate is 0.02 + 20x Hz, and a refresh shows rate / 20. The
    // velocity floor truncates -60 + 60x toward zero: 0.999 gives -0.06, which becomes 0 and then
    // shows as 1. Fixed velocity truncates 127x: 0.5 gives 63.5, which becomes 63 and shows as
    // 63/127.
    const std::vector<InstrumentCase> cases {
        { "glide 0.25 -> 250 ms", 1, 0.25, [] (auto& s) { return s.glideMs; }, 250.0, false, 0.25 },
        { "volume 0 -> -30 dB", 2, 0.0, [] (auto& s) { return s.volumeDb; }, -30.0, true, 0.0 },
        { "volume 1 -> +6 dB", 2, 1.0, [] (auto& s) { return s.volumeDb; }, 6.0, true, 1.0 },
        { "volume at its default -> 0 dB", 2, 1.0 - 6.0 / 36.0, [] (auto& s) { return s.volumeDb; }, 0.0, true, 1.0 - 6.0 / 36.0 },
        { "pan 0.25 -> -0.5", 3, 0.25, [] (auto& s) { return s.pan; }, -0.5, true, 0.25 },
        { "lfo rate 0 -> 0.02 Hz, shown at 0.001", 4, 0.0, [] (auto& s) { return s.lfoRateHz; }, 0.02, true, 0.001 },
        { "lfo rate 1 -> 20.02 Hz", 4, 1.0, [] (auto& s) { return s.lfoRateHz; }, 20.02, true, 1.001 },
        { "lfo depth stores only", 5, 0.3, [] (auto& s) { return s.lfoDepth; }, 0.3, false, 0.3 },
        { "controller 91 level stores only", 6, 0.7, [] (auto& s) { return s.controller91Level; }, 0.7, false, 0.7 },
        { "velocity floor 0.999 truncates to 0", 7, 0.999, [] (auto& s) { return s.velocityMinDb; }, 0.0, true, 1.0 },
        { "velocity floor 0.5 -> -30", 7, 0.5, [] (auto& s) { return s.velocityMinDb; }, -30.0, true, 0.5 },
        { "velocity span 0 -> -30", 8, 0.0, [] (auto& s) { return s.velocitySpanDb; }, -30.0, true, 0.0 },
        { "velocity span 0.5 -> -15", 8, 0.5, [] (auto& s) { return s.velocitySpanDb; }, -15.0, true, 0.5 },
        { "filter cutoff", 10, 0.4, [] (auto& s) { return s.filterCutoff; }, 0.4, true, 0.4 },
        { "fixed velocity 1 -> 127", 11, 1.0, [] (auto& s) { return s.fixedVelocity; }, 127.0, false, 1.0 },
        { "fixed velocity 0.5 -> 63", 11, 0.5, [] (auto& s) { return s.fixedVelocity; }, 63.0, false, 63.0 / 127.0 },
        { "distortion drive", 400, 0.37, [] (auto& s) { return s.distortionDrive; }, 0.37, true, 0.37 },
        { "distortion gain", 401, 0.37, [] (auto& s) { return s.distortionGain; }, 0.37, true, 0.37 },
        { "distortion mix", 402, 0.37, [] (auto& s) { return s.distortionMix; }, 0.37, true, 0.37 },
        { "delay time", 405, 0.37, [] (auto& s) { return s.delayTime; }, 0.37, true, 0.37 },
        { "delay feedback", 406, 0.37, [] (auto& s) { return s.delayFeedback; }, 0.37, true, 0.37 },
        { "delay mix", 407, 0.37, [] (auto& s) { return s.delayMix; }, 0.37, true, 0.37 },
        { "chorus rate", 408, 0.37, [] (auto& s) { return s.chorusRate; }, 0.37, true, 0.37 },
        { "chorus depth", 409, 0.37, [] (auto& s) { return s.chorusDepth; }, 0.37, true, 0.37 },
        { "chorus mix", 410, 0.37, [] (auto& s) { return s.chorusMix; }, 0.37, true, 0.37 },
        { "reverb size", 411, 0.37, [] (auto& s) { return s.reverbSize; }, 0.37, true, 0.37 },
        { "reverb damping", 412, 0.37, [] (auto& s) { return s.reverbDamping; }, 0.37, true, 0.37 },
        { "reverb width", 413, 0.37, [] (auto& s) { return s.reverbWidth; }, 0.37, true, 0.37 },
        { "reverb mix", 414, 0.37, [] (auto& s) { return s.reverbMix; }, 0.37, true, 0.37 },
    };

    // Each row gets a fresh engine, so recompute counts and settings never carry over from one row
    // to the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineWithGroups e;
        ASSERT_TRUE (e.loaded);
        const int before = e.recomputes();

        // An empty group list is passed because these functions write only the engine's settings.
        CSliderFunction::apply (e.engine, {}, c.function, c.x);

        EXPECT_NEAR (c.read (e.engine.settings), c.stored, 1.0e-4);
        EXPECT_EQ (e.recomputes() - before, c.recomputes ? 1 : 0);
        // A null group is passed to check that instrument and effect positions come from the
        // engine alone.
        EXPECT_NEAR (CSliderFunction::getPosition (e.engine, nullptr, c.function), c.shown, 1.0e-5);
        EXPECT_TRUE (e.takeQueue().empty()) << "no MIDI for a settings function";
    }
}

TEST (SliderFunction, NonFunctionsChangeNothing)
{
    // Ids 12, 99 and 399 fall between the known ranges. 328 is one past the last controller id,
    // 327. 403 and 404 are gaps inside the effect ids. 0 and -3 lie below all of them.
    for (int function : { 0, 12, 99, 108, 328, 399, 403, 404, 415, -3 })
    {
        SCOPED_TRACE (function);
        EngineWithGroups e;
        // The records are copied before the apply so that a byte-wise memcmp can show that no
        // field at all changed.
        const auto settingsBefore = e.engine.settings;
        const auto groupBefore = e.group (0)->settings;
        const int recomputes = e.recomputes();

        CSliderFunction::apply (e.engine, { e.group (0) }, function, 0.7);

        EXPECT_EQ (std::memcmp (&settingsBefore, &e.engine.settings, sizeof (settingsBefore)), 0);
        EXPECT_EQ (std::memcmp (&groupBefore, &e.group (0)->settings, sizeof (groupBefore)), 0);
        EXPECT_EQ (e.recomputes(), recomputes);
        EXPECT_TRUE (e.takeQueue().empty()) << "328..399 name no controller";
        // For an unknown id, the position reads 0, and -1 is the default that marks "no
        // double-click position".
        EXPECT_EQ (CSliderFunction::getPosition (e.engine, e.group (0), function), 0.0);
        EXPECT_EQ (CSliderFunction::getDefaultPosition (function), -1.0);
    }
}

// The bend is 2x - 1 and the target is the pitch ratio of bend × 2 semitones. So 0.5 gives a ratio
// of 1, and 0 gives semitonesToRatio(-2).
TEST (SliderFunction, PitchBendSetsTheEngineBendAndTarget)
{
    struct Case
    {
        const char* name;
        double x;
        float bend;
        float target;
    };
    const Case cases[] {
        { "centre", 0.5, 0.0f, 1.0f },
        { "top: +2 semitones with the default range", 1.0, 1.0f, semitonesToRatio (2.0f) },
        { "bottom", 0.0, -1.0f, semitonesToRatio (-2.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineWithGroups e;
        const int recomputes = e.recomputes();
        CSliderFunction::apply (e.engine, {}, CSliderFunction::pitchBend, c.x);
        EXPECT_FLOAT_EQ (e.engine.getPitchBend(), c.bend);
        EXPECT_FLOAT_EQ (e.engine.getPitchTarget(), c.target);
        // A pitch bend sets the engine's bend directly and must not trigger a recompute.
        EXPECT_EQ (e.recomputes(), recomputes);
        EXPECT_DOUBLE_EQ (CSliderFunction::getPosition (e.engine, nullptr, CSliderFunction::pitchBend), c.x);
    }
}

TEST (SliderFunction, ControllerFunctionsQueueAControlChange)
{
    struct Case
    {
        const char* name;
        int function;
        double x;
        int controller, value;
    };
    const Case cases[] {
        { "207 at 0.5: 63.5 rounds away from zero", 207, 0.5, 7, 64 },
        { "200 at 1", 200, 1.0, 0, 127 },
        { "327 at 0", 327, 0.0, 127, 0 },
        { "210 at 0.1", 210, 0.1, 10, 13 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineWithGroups e;
        const auto settingsBefore = e.engine.settings;
        CSliderFunction::apply (e.engine, {}, c.function, c.x);

        const auto events = e.takeQueue();
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].status, 0xB0);
        EXPECT_EQ (events[0].data1, c.controller);
        EXPECT_EQ (events[0].data2, c.value);
        // A controller function only queues MIDI, so the settings must stay the same byte for
        // byte.
        EXPECT_EQ (std::memcmp (&settingsBefore, &e.engine.settings, sizeof (settingsBefore)), 0);
        // Controllers have no double-click position.
        EXPECT_EQ (CSliderFunction::getDefaultPosition (c.function), -1.0);
    }
}

TEST (SliderFunction, ControllerKnobShowsTheEnginesLastValue)
{
    EngineWithGroups e;
    // Controller 7 at 127 is queued. The two blocks rendered below let the engine process it
    // before the knob is read.
    e.engine.postMidiEvent (0xB0, 0, 7, 127, 0);
    float left[64] {}, right[64] {};
    float* channels[] { left, right };
    e.engine.setSampleRate (44100.0f);
    e.engine.renderBlock (channels, 2, 64);
    e.engine.renderBlock (channels, 2, 64);
    EXPECT_DOUBLE_EQ (CSliderFunction::getPosition (e.engine, nullptr, 207), 1.0);
    // Id 208 is controller 8, which was never sent, so it shows 0.
    EXPECT_DOUBLE_EQ (CSliderFunction::getPosition (e.engine, nullptr, 208), 0.0);
}

// Like InstrumentCase, but the value is read from a group's settings. The recompute flag here is
// about the groups' zones, not the engine.
struct GroupCase
{
    const char* name;
    int function;
    double x;
    std::function<double (const ZGroupSettings&)> read;
    double stored;
    bool recomputes;
};

TEST (SliderFunction, GroupFunctionsWriteEveryListedGroup)
{
    // Attack, decay and sustain scale as 2x, so 0.75 gives 1.5. Release decay is 1000x ms. Tune is
    // -12 + 24x semitones, so 0.25 gives -6.
    const std::vector<GroupCase> cases {
        { "group volume 0 -> -30 dB", 100, 0.0, [] (auto& g) { return g.volumeDb; }, -30.0, true },
        { "group volume 1 -> +6 dB", 100, 1.0, [] (auto& g) { return g.volumeDb; }, 6.0, true },
        { "attack 0.75 -> 1.5", 101, 0.75, [] (auto& g) { return g.attackScale; }, 1.5, true },
        { "decay 0.25 -> 0.5", 102, 0.25, [] (auto& g) { return g.decayScale; }, 0.5, true },
        { "sustain 1 -> 2", 103, 1.0, [] (auto& g) { return g.sustainScale; }, 2.0, true },
        { "release 0.5 -> 1", 104, 0.5, [] (auto& g) { return g.releaseScale; }, 1.0, true },
        { "release-trigger decay 0.3 -> 300 ms", 105, 0.3, [] (auto& g) { return g.releaseDecayMs; }, 300.0, true },
        { "group pan 1 -> 1", 106, 1.0, [] (auto& g) { return g.pan; }, 1.0, true },
        { "tune 1 -> +12, no recompute", 107, 1.0, [] (auto& g) { return g.tuneSemitones; }, 12.0, false },
        { "tune 0.25 -> -6", 107, 0.25, [] (auto& g) { return g.tuneSemitones; }, -6.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineWithGroups e;
        ASSERT_TRUE (e.loaded);
        // Exactly four groups are needed, because the test writes groups 0 and 2 and leaves group
        // 1 alone.
        ASSERT_EQ (e.engine.getNumGroups(), 4);
        // A volume written behind the zones' back: a recompute picks it up.
        for (int i = 0; i < 4; ++i)
            if (c.function != CSliderFunction::groupVolume)
                zk::relaxedStore (e.group (i)->settings.volumeDb, -20.0f);
        // This is group 0's zone gain before the apply. After a group recompute it must differ,
        // since the stored -20 dB volume is only then folded in.
        const float staleGain = e.zoneGain (0);
        const auto untouched = e.group (1)->settings;
        const int recomputes = e.recomputes();

        // The null entry in the list must be skipped without a crash. Group 1 is left out on
        // purpose.
        CSliderFunction::apply (e.engine, { e.group (0), nullptr, e.group (2) }, c.function, c.x);

        for (int i : { 0, 2 })
        {
            SCOPED_TRACE (i);
            EXPECT_NEAR (c.read (e.group (i)->settings), c.stored, 1.0e-4);
            // A gain that differs from the stale one shows that the function recomputed that
            // group's zones.
            EXPECT_EQ (e.zoneGain (i) != staleGain, c.recomputes);
        }
        EXPECT_EQ (std::memcmp (&untouched, &e.group (1)->settings, sizeof (untouched)), 0) << "group 1 is not in the list";
        // Group 1 is compared with group 0's earlier gain, so an unlisted group keeps its old
        // gain.
        EXPECT_EQ (e.zoneGain (1), staleGain);
        EXPECT_EQ (e.recomputes(), recomputes) << "group functions do not recompute the engine";

        EXPECT_NEAR (CSliderFunction::getPosition (e.engine, e.group (0), c.function), c.x, 1.0e-5);
        // With no group given, a group function has nothing to show and reads 0.
        EXPECT_EQ (CSliderFunction::getPosition (e.engine, nullptr, c.function), 0.0);
    }
}

TEST (SliderFunction, GroupFunctionWithoutGroupsChangesNothing)
{
    EngineWithGroups e;
    const auto before = e.group (0)->settings;
    // Both the empty list and a list holding only null must leave every group untouched.
    CSliderFunction::apply (e.engine, {}, CSliderFunction::groupAttack, 1.0);
    CSliderFunction::apply (e.engine, { nullptr }, CSliderFunction::groupAttack, 1.0);
    EXPECT_EQ (std::memcmp (&before, &e.group (0)->settings, sizeof (before)), 0);
}

TEST (SliderFunction, PositionsOutsideTheRangeAreClamped)
{
    EngineWithGroups e;
    // 3.0 is clamped to 1, the top of the volume range, which is +6 dB.
    CSliderFunction::apply (e.engine, {}, CSliderFunction::volume, 3.0);
    EXPECT_FLOAT_EQ (e.engine.settings.volumeDb, 6.0f);
    // A NaN position is rejected, so the +6 dB from the line before must survive.
    CSliderFunction::apply (e.engine, {}, CSliderFunction::volume, std::nan (""));
    EXPECT_FLOAT_EQ (e.engine.settings.volumeDb, 6.0f) << "a position that is no number stores nothing";
    // -1 is clamped to 0, so controller 7 is sent with the value 0.
    CSliderFunction::apply (e.engine, {}, 207, -1.0);
    const auto events = e.takeQueue();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].data2, 0);
}

TEST (SliderFunction, DoubleClickPositions)
{
    struct Case
    {
        int function;
        double position;
    };
    // -1 marks ids with no default: fixed velocity (11) and every controller id. The delay time
    // and feedback defaults, 0.25 and 0.3, differ from the usual 0.5.
    const Case cases[] {
        { 1, 0.5 }, { 2, 1.0 - 6.0 / 36.0 }, { 3, 0.5 }, { 4, 0.0 }, { 5, 0.0 }, { 6, 0.0 }, { 7, 0.0 }, { 8, 1.0 },
        { 9, 0.5 }, { 10, 1.0 }, { 11, -1.0 },
        { 100, 1.0 - 6.0 / 36.0 }, { 101, 0.5 }, { 102, 0.5 }, { 103, 0.5 }, { 104, 0.5 }, { 105, 0.0 }, { 106, 0.5 }, { 107, 0.5 },
        { 200, -1.0 }, { 263, -1.0 }, { 327, -1.0 },
        { 400, 0.5 }, { 401, 0.5 }, { 402, 0.5 }, { 405, 0.25 }, { 406, 0.3 }, { 407, 0.5 }, { 408, 0.5 }, { 409, 0.5 },
        { 410, 0.5 }, { 411, 0.5 }, { 412, 0.5 }, { 413, 0.5 }, { 414, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        EXPECT_DOUBLE_EQ (CSliderFunction::getDefaultPosition (c.function), c.position);
    }

    // The volume default is 0 dB.
    EngineWithGroups e;
    // Applying the volume default must store 0 dB, which ties getDefaultPosition to the -30 to +6
    // dB map.
    CSliderFunction::apply (e.engine, {}, CSliderFunction::volume, CSliderFunction::getDefaultPosition (CSliderFunction::volume));
    EXPECT_NEAR (e.engine.settings.volumeDb, 0.0f, 1.0e-5f);
}

TEST (SliderFunction, ProportionMapsAreInverses)
{
    struct Case
    {
        double min, max;
    };
    // Each range is checked at both ends and for round trips. A round trip must return within
    // 1e-12, so the two maps must invert each other across the whole range.
    for (const auto& c : { Case { -30, 6 }, Case { -60, 0 }, Case { -30, 0 }, Case { 0, 1 } })
    {
        SCOPED_TRACE (c.min);
        EXPECT_DOUBLE_EQ (CEditorMaps::proportionToValue (0.0, c.min, c.max), c.min);
        EXPECT_DOUBLE_EQ (CEditorMaps::proportionToValue (1.0, c.min, c.max), c.max);
        for (double x : { 0.0, 0.2, 0.5, 0.9, 1.0 })
            EXPECT_NEAR (CEditorMaps::valueToProportion (CEditorMaps::proportionToValue (x, c.min, c.max), c.min, c.max), x, 1.0e-12);
    }
    // A range below 0 tops out at 0.
    EXPECT_DOUBLE_EQ (CEditorMaps::proportionToValue (1.0, -30.0, -10.0), 0.0);
}
} // namespace
