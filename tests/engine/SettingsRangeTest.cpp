// Settings taken in from files and host states: whatever a record holds, the
// engine's output stays finite, and values in range are kept bit for bit.

#include "InstrumentFileWriter.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"
#include "effects/ZBiquad.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Drives the engine with record values outside every intended range and checks two things. First,
// the rendered output never holds NaN or infinity. Second, limitToRange keeps in-range records
// byte for byte while bringing non-finite or unplayable values to a default, a fallback or a
// bound. Field tables of pointers to members let one loop set any float or int field of the
// instrument, group and zone records. Each Case's change runs either before a file is written and
// loaded, or on a loaded instrument's live records followed by the engine's update calls;
// everySampleFinite then plays two notes across four channels. One fixture instrument serves every
// case, so fresh runs before each load.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// Covers not-a-number, both infinities, the largest finite floats, values that overflow once
// scaled, and 1e-40, which lies below the smallest normal float and is therefore subnormal.
const float hostileFloats[] = { kNaN, kInf, -kInf, kMax, -kMax, 1e30f, -1e30f, 1e-40f };
// Both int32 extremes, where adding or negating can overflow, and -1, just below zero.
const int32_t hostileInts[] = { INT_MIN, INT_MAX, -1 };

using IS = ZInstrumentSettings;
using GS = ZGroupSettings;
using ZS = ZZoneSettings;

// Each entry pairs a field's name, used in trace messages, with a pointer to member, so one loop
// can assign s.*field for any field of that type.
struct InstrumentFloat { const char* name; float IS::*field; };
struct InstrumentInt { const char* name; int32_t IS::*field; };
struct GroupFloat { const char* name; float GS::*field; };
struct GroupInt { const char* name; int32_t GS::*field; };
struct ZoneFloat { const char* name; float ZS::*field; };
struct ZoneInt { const char* name; int32_t ZS::*field; };

// Every float and int field of the records (the engine pairs at offsets
// 0-28 are limited when the pool is built and are left out here).
const InstrumentFloat instrumentFloats[] = {
    { "glideMs", &IS::glideMs }, { "volumeDb", &IS::volumeDb }, { "pan", &IS::pan },
    { "lfoRateHz", &IS::lfoRateHz }, { "lfoDepth", &IS::lfoDepth }, { "controller91Level", &IS::controller91Level },
    { "filterCutoff", &IS::filterCutoff }, { "distortionDrive", &IS::distortionDrive },
    { "distortionGain", &IS::distortionGain }, { "distortionMix", &IS::distortionMix }, { "delayTime", &IS::delayTime },
    { "delayFeedback", &IS::delayFeedback }, { "delayMix", &IS::delayMix }, { "chorusRate", &IS::chorusRate },
    { "chorusDepth", &IS::chorusDepth }, { "chorusMix", &IS::chorusMix }, { "reverbSize", &IS::reverbSize },
    { "reverbDamping", &IS::reverbDamping }, { "reverbWidth", &IS::reverbWidth }, { "reverbMix", &IS::reverbMix },
};

const InstrumentInt instrumentInts[] = {
    { "interpolation", &IS::interpolation }, { "velocityCurve", &IS::velocityCurve }, { "voiceMode", &IS::voiceMode },
    { "lfoShape", &IS::lfoShape }, { "lfoDestination", &IS::lfoDestination }, { "lfoDepthSource", &IS::lfoDepthSource },
    { "velocityMinDb", &IS::velocityMinDb }, { "velocitySpanDb", &IS::velocitySpanDb }, { "reserved88", &IS::reserved88 },
    { "filterType", &IS::filterType }, { "clipOutput", &IS::clipOutput }, { "distortionOn", &IS::distortionOn },
    { "fixedVelocity", &IS::fixedVelocity }, { "cabinetOn", &IS::cabinetOn }, { "delaySyncRight", &IS::delaySyncRight },
    { "delayOn", &IS::delayOn }, { "delaySyncLeft", &IS::delaySyncLeft }, { "chorusOn", &IS::chorusOn },
    { "reverbOn", &IS::reverbOn },
};

const GroupFloat groupFloats[] = {
    { "attackScale", &GS::attackScale }, { "decayScale", &GS::decayScale }, { "sustainScale", &GS::sustainScale },
    { "releaseScale", &GS::releaseScale }, { "releaseDecayMs", &GS::releaseDecayMs }, { "volumeDb", &GS::volumeDb },
    { "pan", &GS::pan }, { "tuneSemitones", &GS::tuneSemitones },
};

