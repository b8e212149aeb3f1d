// Each host parameter writes exactly the engine setting it drives; group
// parameters follow the loaded instrument's groups and skip missing ones.
#include "PluginTestSupport.h"
#include "ZGroup.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

namespace
{
// Bytes of a record that differ from a snapshot, as offsets.
template <typename Record>
std::vector<size_t> changedWords (const Record& before, const Record& after)
{
    // Comparing in 4-byte steps matches the float and int32 fields the tests inspect, so a write
    // to one field shows up as exactly one offset, such as {offsetof(ZInstrumentSettings, pan)},
    // and a word whose bytes differ in several places is reported once.
    std::vector<size_t> changed;
    const auto* a = reinterpret_cast<const unsigned char*> (&before);
    const auto* b = reinterpret_cast<const unsigned char*> (&after);
    for (size_t offset = 0; offset < sizeof (Record); offset += 4)
        if (std::memcmp (a + offset, b + offset, 4) != 0)
            changed.push_back (offset);
    return changed;
}

// Reads through memcpy rather than a cast pointer, so the record's bytes are reinterpreted without
// alignment or aliasing trouble.
template <typename Record>
float floatAt (const Record& r, size_t offset)
{
    float f;
    std::memcpy (&f, reinterpret_cast<const unsigned char*> (&r) + offset, 4);
    return f;
}

// The integer counterpart of floatAt, used for switch fields whose stored 1 or 0 is read back as
// an int32 word.
template <typename Record>
int32_t intAt (const Record& r, size_t offset)
{
    int32_t i;
    std::memcpy (&i, reinterpret_cast<const unsigned char*> (&r) + offset, 4);
    return i;
}
} // namespace