const GroupInt groupInts[] = {
    { "activation", &GS::activation }, { "midiChannel", &GS::midiChannel }, { "keySwitchNote", &GS::keySwitchNote },
    { "controller", &GS::controller }, { "controllerLow", &GS::controllerLow }, { "controllerHigh", &GS::controllerHigh },
    { "program", &GS::program }, { "zonePick", &GS::zonePick }, { "keyLow", &GS::keyLow }, { "keyHigh", &GS::keyHigh },
    { "velocityHigh", &GS::velocityHigh }, { "velocityLow", &GS::velocityLow }, { "releaseTrigger", &GS::releaseTrigger },
    { "disabled", &GS::disabled }, { "outputPair", &GS::outputPair }, { "active", &GS::active },
};

const ZoneFloat zoneFloats[] = {
    { "gainDb", &ZS::gainDb }, { "pan", &ZS::pan }, { "attackMs", &ZS::attackMs }, { "decayMs", &ZS::decayMs },
    { "sustainDb", &ZS::sustainDb }, { "releaseMs", &ZS::releaseMs }, { "fineTuneCents", &ZS::fineTuneCents },
};

const ZoneInt zoneInts[] = {
    { "rootNote", &ZS::rootNote }, { "lowKey", &ZS::lowKey }, { "highKey", &ZS::highKey },
    { "highVelocity", &ZS::highVelocity }, { "lowVelocity", &ZS::lowVelocity }, { "playMode", &ZS::playMode },
    { "fixedPitch", &ZS::fixedPitch }, { "ignoreVelocity", &ZS::ignoreVelocity }, { "keyGroup", &ZS::keyGroup },
    { "loopCrossfade", &ZS::loopCrossfade },
};

// A change to the records a case makes.
using Change = std::function<void (IS&, GS&, ZS&)>;

// A named change. By its prefix and by whether it contains " lfo", the name also decides how the
// extreme-value test runs it.
struct Case
{
    std::string name;
    Change change;
};

// Makes one case per field and hostile value: 20 x 8 instrument floats, 19 x 3 instrument ints, 8
// x 8 and 16 x 3 group fields, and 7 x 8 and 10 x 3 zone fields, 415 in all. Names come from
// std::to_string, so 1e-40 reads 0.000000 and NaN reads nan or -nan.
std::vector<Case> extremeCases()
{
    std::vector<Case> cases;
    for (const auto& f : instrumentFloats)
        for (float v : hostileFloats)
            cases.push_back ({ std::string ("instrument ") + f.name + " = " + std::to_string (v),
                               [field = f.field, v] (IS& s, GS&, ZS&) { s.*field = v; } });
    for (const auto& f : instrumentInts)
        for (int32_t v : hostileInts)
            cases.push_back ({ std::string ("instrument ") + f.name + " = " + std::to_string (v),
                               [field = f.field, v] (IS& s, GS&, ZS&) { s.*field = v; } });
    for (const auto& f : groupFloats)
        for (float v : hostileFloats)
            cases.push_back ({ std::string ("group ") + f.name + " = " + std::to_string (v),
                               [field = f.field, v] (IS&, GS& g, ZS&) { g.*field = v; } });
    for (const auto& f : groupInts)
        for (int32_t v : hostileInts)
            cases.push_back ({ std::string ("group ") + f.name + " = " + std::to_string (v),
                               [field = f.field, v] (IS&, GS& g, ZS&) { g.*field = v; } });
    for (const auto& f : zoneFloats)
        for (float v : hostileFloats)
            cases.push_back ({ std::string ("zone ") + f.name + " = " + std::to_string (v),
                               [field = f.field, v] (IS&, GS&, ZS& z) { z.*field = v; } });
    for (const auto& f : zoneInts)
        for (int32_t v : hostileInts)
            cases.push_back ({ std::string ("zone ") + f.name + " = " + std::to_string (v),
                               [field = f.field, v] (IS&, GS&, ZS& z) { z.*field = v; } });
    return cases;
}

// The odd values seen through the plug-in, one at a time and all at once.
std::vector<Case> reportedCases()
{
    // Twelve cases; the last three each set many fields together.
    return {
        { "group volume far above its range", [] (IS&, GS& g, ZS&) { g.volumeDb = 1000.0f; } },
        { "instrument pan NaN", [] (IS& s, GS&, ZS&) { s.pan = kNaN; } },
        { "velocity minimum INT_MAX dB", [] (IS& s, GS&, ZS&) { s.velocityMinDb = INT_MAX; } },
        { "velocity span INT_MIN dB", [] (IS& s, GS&, ZS&) { s.velocitySpanDb = INT_MIN; } },
        { "tune 1e30 semitones", [] (IS&, GS& g, ZS&) { g.tuneSemitones = 1e30f; } },
        { "instrument volume +1000 dB", [] (IS& s, GS&, ZS&) { s.volumeDb = 1000.0f; } },
        { "envelope scales 1e30",
          [] (IS&, GS& g, ZS&) { g.attackScale = g.decayScale = g.sustainScale = g.releaseScale = 1e30f; } },
        { "LFO depth 1e9", [] (IS& s, GS&, ZS&) { s.lfoDepth = 1e9f; } },
        { "every float hugely negative",
          [] (IS& s, GS& g, ZS& z)
          {
              // Sets every float field of every record to the most negative finite value.
              for (const auto& f : instrumentFloats)
                  s.*f.field = -kMax;
              for (const auto& f : groupFloats)
                  g.*f.field = -kMax;
              for (const auto& f : zoneFloats)
                  z.*f.field = -kMax;
          } },
        // Every gain, pan, depth and tune at its bound at once, on a note
        // whose envelope plays (the time scales would silence it).
        { "every gain hugely positive, pan hard left",
          [] (IS& s, GS& g, ZS& z)
          {
              // The chained assignment puts kMax in all four fields.
              s.volumeDb = s.lfoDepth = s.lfoRateHz = s.glideMs = kMax;
              s.pan = -kMax;
              s.velocityMinDb = s.velocitySpanDb = INT_MAX;
              g.volumeDb = g.tuneSemitones = g.pan = g.releaseDecayMs = kMax;
              z.gainDb = kMax;
          } },
        { "every gain hugely positive, pan hard right",
          [] (IS& s, GS& g, ZS& z)
          {
              s.volumeDb = s.lfoDepth = s.pan = kMax;
              // A negative rate and glide sit beside positive gains, with both velocity ints at
              // INT_MIN.
              s.lfoRateHz = s.glideMs = -kMax;
              s.velocityMinDb = INT_MIN;
              s.velocitySpanDb = INT_MIN;
              g.volumeDb = kMax;
              g.tuneSemitones = -kMax;
              z.gainDb = kMax;
          } },
    };
}

// Every stage of the master chain on, no clip (it would hide infinities),
// the LFO depth left to the settings (no controller rewrites it).
IS playingSettings()
{
    // Mono with a 20 ms glide, so the second note of everySampleFinite meets the glide settings.
    // Filter type 1 and every effect on put each stage in the signal path.
    auto s = InstrumentRecord::defaultSettings();
    s.clipOutput = 0;
    s.lfoDepthSource = static_cast<int32_t> (ZLfoDepthSource::none);
    s.lfoDepth = 0.5f;
    s.voiceMode = static_cast<int32_t> (ZVoiceMode::mono);
    s.glideMs = 20.0f;
    s.filterType = 1;
    s.filterCutoff = 0.5f;
    s.distortionOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
    return s;
}

// A zone over every key, looping, with short envelope times.
ZS playingZone()
{
    // Loop points 100 and 15,000 lie inside the 20,000-frame wave from SetUp.
    auto z = ZoneRecord::defaultSettings();
    z.attackMs = 5.0f;
    z.decayMs = 20.0f;
    z.sustainDb = -6.0f;
    z.releaseMs = 30.0f;
    z.fineTuneCents = 10.0f;
    z.playMode = static_cast<int32_t> (ZZonePlayMode::loop);
    z.loopStart = 100;
    z.loopEnd = 15000;
    return z;
}