// Each case sets one host parameter on a fresh processor and requires that exactly one word of the
// instrument settings changes and that it holds the expected value, so a parameter that also
// touched a neighbouring field would fail.
TEST (ParameterWrite, EachInstrumentAndEffectParameterWritesItsField)
{
    // id is the host parameter id, value what the host sends, offset the only field allowed to
    // change and expected what that field must then hold.
    struct Case
    {
        const char* id;
        float value;
        size_t offset;
        float expected;
    };
    const Case cases[] = {
        { "2", -12.0f, offsetof (ZInstrumentSettings, volumeDb), -12.0f },
        { "3", 0.25f, offsetof (ZInstrumentSettings, pan), 0.25f },
        { "1", 0.25f, offsetof (ZInstrumentSettings, glideMs), 250.0f }, // seconds to milliseconds
        { "10", 0.5f, offsetof (ZInstrumentSettings, filterCutoff), 0.5f },
        { "4", 7.5f, offsetof (ZInstrumentSettings, lfoRateHz), 7.5f },
        { "5", 0.3f, offsetof (ZInstrumentSettings, lfoDepth), 0.3f },
        { "400", 0.4f, offsetof (ZInstrumentSettings, distortionDrive), 0.4f },
        { "401", 0.45f, offsetof (ZInstrumentSettings, distortionGain), 0.45f },
        { "402", 0.55f, offsetof (ZInstrumentSettings, distortionMix), 0.55f },
        { "405", 3.0f, offsetof (ZInstrumentSettings, delayTime), 3.0f },
        { "406", 0.6f, offsetof (ZInstrumentSettings, delayFeedback), 0.6f },
        { "407", 0.65f, offsetof (ZInstrumentSettings, delayMix), 0.65f },
        { "408", 0.7f, offsetof (ZInstrumentSettings, chorusRate), 0.7f },
        { "409", 0.75f, offsetof (ZInstrumentSettings, chorusDepth), 0.75f },
        { "410", 0.8f, offsetof (ZInstrumentSettings, chorusMix), 0.8f },
        { "411", 0.85f, offsetof (ZInstrumentSettings, reverbSize), 0.85f },
        { "412", 0.9f, offsetof (ZInstrumentSettings, reverbDamping), 0.9f },
        { "413", 0.35f, offsetof (ZInstrumentSettings, reverbWidth), 0.35f },
        { "414", 0.15f, offsetof (ZInstrumentSettings, reverbMix), 0.15f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // A new processor per case keeps an earlier case's write out of this case's before
        // snapshot.
        CTVX processor;
        const auto before = processor.engine.settings;
        setParameter (processor, c.id, c.value);
        const auto after = processor.engine.settings;

        // Comparing against a one-element vector fails both when nothing changed and when any
        // other word changed as well.
        EXPECT_EQ (changedWords (before, after), std::vector<size_t> { c.offset });
        // The tolerance is relative plus a small floor: for the glide case 250 × 1e-4 + 1e-5 ≈
        // 0.025, for pan 0.25 × 1e-4 + 1e-5 = 0.000035.
        EXPECT_NEAR (floatAt (after, c.offset), c.expected, std::abs (c.expected) * 1.0e-4f + 1.0e-5f);
    }
}

// Switch parameters store an int 1 for a host value of 1.0 and 0 for 0.0; only the write of 1 is
// checked for touching nothing else.
TEST (ParameterWrite, SwitchesWriteOneOrZero)
{
    struct Case
    {
        const char* id;
        size_t offset;
    };
    const Case cases[] = {
        { "200", offsetof (ZInstrumentSettings, distortionOn) },
        { "201", offsetof (ZInstrumentSettings, delayOn) },
        { "202", offsetof (ZInstrumentSettings, chorusOn) },
        { "203", offsetof (ZInstrumentSettings, reverbOn) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        CTVX processor;
        const auto before = processor.engine.settings;

        setParameter (processor, c.id, 1.0f);
        EXPECT_EQ (changedWords (before, processor.engine.settings), std::vector<size_t> { c.offset });
        EXPECT_EQ (intAt (processor.engine.settings, c.offset), 1);

        setParameter (processor, c.id, 0.0f);
        EXPECT_EQ (intAt (processor.engine.settings, c.offset), 0);
    }
}

// Group parameters use the id "<group index> <code>"; each case writes group 0 and requires one
// changed word in that group's settings and none in the instrument's.
TEST (ParameterWrite, GroupParametersWriteTheirGroupsField)
{
    struct Case
    {
        int code;
        float value;
        size_t offset;
    };
    const Case cases[] = {
        { 100, -6.0f, offsetof (ZGroupSettings, volumeDb) },
        { 101, 0.5f, offsetof (ZGroupSettings, attackScale) },
        { 102, 1.5f, offsetof (ZGroupSettings, decayScale) },
        { 103, 0.25f, offsetof (ZGroupSettings, sustainScale) },
        { 104, 2.0f, offsetof (ZGroupSettings, releaseScale) },
        { 106, -0.5f, offsetof (ZGroupSettings, pan) },
        { 107, 12.0f, offsetof (ZGroupSettings, tuneSemitones) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        CTVX processor;
        auto* group = processor.engine.getGroup (0);
        // A default processor already has a group 0, so these writes have a target without loading
        // anything.
        ASSERT_NE (group, nullptr);
        const auto groupBefore = group->settings;
        const auto instrumentBefore = processor.engine.settings;

        // For example, code 107 gives the id "0 107".
        setParameter (processor, "0 " + juce::String (c.code), c.value);

        EXPECT_EQ (changedWords (groupBefore, group->settings), std::vector<size_t> { c.offset });
        EXPECT_NEAR (floatAt (group->settings, c.offset), c.value, 1.0e-4f);
        // A group parameter must not spill into the instrument-level settings.
        EXPECT_TRUE (changedWords (instrumentBefore, processor.engine.settings).empty());
    }
}

TEST (ParameterWrite, GroupParameterFollowsTheLoadedInstrument)
{
    CTVX processor;
    TempDir dir;
    // Loading replaces the default instrument; the asserts pin down that the new one has exactly
    // one group, named "Tone Group".
    ASSERT_TRUE (loadTone (processor, dir));
    ASSERT_EQ (processor.engine.getNumGroups(), 1);
    ASSERT_EQ (processor.engine.getGroup (0)->name, "Tone Group");

    // The write must reach the group the loaded instrument now has at index 0.
    setParameter (processor, "0 107", 12.0f);
    EXPECT_EQ (processor.engine.getGroup (0)->settings.tuneSemitones, 12.0f);
}

// Indexes 1 to 9 name groups the instrument lacks: 9 × 7 = 63 writes, none of which may change
// group 0 or create a group.
TEST (ParameterWrite, GroupParameterForAMissingGroupIsIgnored)
{
    CTVX processor;
    ASSERT_EQ (processor.engine.getNumGroups(), 1);
    const auto before = processor.engine.getGroup (0)->settings;

    for (int g = 1; g < 10; ++g)
        for (const char* code : { "100", "101", "102", "103", "104", "106", "107" })
            setParameter (processor, juce::String (g) + " " + code, 0.5f);

    EXPECT_TRUE (changedWords (before, processor.engine.getGroup (0)->settings).empty());
    EXPECT_EQ (processor.engine.getNumGroups(), 1);
}

// While a load holds the structure, a group write is discarded outright rather than kept for
// later.
TEST (ParameterWrite, GroupParameterDuringALoadIsDroppedThread)
{
    CTVX processor;
    auto* group = processor.engine.getGroup (0);
    const auto before = group->settings;

    // The true argument marks the hold as a load, unlike the refill walk below.
    StructureHolder load (processor, true);
    setParameter (processor, "0 100", -20.0f);
    load.finish (true);

    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    // Running a block gives any deferred write its chance to apply; the snapshot staying equal
    // shows the write was dropped, not postponed.
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (changedWords (before, group->settings).empty());

    // Once the load is over the next change lands.
    setParameter (processor, "0 100", -20.0f);
    // With nothing holding the structure, the write applies at once, without a further block.
    EXPECT_NEAR (group->settings.volumeDb, -20.0f, 1.0e-4f);
}

// During a refill walk (no load), group writes are kept and applied by the next audio block, with
// the last value per field winning and writes to absent groups ignored.
TEST (ParameterWrite, GroupParameterDuringARefillWalkLandsWithTheNextBlockThread)
{
    CTVX processor;
    auto* group = processor.engine.getGroup (0);
    const auto before = group->settings;

    // The engine thread holds the structure for a moment (no load).
    StructureHolder walk (processor, false);
    setParameter (processor, "0 107", 5.0f);
    setParameter (processor, "0 101", 0.5f);
    setParameter (processor, "0 107", 7.0f); // the last value counts
    setParameter (processor, "4 100", -3.0f); // a group the instrument lacks
    // Nothing is applied while the walk still holds the structure.
    EXPECT_TRUE (changedWords (before, group->settings).empty());
    walk.finish (false);

    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    // This block applies the queued writes.
    processor.processBlock (buffer, midi);
    // Exactly two words change: tuneSemitones ends at the later value 7 and attackScale at 0.5,
    // while the write to group 4 leaves group 0's volumeDb untouched.
    EXPECT_EQ ((changedWords (before, group->settings)),
               (std::vector<size_t> { offsetof (ZGroupSettings, attackScale), offsetof (ZGroupSettings, tuneSemitones) }));
    EXPECT_NEAR (group->settings.tuneSemitones, 7.0f, 1.0e-4f);
    EXPECT_NEAR (group->settings.attackScale, 0.5f, 1.0e-4f);
    // Applying the queue must not add groups for the missing index.
    EXPECT_EQ (processor.engine.getNumGroups(), 1);
}