// Builds one group with one zone from the given records, then a second group copied from it.
InstrumentRecord instrumentWith (const std::string& wavePath, const IS& settings, const GS& groupSettings,
                                 const ZS& zoneSettings = playingZone())
{
    InstrumentRecord r;
    r.settings = settings;
    auto group = groupRecord ("G", ZGroupActivation::always, 1);
    group.settings = groupSettings;
    auto zone = zoneRecord (wavePath, 60, 0, 127);
    zone.settings = zoneSettings;
    zone.samplePath = wavePath;
    group.zones = { zone };

    // The same group again on output pair 1, which no filter, effect or clip
    // bounds: its gains reach the output as they are.
    auto raw = group;
    raw.name = "Raw";
    // A group already on a non-zero pair keeps it, and then both groups share that pair.
    if (raw.settings.outputPair == 0)
        raw.settings.outputPair = 1;
    r.groups = { group, raw };
    return r;
}

bool everySampleFinite (ZInstrument& instrument, std::string& where)
{
    // Four channels, so pair 1, where the raw group plays, is rendered too.
    constexpr int channelCount = 4, blockSize = 256;
    std::vector<std::vector<float>> block (channelCount, std::vector<float> (blockSize));
    std::vector<float*> pointers;
    for (auto& channel : block)
        pointers.push_back (channel.data());

    // Note 60 at full velocity and note 72 at velocity 1 both start in the first block; in mono
    // voice mode the second note meets the glide.
    instrument.postMidiEvent (0x90, 0, 60, 127, 0);
    instrument.postMidiEvent (0x90, 0, 72, 1, 5);
    for (int b = 0; b < 6; ++b)
    {
        // Note-off for 72 comes before the fourth block, 768 frames in, so the release path also
        // runs while 60 is held.
        if (b == 3)
            instrument.postMidiEvent (0x80, 0, 72, 0, 0);
        // Six blocks of 256 frames make about 35 ms at 44,100 Hz, which is past the zone's 5 ms
        // attack and 20 ms decay.
        instrument.renderBlock (pointers.data(), channelCount, blockSize);
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (block[(size_t) c][(size_t) i]))
                {
                    where = "block " + std::to_string (b) + " channel " + std::to_string (c) + " sample " + std::to_string (i);
                    // Stops at the first bad sample and records its block, channel and index.
                    return false;
                }
    }
    return true;
}

class SettingsRange : public testing::Test
{
protected:
    void SetUp() override
    {
        WaveDesc wave;
        // A constant wave 20,000 frames long, so the loop from 100 to 15,000 fits inside it.
        wave.samples.assign (20000, 20000);
        wavePath = dir.write ("dc.wav", makeWave (wave));
    }

    // The case read from an instrument file.
    void renderFromFile (const Case& c, ZLfoDestination destination, bool streaming = false)
    {
        // The change runs after the destination and streaming flags are set, so a case on
        // lfoDestination overrides the destination.
        auto s = playingSettings();
        s.lfoDestination = static_cast<int32_t> (destination);
        // Both streaming flags change together.
        s.streaming = s.streamingStored = streaming ? 1 : 0;
        auto g = GroupRecord::defaultSettings();
        auto z = playingZone();
        c.change (s, g, z);
        const auto path = dir.write ("case.qzk", InstrumentFileWriter::build (instrumentWith (wavePath, s, g, z)));

        // The instrument is shared, so fresh brings it to a known state before this load.
        fresh();
        ASSERT_TRUE (instrument.loadFromFile (path));
        std::string where;
        EXPECT_TRUE (everySampleFinite (instrument, where)) << where;
    }

    // The case written into a playing instrument's records as the host
    // state does, followed by the engine's setters.
    void renderFromState (const Case& c, ZLfoDestination destination, bool streaming = false)
    {
        auto s = playingSettings();
        s.lfoDestination = static_cast<int32_t> (destination);
        s.streaming = s.streamingStored = streaming ? 1 : 0;
        // The file holds only in-range settings; the odd values arrive afterwards, as a host state
        // would set them.
        const auto path = dir.write ("state.qzk", InstrumentFileWriter::build (instrumentWith (wavePath, s, GroupRecord::defaultSettings())));

        fresh();
        ASSERT_TRUE (instrument.loadFromFile (path));
        ASSERT_EQ (instrument.getNumGroups(), 2);
        // Zone records are not part of the host state: only the file carries them.
        ZS unused = playingZone();
        for (int i = 0; i < 2; ++i)
        {
            auto* group = instrument.getGroup (i);
            const auto pair = group->settings.outputPair;
            // The instrument-wide change runs once per group. Each run assigns the same values, so
            // the record ends the same.
            c.change (instrument.settings, group->settings, unused);
            // A change that leaves outputPair at 0 gets the group's loaded pair back, which keeps
            // the raw group apart from pair 0.
            if (group->settings.outputPair == 0)
                group->settings.outputPair = pair;
            // updateZones runs after each group's change, and updateParameters runs once after all
            // of them.
            group->updateZones();
        }
        instrument.updateParameters();
        std::string where;
        EXPECT_TRUE (everySampleFinite (instrument, where)) << where;
    }

    // One instrument for every case (building one takes long): each case
    // starts from cleared effects, and its load replaces groups and zones.
    void fresh()
    {
        // Both filters are cleared by hand, because a NaN left in their state by an earlier case
        // would otherwise carry into this one.
        instrument.setSampleRate (44100.0f);
        instrument.filterLeft->reset();
        instrument.filterRight->reset();
    }

    TempDir dir;
    std::string wavePath;
    ZInstrument instrument;
};
} // namespace

// 12 cases x 3 destinations x 2 voice kinds, each read from a file and also set as host state,
// make 144 renders.
TEST_F (SettingsRange, ReportedValuesPlayFinite)
{
    // In-memory and disk-streaming voices alike.
    for (const auto& c : reportedCases())
        for (auto destination : { ZLfoDestination::pitch, ZLfoDestination::volume, ZLfoDestination::pan })
            for (bool streaming : { false, true })
            {
                SCOPED_TRACE (c.name + ", lfo destination " + std::to_string ((int) destination)
                              + (streaming ? ", streaming" : ""));
                renderFromFile (c, destination, streaming);
                renderFromState (c, destination, streaming);
            }
}

TEST_F (SettingsRange, EveryFieldAtItsExtremesPlaysFinite)
{
    // The LFO's own fields meet every destination; the others take turns.
    const ZLfoDestination destinations[] = { ZLfoDestination::pitch, ZLfoDestination::volume, ZLfoDestination::pan };
    const auto cases = extremeCases();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        // Only the instrument LFO fields contain " lfo" in their names; group and zone names never
        // match.
        const bool lfoField = c.name.find (" lfo") != std::string::npos;
        for (size_t d = 0; d < 3; ++d)
        {
            // The other fields each run with one destination, rotating by index: case 0 on pitch,
            // 1 on volume, 2 on pan, 3 on pitch again.
            if (! lfoField && d != i % 3)
                continue;
            SCOPED_TRACE (c.name + ", lfo destination " + std::to_string ((int) destinations[d]));
            renderFromFile (c, destinations[d]);
            // rfind at position 0 tests for the prefix alone.
            if (c.name.rfind ("zone ", 0) != 0) // zone records come from files only
                renderFromState (c, destinations[d]);
        }
    }
}

TEST (SettingsRangeLimits, NonFiniteFloatsTakeTheFallbackAndOthersStayFinite)
{
    IS defaults;
    defaults.setToDefaults();
    GS groupDefaults;
    groupDefaults.setToDefaults();

    for (const auto& f : instrumentFloats)
        for (float v : hostileFloats)
        {
            SCOPED_TRACE (std::string (f.name) + " = " + std::to_string (v));
            IS s = defaults;
            s.*f.field = v;
            // Without an argument, limitToRange replaces a non-finite float with the default.
            // Finite values may move, but they must stay finite.
            s.limitToRange();
            EXPECT_TRUE (std::isfinite (s.*f.field));
            if (! std::isfinite (v))
            {
                EXPECT_EQ (s.*f.field, defaults.*f.field);
            }

            // A given fallback is taken instead of the default.
            IS fallback = defaults;
            // A fallback of 0 is told apart from the default wherever the default is not 0.
            fallback.*f.field = 0.0f;
            IS t = defaults;
            t.*f.field = v;
            t.limitToRange (fallback);
            // Finite values are not checked on this path; only the source of the replacement for
            // non-finite ones is.
            if (! std::isfinite (v))
            {
                EXPECT_EQ (t.*f.field, 0.0f);
            }
        }

    for (const auto& f : groupFloats)
        for (float v : hostileFloats)
        {
            SCOPED_TRACE (std::string ("group ") + f.name + " = " + std::to_string (v));
            GS g = groupDefaults;
            g.*f.field = v;
            // Group records are checked against their defaults only; no fallback form is
            // exercised.
            g.limitToRange();
            EXPECT_TRUE (std::isfinite (g.*f.field));
            if (! std::isfinite (v))
            {
                EXPECT_EQ (g.*f.field, groupDefaults.*f.field);
            }
        }
}

// Each row gives a value and the exact float limitToRange must leave. Upward clamps are 60 dB,
// ±120 semitones, 100 for scales, ±24 depth, ±1000 Hz, a 60,000 ms glide and ±1001 pan. Large
// negative volumes, scales and glides stay as given.
TEST (SettingsRangeLimits, UnplayableValuesAreBroughtToTheirBounds)
{
    // Far outside every writer's range, and kept below it: quieter, shorter
    // and lower values play as they are.
    struct Limit
    {
        const char* name;
        std::function<float& (IS&, GS&)> field;
        float value, expected;
    };
    // The accessors return a reference, so the same function both writes the value and reads the
    // result.
    auto inst = [] (float IS::*f) { return [f] (IS& s, GS&) -> float& { return s.*f; }; };
    auto group = [] (float GS::*f) { return [f] (IS&, GS& g) -> float& { return g.*f; }; };
    const Limit limits[] = {
        { "instrument volume +1000 dB", inst (&IS::volumeDb), 1000.0f, 60.0f },
        { "instrument volume -1000 dB", inst (&IS::volumeDb), -1000.0f, -1000.0f },
        { "group volume +1000 dB", group (&GS::volumeDb), 1000.0f, 60.0f },
        { "group volume -1e30 dB", group (&GS::volumeDb), -1e30f, -1e30f },
        { "group tune 1e30", group (&GS::tuneSemitones), 1e30f, 120.0f },
        { "group tune -1e30", group (&GS::tuneSemitones), -1e30f, -120.0f },
        { "attack scale 1e30", group (&GS::attackScale), 1e30f, 100.0f },
        { "decay scale 1e30", group (&GS::decayScale), 1e30f, 100.0f },
        { "sustain scale 1e30", group (&GS::sustainScale), 1e30f, 100.0f },
        { "release scale 1e30", group (&GS::releaseScale), 1e30f, 100.0f },
        { "release scale -1e30", group (&GS::releaseScale), -1e30f, -1e30f },
        { "LFO depth 1e9", inst (&IS::lfoDepth), 1e9f, 24.0f },
        { "LFO depth -1e9", inst (&IS::lfoDepth), -1e9f, -24.0f },
        { "LFO rate 1e9 Hz", inst (&IS::lfoRateHz), 1e9f, 1000.0f },
        { "LFO rate -1e9 Hz", inst (&IS::lfoRateHz), -1e9f, -1000.0f },
        { "glide 1e30 ms", inst (&IS::glideMs), 1e30f, 60000.0f },
        { "glide -1e30 ms", inst (&IS::glideMs), -1e30f, -1e30f },
        { "instrument pan 1e30", inst (&IS::pan), 1e30f, 1001.0f },
        { "instrument pan -1e30", inst (&IS::pan), -1e30f, -1001.0f },
        // Played as they are at any size.
        { "group pan 1e30", group (&GS::pan), 1e30f, 1e30f },
        { "release decay 1e30 ms", group (&GS::releaseDecayMs), 1e30f, 1e30f },
        { "filter cutoff 1e30", inst (&IS::filterCutoff), 1e30f, 1e30f },
        { "filter cutoff -1e30", inst (&IS::filterCutoff), -1e30f, -1e30f },
        { "delay time 1e30 s", inst (&IS::delayTime), 1e30f, 1e30f },
        { "delay time -1e30 s", inst (&IS::delayTime), -1e30f, -1e30f },
        { "controller 91 level 1e30", inst (&IS::controller91Level), 1e30f, 1e30f },
        // The effect amounts keep their 0..1.
        { "distortion drive 1e30", inst (&IS::distortionDrive), 1e30f, 1.0f },
        { "distortion gain -1e30", inst (&IS::distortionGain), -1e30f, 0.0f },
        { "distortion mix 1e30", inst (&IS::distortionMix), 1e30f, 1.0f },
        { "delay feedback 1e30", inst (&IS::delayFeedback), 1e30f, 1.0f },
        { "delay mix -1e30", inst (&IS::delayMix), -1e30f, 0.0f },
        { "chorus rate 1e30", inst (&IS::chorusRate), 1e30f, 1.0f },
        { "chorus depth -1e30", inst (&IS::chorusDepth), -1e30f, 0.0f },
        { "chorus mix 1e30", inst (&IS::chorusMix), 1e30f, 1.0f },
        { "reverb size 1e30", inst (&IS::reverbSize), 1e30f, 1.0f },
        { "reverb damping -1e30", inst (&IS::reverbDamping), -1e30f, 0.0f },
        { "reverb width 1e30", inst (&IS::reverbWidth), 1e30f, 1.0f },
        { "reverb mix -1e30", inst (&IS::reverbMix), -1e30f, 0.0f },
    };
    for (const auto& l : limits)
    {
        SCOPED_TRACE (l.name);
        IS s;
        s.setToDefaults();
        GS g;
        g.setToDefaults();
        l.field (s, g) = l.value;
        // Both records are limited each time, although the field belongs to only one of them.
        s.limitToRange();
        g.limitToRange();
        // EXPECT_EQ on floats requires the bound to be hit exactly, not approximately.
        EXPECT_EQ (l.field (s, g), l.expected);
    }

    struct IntLimit
    {
        const char* name;
        int32_t IS::*field;
        int32_t value, expected;
    };
    // The velocity ints clamp to 60 above and -200 below.
    const IntLimit intLimits[] = {
        { "velocity floor INT_MAX dB", &IS::velocityMinDb, INT_MAX, 60 },
        { "velocity floor INT_MIN dB", &IS::velocityMinDb, INT_MIN, -200 },
        { "velocity span INT_MAX dB", &IS::velocitySpanDb, INT_MAX, 60 },
        { "velocity span INT_MIN dB", &IS::velocitySpanDb, INT_MIN, -200 },
    };
    for (const auto& l : intLimits)
    {
        SCOPED_TRACE (l.name);
        IS s;
        s.setToDefaults();
        s.*l.field = l.value;
        s.limitToRange();
        EXPECT_EQ (s.*l.field, l.expected);
    }
}

// limitToRange must not change a single byte of a record already within bounds.
TEST (SettingsRangeLimits, ValuesInRangeAreKeptBitForBit)
{
    struct RecordCase
    {
        const char* name;
        std::function<void (IS&, GS&)> change;
    };
    const RecordCase cases[] = {
        { "defaults", [] (IS&, GS&) {} },
        { "edges of every range",
          [] (IS& s, GS& g)
          {
              s.glideMs = 1000.0f; s.volumeDb = -130.0f; s.pan = -1.0f; s.lfoRateHz = 20.02f; s.lfoDepth = 1.0f;
              s.velocityMinDb = -60; s.velocitySpanDb = -30; s.filterCutoff = 1.0f; s.delayTime = 8.0f;
              // -0.0 differs from 0.0 in its sign bit, so memcmp catches a limiter that rewrites
              // it.
              s.reverbMix = 0.0f; s.distortionDrive = 0.0f; s.pan = -0.0f;
              g.volumeDb = -400.0f; g.pan = 1.0f; g.tuneSemitones = -12.0f; g.releaseScale = 2.0f; g.releaseDecayMs = -5.0f;
          } },
        { "beyond the editor's and host's ranges",
          [] (IS& s, GS& g)
          {
              s.glideMs = 2000.0f; s.volumeDb = 10.0f; s.pan = -3.0f; s.lfoRateHz = 0.0f; s.lfoDepth = -2.0f;
              s.velocityMinDb = -100; s.velocitySpanDb = 20; s.filterCutoff = 1.5f; s.delayTime = 10.0f;
              s.controller91Level = 4.0f;
              g.volumeDb = 12.0f; g.pan = 5.0f; g.tuneSemitones = 24.0f; g.attackScale = 3.0f; g.decayScale = -1.0f;
              g.sustainScale = 50.0f; g.releaseScale = 100.0f;
          } },
        { "at the bounds",
          [] (IS& s, GS& g)
          {
              // These sit exactly at the bounds from the previous test, and equal values must pass
              // untouched.
              s.glideMs = 60000.0f; s.volumeDb = 60.0f; s.pan = 1001.0f; s.lfoRateHz = -1000.0f; s.lfoDepth = 24.0f;
              s.velocityMinDb = -200; s.velocitySpanDb = 60;
              g.volumeDb = 60.0f; g.tuneSemitones = -120.0f; g.attackScale = 100.0f;
          } },
        { "odd values inside",
          [] (IS& s, GS& g)
          {
              s.glideMs = 0.25f; s.pan = 0.3f; s.lfoRateHz = 7.5f; s.chorusRate = 0.001f; s.delayFeedback = 0.99f;
              g.pan = -0.7f; g.attackScale = 1.5f; g.tuneSemitones = 0.01f; g.releaseDecayMs = 1234.5f;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IS s;
        s.setToDefaults();
        GS g;
        g.setToDefaults();
        // Every reserved byte and unlimited field as a file may have them.
        for (size_t i = 0; i < sizeof (s.reserved192); ++i)
            s.reserved192[i] = static_cast<uint8_t> (i * 7);
        // colour and reserved88 get values too, and the reserved bytes a pattern of i x 7 wrapping
        // at 256, so a limiter that cleared or normalised them would change the bytes.
        s.colour = 0x12345678;
        s.reserved88 = -9;
        c.change (s, g);

        // Copies are limited and then compared with the originals byte for byte.
        IS limited = s;
        GS limitedGroup = g;
        limited.limitToRange();
        limitedGroup.limitToRange();
        EXPECT_EQ (std::memcmp (&limited, &s, sizeof (s)), 0);
        EXPECT_EQ (std::memcmp (&limitedGroup, &g, sizeof (g)), 0);
    }
}

TEST (SettingsRangeLimits, InRangeFileLoadsItsRecordsUnchanged)
{
    TempDir dir;
    WaveDesc wave;
    wave.samples.assign (100, 1000);
    const auto wavePath = dir.write ("w.wav", makeWave (wave));

    auto s = InstrumentRecord::defaultSettings();
    s.pan = -0.3f;
    s.lfoRateHz = 0.5f;
    s.volumeDb = -80.0f;
    s.reverbWidth = 0.25f;
    auto g = GroupRecord::defaultSettings();
    g.volumeDb = -45.0f;
    g.pan = 0.125f;
    g.tuneSemitones = -3.5f;
    g.active = 1;
    const auto path = dir.write ("ok.qzk", InstrumentFileWriter::build (instrumentWith (wavePath, s, g)));

    ZInstrument instrument;
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (std::memcmp (&instrument.settings, &s, sizeof (s)), 0);
    ASSERT_EQ (instrument.getNumGroups(), 2);
    EXPECT_EQ (std::memcmp (&instrument.getGroup (0)->settings, &g, sizeof (g)), 0);
    // The second group is the copy that instrumentWith placed on output pair 1; in every other
    // byte it must match g.
    auto raw = g;
    raw.outputPair = 1;
    EXPECT_EQ (std::memcmp (&instrument.getGroup (1)->settings, &raw, sizeof (raw)), 0);
}

// Loading applies the limits, so each value lands where limitToRange puts it.
TEST (SettingsRangeLimits, FileValuesThatCannotBePlayedAreLimitedWhenRead)
{
    TempDir dir;
    WaveDesc wave;
    wave.samples.assign (100, 1000);
    const auto wavePath = dir.write ("w.wav", makeWave (wave));

    auto s = InstrumentRecord::defaultSettings();
    s.pan = kNaN;
    s.velocityMinDb = INT_MAX;
    s.lfoDepth = -1e30f;
    auto g = GroupRecord::defaultSettings();
    g.volumeDb = 1000.0f;
    g.tuneSemitones = -kInf;
    const auto path = dir.write ("odd.qzk", InstrumentFileWriter::build (instrumentWith (wavePath, s, g)));

    ZInstrument instrument;
    ASSERT_TRUE (instrument.loadFromFile (path));
    // A NaN pan and a -inf tune become 0. An INT_MAX velocity floor becomes 60, a depth of -1e30
    // becomes -24, and a volume of 1000 dB becomes 60.
    EXPECT_EQ (instrument.settings.pan, 0.0f);
    EXPECT_EQ (instrument.settings.velocityMinDb, 60);
    EXPECT_EQ (instrument.settings.lfoDepth, -24.0f);
    ASSERT_EQ (instrument.getNumGroups(), 2);
    EXPECT_EQ (instrument.getGroup (0)->settings.volumeDb, 60.0f);
    EXPECT_EQ (instrument.getGroup (0)->settings.tuneSemitones, 0.0f);
}
