// Loading whole instrument files: the fixture instrument, refused headers,
// embedded samples, missing samples, progress reports and working limits.

#include "InstrumentContents.h"
#include "InstrumentFileWriter.h"
#include "LoadRecordingDelegate.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace
{
// Each value is start + i × step, computed in int and narrowed to int16_t. For example, ramp(4,
// 100, 10) gives 100, 110, 120, 130.
std::vector<int16_t> ramp (size_t count, int16_t start, int16_t step)
{
    std::vector<int16_t> v (count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<int16_t> (start + static_cast<int> (i) * step);
    return v;
}

// Only the channel count and the interleaved samples are set; every other field keeps WaveDesc's
// defaults.
WaveDesc wave16 (uint16_t channels, const std::vector<int16_t>& interleaved)
{
    WaveDesc s;
    s.channels = channels;
    s.samples.assign (interleaved.begin(), interleaved.end());
    return s;
}

// Reads the whole frame and returns its left channel only. The 0 start values are what the caller
// gets if readFrame writes nothing.
float frameLeft (const ZZone* zone, uint64_t frame)
{
    float l = 0, r = 0;
    zone->readFrame (frame, l, r);
    return l;
}

float frameRight (const ZZone* zone, uint64_t frame)
{
    float l = 0, r = 0;
    zone->readFrame (frame, l, r);
    return r;
}

// Keeps the order of the vector passed in, so comparisons also check the order of the active
// groups.
std::vector<std::string> groupNames (const std::vector<ZGroup*>& groups)
{
    std::vector<std::string> names;
    for (auto* g : groups)
        names.push_back (g->name);
    return names;
}

// Walks the groups by index, so the result follows the order of the file.
std::vector<std::string> allGroupNames (const ZInstrument& instrument)
{
    std::vector<std::string> names;
    for (int i = 0; i < instrument.getNumGroups(); ++i)
        names.push_back (instrument.getGroup (i)->name);
    return names;
}

// Counts this process's open descriptors through Linux's /proc/self/fd. The listing also holds the
// iterator's own descriptor, which is the same in every call, so only differences between calls
// are meaningful.
size_t openFileCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++n;
    return n;
}

// The same three-group instrument written with external WAV files or with
// embedded samples: kick (mono), snare (stereo) and a hat shared by two
// groups.
struct Fixture
{
    // kick is 64 mono frames, snare is 48 stereo frames stored as 96 interleaved values, and hat
    // is 32 mono frames.
    std::vector<int16_t> kick = ramp (64, 100, 10);
    std::vector<int16_t> snare = ramp (2 * 48, -3000, 50); // stereo
    std::vector<int16_t> hat = ramp (32, 7, 3);

    InstrumentRecord record (bool embedded) const
    {
        InstrumentRecord r;
        r.embedded = embedded ? 1 : 0;
        r.name = "Fixture";
        r.vendor = "Maker";
        r.info = "About this instrument";
        r.image = { 0x89, 'P', 'N', 'G', 1, 2, 3 };
        r.layout = "<Player width=\"10\"/>";
        r.strings = { "one", "two" };
        r.settings.volumeDb = -6.0f;
        r.settings.colour = 0xFF102030u;
        r.settings.polyphony = 99; // in-use values in a file are never used
        // The loader is expected to take the stored values, 12 voices and 8192 frames, not the
        // in-use 99 and 5.
        r.settings.polyphonyStored = 12;
        r.settings.streamFrames = 5;
        r.settings.streamFramesStored = 8192;

        // With external samples the zone carries no record, and its path must lead to a WAV file
        // instead.
        auto sample = [&] (int channels, const std::vector<int16_t>& data) {
            return embedded ? std::optional (EmbeddedSampleRecord::fromInt16 (channels, data)) : std::nullopt;
        };

        auto always = groupRecord ("Always", ZGroupActivation::always, 1);
        auto kickZone = zoneRecord ("kick.wav", 36, 30, 40);
        kickZone.sample = sample (1, kick);
        // writeSamples puts this file at Sub/snare.wav. The external load asks the delegate
        // nothing, so the backslash path has to resolve to that file.
        auto snareZone = zoneRecord ("Sub\\snare.wav", 38, 41, 50);
        snareZone.sample = sample (2, snare);
        always.zones = { kickZone, snareZone };

        // Written with an active flag of 0, so the load leaves Switch out of the active groups.
        auto keySwitch = groupRecord ("Switch", ZGroupActivation::keySwitch, 0);
        keySwitch.settings.keySwitchNote = 24;
        auto hatZone = zoneRecord ("hat.wav", 42, 42, 46);
        hatZone.sample = sample (1, hat);
        keySwitch.zones = { hatZone };

        auto controller = groupRecord ("Controller", ZGroupActivation::controllerRange, 1);
        controller.settings.controllerLow = 10;
        controller.settings.controllerHigh = 20;
        controller.settings.outputPair = 3;
        auto sharedHat = zoneRecord ("hat.wav", 60, 60, 70); // same record as the Switch hat
        // Velocities 1 to 64 only: the cell lookup at velocity 100 further down must miss this
        // zone.
        sharedHat.settings.lowVelocity = 1;
        sharedHat.settings.highVelocity = 64;
        controller.zones = { sharedHat };

        r.groups = { always, keySwitch, controller };
        return r;
    }

    // Only the external form needs these files; the names match the zone paths, with the snare
    // under Sub/.
    void writeSamples (const TempDir& dir) const
    {
        dir.write ("kick.wav", makeWave (wave16 (1, kick)));
        dir.write ("Sub/snare.wav", makeWave (wave16 (2, snare)));
        dir.write ("hat.wav", makeWave (wave16 (1, hat)));
    }
};
} // namespace

TEST (InstrumentFileLoad, FixtureLoadsWithGroupsZonesAndSettings)
{
    const Fixture fixture;
    for (const bool embedded : { false, true })
    {
        SCOPED_TRACE (embedded ? "embedded samples" : "external samples");
        TempDir dir;
        // The embedded form needs no WAV files, because every sample comes from its record.
        if (! embedded)
            fixture.writeSamples (dir);
        const auto path = dir.write ("fixture.qzk", InstrumentFileWriter::build (fixture.record (embedded)));

        ZInstrument instrument;
        LoadRecordingDelegate delegate;
        instrument.setDelegate (&delegate);
        ASSERT_TRUE (instrument.loadFromFile (path));

        EXPECT_EQ (instrument.name, "Fixture");
        EXPECT_EQ (instrument.vendor, "Maker");
        EXPECT_EQ (instrument.infoText, "About this instrument");
        EXPECT_EQ (instrument.layoutXml, "<Player width=\"10\"/>");
        ASSERT_EQ (instrument.imageSize, 7);
        EXPECT_EQ (std::vector<uint8_t> (instrument.imageData.get(), instrument.imageData.get() + 7),
                   (std::vector<uint8_t> { 0x89, 'P', 'N', 'G', 1, 2, 3 }));
        EXPECT_EQ (instrument.settings.volumeDb, -6.0f);
        EXPECT_EQ (instrument.settings.colour, 0xFF102030u);
        // Polyphony and streamFrames come from the stored values in the file, and the voice count
        // follows polyphony.
        EXPECT_EQ (instrument.settings.polyphony, 12);
        EXPECT_EQ (instrument.settings.streamFrames, 8192);
        EXPECT_EQ (instrument.getNumVoices(), 12);
        // No requests shows that every sample was found, including the snare through its backslash
        // path.
        EXPECT_TRUE (delegate.requests.empty());
        // Only an embedded load keeps the instrument file open to read samples from.
        EXPECT_EQ (instrument.embeddedFile != nullptr, embedded);

        EXPECT_EQ (allGroupNames (instrument), (std::vector<std::string> { "Always", "Switch", "Controller" }));
        // Always and Controller carry a flag of 1; Switch carries 0.
        EXPECT_EQ (groupNames (instrument.getActiveGroups()), (std::vector<std::string> { "Always", "Controller" }));
        EXPECT_EQ (instrument.getCurrentGroupIndex(), 0);

        auto* always = instrument.getGroup (0);
        auto* keySwitch = instrument.getGroup (1);
        auto* controller = instrument.getGroup (2);
        EXPECT_EQ (keySwitch->settings.activation, static_cast<int32_t> (ZGroupActivation::keySwitch));
        EXPECT_EQ (keySwitch->settings.keySwitchNote, 24);
        EXPECT_EQ (keySwitch->settings.active, 0);
        EXPECT_EQ (controller->settings.controllerHigh, 20);
        EXPECT_EQ (controller->settings.outputPair, 3);

        ASSERT_EQ (always->getZones().size(), 2u);
        ASSERT_EQ (keySwitch->getZones().size(), 1u);
        ASSERT_EQ (controller->getZones().size(), 1u);

        const auto* kick = always->getZones()[0];
        const auto* snare = always->getZones()[1];
        const auto* hat = keySwitch->getZones()[0];
        const auto* sharedHat = controller->getZones()[0];

        EXPECT_EQ (kick->settings.rootNote, 36);
        EXPECT_EQ (kick->settings.highKey, 40);
        // The kick has 64 frames, so its last frame index is 63.
        EXPECT_EQ (kick->settings.endFrame, 63u); // validated against the sample
        EXPECT_EQ (snare->settings.lowKey, 41);
        EXPECT_EQ (hat->settings.rootNote, 42);
        EXPECT_EQ (sharedHat->settings.rootNote, 60);
        EXPECT_EQ (sharedHat->settings.highVelocity, 64);
        // Key 36 at velocity 100 lies only in the kick's range of 30 to 40. The snare covers 41 to
        // 50.
        EXPECT_EQ (always->getCell (36, 100).size(), 1u);
        // Key 65 lies inside the shared hat's key range of 60 to 70, but velocity 100 is above its
        // limit of 64.
        EXPECT_TRUE (controller->getCell (65, 100).empty());

        // 16-bit values read back scaled by 1/32768.
        EXPECT_FLOAT_EQ (frameLeft (kick, 5), fixture.kick[5] / 32768.0f);
        // Frame 7 of the interleaved stereo snare is value 14 on the left and 15 on the right.
        EXPECT_FLOAT_EQ (frameLeft (snare, 7), fixture.snare[14] / 32768.0f);
        EXPECT_FLOAT_EQ (frameRight (snare, 7), fixture.snare[15] / 32768.0f);
        EXPECT_FLOAT_EQ (frameLeft (hat, 31), fixture.hat[31] / 32768.0f);
        // The shared hat reads the same data as the Switch hat, although the embedded file stores
        // that data once.
        EXPECT_FLOAT_EQ (frameLeft (sharedHat, 31), fixture.hat[31] / 32768.0f);
    }
}

TEST (InstrumentFileLoad, GroupActivationFromTheFile)
{
    struct Case
    {
        const char* name;
        std::vector<int> activeFlags;
        std::vector<std::string> expectedActive;
    };
    // With no group marked, the first group becomes active. Only a flag of exactly 1 marks a
    // group, so 2 and -1 do not.
    const Case cases[] = {
        { "none marked: the first", { 0, 0, 0 }, { "G0" } },
        { "two marked: both, in file order", { 0, 1, 1 }, { "G1", "G2" } },
        { "only exactly 1 counts", { 2, -1, 1 }, { "G2" } },
        { "no groups: none", {}, {} },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentRecord r;
        for (size_t i = 0; i < c.activeFlags.size(); ++i)
            r.groups.push_back (groupRecord ("G" + std::to_string (i), ZGroupActivation::always, c.activeFlags[i]));
        const auto path = dir.write ("a.qzk", InstrumentFileWriter::build (r));

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        EXPECT_EQ (groupNames (instrument.getActiveGroups()), c.expectedActive);
        // Group 0 is current whenever a group exists, even when it is not active.
        EXPECT_EQ (instrument.getCurrentGroupIndex(), c.activeFlags.empty() ? -1 : 0);
    }
}

TEST (InstrumentFileLoad, RefusedHeaderLeavesTheInstrumentUntouched)
{
    const Fixture fixture;
    TempDir dir;
    fixture.writeSamples (dir);
    const auto goodPath = dir.write ("good.qzk", InstrumentFileWriter::build (fixture.record (false)));

    // Builds a minimal file with the given magic and version. Its name, "Intruder", shows at once
    // whether the load took it.
    auto withHeader = [] (std::array<char, 4> magic, int32_t version) {
        InstrumentRecord r;
        r.magic = magic;
        r.version = version;
        r.name = "Intruder";
        r.groups = { groupRecord ("Other", ZGroupActivation::always, 1) };
        return InstrumentFileWriter::build (r);
    };
    // Version 200 is the lowest accepted; the case with 199 is refused.
    const auto valid = withHeader ({ 'Q', 'Z', 'K', ' ' }, 200);

    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool accepted;
    };
    // All four magic bytes must match and the version must be at least 200. A file shorter than
    // the 8 header bytes is refused.
    const Case cases[] = {
        { "first magic byte right, the others wrong", withHeader ({ 'Q', 'X', 'Y', 'Z' }, 200), false },
        { "last magic byte wrong", withHeader ({ 'Q', 'Z', 'K', '_' }, 200), false },
        { "version 199", withHeader ({ 'Q', 'Z', 'K', ' ' }, 199), false },
        { "negative version", withHeader ({ 'Q', 'Z', 'K', ' ' }, -1), false },
        { "ends inside the version", InstrumentFileWriter::truncated (valid, 6), false },
        { "ends inside the magic", InstrumentFileWriter::truncated (valid, 2), false },
        { "empty file", {}, false },
        { "version 200", valid, true },
        { "largest version", withHeader ({ 'Q', 'Z', 'K', ' ' }, INT32_MAX), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZInstrument instrument;
        // Each case starts from the loaded fixture, so a refusal can be checked for leaving
        // everything as it was.
        ASSERT_TRUE (instrument.loadFromFile (goodPath));
        // A refused load must also queue no MIDI, which the queue size taken here shows.
        const auto queuedBefore = instrument.midiQueue.size();
        const auto path = dir.write ("candidate.qzk", c.bytes);

        EXPECT_EQ (instrument.loadFromFile (path), c.accepted);
        // Here the flag matches acceptance exactly: a refused header changes nothing.
        EXPECT_EQ (instrument.lastLoadChangedInstrument(), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ (instrument.name, "Intruder");
            continue;
        }
        EXPECT_EQ (instrument.name, "Fixture");
        EXPECT_EQ (instrument.infoText, "About this instrument");
        EXPECT_EQ (instrument.imageSize, 7);
        EXPECT_EQ (allGroupNames (instrument), (std::vector<std::string> { "Always", "Switch", "Controller" }));
        EXPECT_EQ (zoneCount (instrument), 4u);
        EXPECT_EQ (groupNames (instrument.getActiveGroups()), (std::vector<std::string> { "Always", "Controller" }));
        EXPECT_EQ (instrument.midiQueue.size(), queuedBefore); // no controller resets queued
    }

    ZInstrument instrument;
    ASSERT_TRUE (instrument.loadFromFile (goodPath));
    EXPECT_TRUE (instrument.lastLoadChangedInstrument());
    // A path that cannot be opened fails like a refused header and keeps the previous content.
    EXPECT_FALSE (instrument.loadFromFile (dir.file ("does-not-exist.qzk")));
    EXPECT_FALSE (instrument.lastLoadChangedInstrument());
    EXPECT_EQ (allGroupNames (instrument), (std::vector<std::string> { "Always", "Switch", "Controller" }));
}

TEST (InstrumentFileLoad, EmbeddedSamplesSharedByPath)
{
    TempDir dir;

    // Three zones with one path: one record, three zones that play it.
    {
        InstrumentRecord r;
        r.embedded = 1;
        auto g = groupRecord ("G", ZGroupActivation::always, 1);
        for (int i = 0; i < 3; ++i)
            g.zones.push_back (zoneRecord ("shared", 40 + i, 0, 127));
        g.zones[0].sample = EmbeddedSampleRecord::fromInt16 (1, ramp (100, 5, 1));
        r.groups = { g };
        InstrumentFileLayout layout;
        const auto path = dir.write ("shared.qzk", InstrumentFileWriter::build (r, &layout));
        ASSERT_EQ (layout.sampleRecordOffsets.size(), 1u);

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        const auto& zones = instrument.getGroup (0)->getZones();
        ASSERT_EQ (zones.size(), 3u);
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (zones[i]->settings.rootNote, 40 + i);
            // ramp(100, 5, 1) ends at 5 + 99 = 104, and every zone reads that value at frame 99.
            EXPECT_FLOAT_EQ (frameLeft (zones[i], 99), 104 / 32768.0f);
        }
    }

    // Empty paths are never shared: each zone carries its own record.
    {
        InstrumentRecord r;
        r.embedded = 1;
        auto g = groupRecord ("G", ZGroupActivation::always, 1);
        // Two empty paths must produce two records, each zone keeping its own data.
        g.zones = { zoneRecord ("", 50, 0, 127), zoneRecord ("", 51, 0, 127) };
        g.zones[0].sample = EmbeddedSampleRecord::fromInt16 (1, std::vector<int16_t> (10, 100));
        g.zones[1].sample = EmbeddedSampleRecord::fromInt16 (1, std::vector<int16_t> (20, 200));
        r.groups = { g };
        InstrumentFileLayout layout;
        const auto path = dir.write ("empty.qzk", InstrumentFileWriter::build (r, &layout));
        ASSERT_EQ (layout.sampleRecordOffsets.size(), 2u);

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        const auto& zones = instrument.getGroup (0)->getZones();
        ASSERT_EQ (zones.size(), 2u);
        EXPECT_FLOAT_EQ (frameLeft (zones[0], 3), 100 / 32768.0f);
        // 10 frames validate to a last frame index of 9; zone 51's 20 frames give 19.
        EXPECT_EQ (zones[0]->settings.endFrame, 9u);
        EXPECT_FLOAT_EQ (frameLeft (zones[1], 3), 200 / 32768.0f);
        EXPECT_EQ (zones[1]->settings.endFrame, 19u);
        EXPECT_EQ (zones[1]->settings.rootNote, 51);
    }
}

TEST (InstrumentFileLoad, EmbeddedRecordSizeFollowsTheInstrumentWidth)
{
    struct Case
    {
        const char* name;
        int32_t sample16Bit;
        size_t recordBytes;
    };
    // A record is its 24-byte header plus frames × channels × width. That is 1000 × 2 × 2 = 4000
    // bytes at 16 bits, or 1000 × 2 × 4 = 8000 as float.
    const Case cases[] = {
        { "16-bit, 1000 stereo frames", 1, 24 + 4000 },
        { "float, 1000 stereo frames", 0, 24 + 8000 },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int16_t> pcm (2000);
        std::vector<float> floats (2000);
        for (size_t i = 0; i < pcm.size(); ++i)
        {
            pcm[i] = static_cast<int16_t> (i);
            // Kept small so each float is exact and can be compared as written.
            floats[i] = static_cast<float> (i) / 4096.0f;
        }

        InstrumentRecord r;
        r.embedded = 1;
        r.settings.sample16Bit = r.settings.sample16BitStored = c.sample16Bit;
        auto g = groupRecord ("G", ZGroupActivation::always, 1);
        g.zones = { zoneRecord ("first", 77, 0, 127), zoneRecord ("second", 78, 0, 127) };
        for (auto& z : g.zones)
            z.sample = c.sample16Bit != 0 ? EmbeddedSampleRecord::fromInt16 (2, pcm) : EmbeddedSampleRecord::fromFloat (2, floats);
        r.groups = { g };
        InstrumentFileLayout layout;
        const auto path = dir.write ("w.qzk", InstrumentFileWriter::build (r, &layout));
        // The test measures a record's size as the distance from the first record to the first
        // zone's settings.
        ASSERT_EQ (layout.zoneSettingsOffsets[0] - layout.sampleRecordOffsets[0], c.recordBytes);

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        const auto& zones = instrument.getGroup (0)->getZones();
        ASSERT_EQ (zones.size(), 2u);
        EXPECT_EQ (zones[0]->settings.rootNote, 77);
        EXPECT_EQ (zones[1]->settings.rootNote, 78);
        // Frame 999 of stereo data is interleaved at indices 1998 and 1999. Under 16 bits the
        // value i reads back as i / 32768.
        const float expectedLeft = c.sample16Bit != 0 ? 1998 / 32768.0f : floats[1998];
        const float expectedRight = c.sample16Bit != 0 ? 1999 / 32768.0f : floats[1999];
        // Reading the second zone checks that the first record took up exactly its size and no
        // more.
        EXPECT_FLOAT_EQ (frameLeft (zones[1], 999), expectedLeft);
        EXPECT_FLOAT_EQ (frameRight (zones[1], 999), expectedRight);
    }
}

TEST (InstrumentFileLoad, MissingSamplesAskTheDelegateAtMostThreeTimes)
{
    TempDir dir;
    dir.write ("found.wav", makeWave (wave16 (1, ramp (50, 0, 1))));
    dir.write ("present.wav", makeWave (wave16 (1, ramp (20, 0, 1))));
    const std::string found = dir.file ("found.wav");

    InstrumentRecord r;
    auto g = groupRecord ("G", ZGroupActivation::always, 1);
    // Five missing files on roots 61 to 65, then a present one on 70, in that order.
    for (int i = 1; i <= 5; ++i)
        g.zones.push_back (zoneRecord ("missing" + std::to_string (i) + ".wav", 60 + i, 0, 127));
    g.zones.push_back (zoneRecord ("present.wav", 70, 0, 127));
    r.groups = { g };
    const auto path = dir.write ("m.qzk", InstrumentFileWriter::build (r));

    struct Case
    {
        const char* name;
        bool withDelegate;
        std::vector<std::string> answers;
        bool answerWithoutNul;
        size_t expectedRequests;
        std::vector<int> expectedRoots; // zones that loaded, by their records
    };
    // Requests stop after three failed answers. In the found case missing1 succeeds, missing2 to
    // missing4 fail, and missing5 is never asked about, making 4 requests and zones 61 and 70.
    const Case cases[] = {
        { "no delegate: dropped silently", false, {}, false, 0, { 70 } },
        { "empty answers: three requests", true, {}, false, 3, { 70 } },
        { "answers that do not open count as failures", true, { dir.file ("nope.wav"), "", dir.file ("nope2.wav") }, false, 3, { 70 } },
        { "a found sample is not a failure", true, { found, "", "", "" }, false, 4, { 61, 70 } },
        { "an answer without NUL is cut", true, {}, true, 3, { 70 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZInstrument instrument;
        LoadRecordingDelegate delegate;
        delegate.answers = c.answers;
        delegate.fillAnswerWithoutNul = c.answerWithoutNul;
        if (c.withDelegate)
            instrument.setDelegate (&delegate);

        ASSERT_TRUE (instrument.loadFromFile (path));
        ASSERT_EQ (delegate.requests.size(), c.expectedRequests);
        // Requests arrive in zone order, each as the full path beside the instrument file.
        for (size_t i = 0; i < delegate.requests.size(); ++i)
            EXPECT_EQ (delegate.requests[i], dir.file ("missing" + std::to_string (i + 1) + ".wav"));

        std::vector<int> roots;
        for (auto* z : instrument.getGroup (0)->getZones())
            roots.push_back (z->settings.rootNote);
        EXPECT_EQ (roots, c.expectedRoots);
        if (! roots.empty() && roots[0] == 61)
        {
            // The found file holds 50 frames, so its last frame index is 49.
            EXPECT_EQ (instrument.getGroup (0)->getZones()[0]->settings.endFrame, 49u); // validated
        }
    }
}

TEST (InstrumentFileLoad, ProgressFractionsAndAbort)
{
    for (const bool embedded : { false, true })
    {
        SCOPED_TRACE (embedded ? "embedded" : "external");
        TempDir dir;
        InstrumentRecord r;
        r.embedded = embedded ? 1 : 0;
        auto g1 = groupRecord ("G1", ZGroupActivation::always, 1);
        auto g2 = groupRecord ("G2", ZGroupActivation::always, 1);
        g1.zones = { zoneRecord ("a.wav", 60, 0, 127), zoneRecord ("b.wav", 61, 0, 127) };
        g2.zones = { zoneRecord ("c.wav", 62, 0, 127), zoneRecord ("d.wav", 63, 0, 127) };
        // Every zone gets the same 16-frame ramp, either as a record or as a WAV file at its path.
        for (auto* g : { &g1, &g2 })
            for (auto& z : g->zones)
            {
                const auto data = ramp (16, 1, 1);
                z.sample = EmbeddedSampleRecord::fromInt16 (1, data);
                if (! embedded)
                    dir.write (z.samplePath, makeWave (wave16 (1, data)));
            }
        r.groups = { g1, g2 };
        const auto path = dir.write ("p.qzk", InstrumentFileWriter::build (r));

        {
            ZInstrument instrument;
            LoadRecordingDelegate delegate;
            instrument.setDelegate (&delegate);
            ASSERT_TRUE (instrument.loadFromFile (path));
            // There is one report per zone before it loads. The fraction is zones done divided by
            // 4, giving 0, 0.25, 0.5 and 0.75.
            ASSERT_EQ (delegate.progress.size(), 4u);
            const float expected[] = { 0.0f, 0.25f, 0.5f, 0.75f };
            const char* names[] = { "G1", "G1", "G2", "G2" };
            const char* samples[] = { "a.wav", "b.wav", "c.wav", "d.wav" };
            for (size_t i = 0; i < 4; ++i)
            {
                SCOPED_TRACE (i);
                EXPECT_FLOAT_EQ (delegate.progress[i].fraction, expected[i]);
                EXPECT_EQ (delegate.progress[i].groupName, names[i]);
                EXPECT_EQ (delegate.progress[i].samplePath, samples[i]);
            }
        }

        // Aborting at the third zone keeps what was read, with G1 activated
        // and G2 not yet, and does not apply the new parameters.
        ZInstrument instrument;
        LoadRecordingDelegate delegate;
        // The third report (index 2) is the one for c.wav, so the abort comes before G2 has any
        // zones.
        delegate.abortAtProgress = 2;
        instrument.setDelegate (&delegate);
        // The load reports failure, yet the instrument has changed: it keeps G1 whole and G2
        // empty.
        EXPECT_FALSE (instrument.loadFromFile (path));
        EXPECT_TRUE (instrument.lastLoadChangedInstrument());
        EXPECT_EQ (allGroupNames (instrument), (std::vector<std::string> { "G1", "G2" }));
        EXPECT_EQ (instrument.getGroup (0)->getZones().size(), 2u);
        EXPECT_EQ (instrument.getGroup (1)->getZones().size(), 0u);
        EXPECT_EQ (groupNames (instrument.getActiveGroups()), (std::vector<std::string> { "G1" }));
        EXPECT_EQ (delegate.parametersChangedCalls, 0);
        EXPECT_EQ (instrument.embeddedFile != nullptr, embedded);
        // Frame 15 of ramp(16, 1, 1) is 16, so G1's last zone was read completely.
        EXPECT_FLOAT_EQ (frameLeft (instrument.getGroup (0)->getZones()[1], 15), 16 / 32768.0f);
    }
}

TEST (InstrumentFileLoad, VoiceAndChunkSettingsLimitedAtLoad)
{
    struct Case
    {
        int32_t polyphonyStored;
        int32_t framesStored;
        int32_t polyphony;
        int32_t frames;
    };
    // Polyphony ends in 1 to 512 and streamFrames at most 1048576. A stored frame count of zero or
    // below gives 4096. The stored values themselves come back unchanged.
    const Case cases[] = {
        { 0, 0, 1, 4096 },
        { -5, INT32_MIN, 1, 4096 },
        { 1, 4096, 1, 4096 },
        { 512, 1048576, 512, 1048576 },
        { 513, 1048577, 512, 1048576 },
        { INT32_MAX, INT32_MAX, 512, 1048576 },
        { 40, 22050, 40, 22050 },
    };
    TempDir dir;
    // One instrument is reused for every case, so each load must replace the settings of the one
    // before.
    ZInstrument instrument;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.polyphonyStored << " voices, " << c.framesStored << " frames");
        InstrumentRecord r;
        r.settings.polyphonyStored = c.polyphonyStored;
        r.settings.streamFramesStored = c.framesStored;
        const auto path = dir.write ("v.qzk", InstrumentFileWriter::build (r));
        ASSERT_TRUE (instrument.loadFromFile (path));
        EXPECT_EQ (instrument.settings.polyphony, c.polyphony);
        EXPECT_EQ (instrument.settings.streamFrames, c.frames);
        EXPECT_EQ (instrument.settings.polyphonyStored, c.polyphonyStored);
        EXPECT_EQ (instrument.settings.streamFramesStored, c.framesStored);
        EXPECT_EQ (instrument.getNumVoices(), c.polyphony);
    }
}

TEST (InstrumentFileLoad, StringsAtTheirLimits)
{
    struct Case
    {
        const char* name;
        std::string written;
        std::string expected;
    };
    // Names keep at most 1023 bytes. The rest of a longer name is skipped, so the vendor after it
    // still reads "After".
    const Case cases[] = {
        { "1023 bytes load whole", std::string (1023, 'n'), std::string (1023, 'n') },
        { "longer names keep 1023 bytes", std::string (3000, 'n'), std::string (1023, 'n') },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentRecord r;
        r.name = c.written;
        r.vendor = "After";
        r.groups = { groupRecord ("G", ZGroupActivation::always, 1) };
        const auto path = dir.write ("s.qzk", InstrumentFileWriter::build (r));
        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        EXPECT_EQ (instrument.name, c.expected);
        EXPECT_EQ (instrument.vendor, "After");
        EXPECT_EQ (allGroupNames (instrument), (std::vector<std::string> { "G" }));
    }
}

TEST (InstrumentFileLoad, EmbeddedFileBelongsToTheInstrument)
{
    const Fixture fixture;
    TempDir dir;
    fixture.writeSamples (dir);
    const auto embeddedPath = dir.write ("e.qzk", InstrumentFileWriter::build (fixture.record (true)));
    const auto externalPath = dir.write ("x.qzk", InstrumentFileWriter::build (fixture.record (false)));

    ZInstrument instrument;
    // Later counts are compared with this baseline.
    const auto baseline = openFileCount();
    // Five loads of the same embedded file leave one extra descriptor, so each load releases the
    // file of the one before.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (instrument.loadFromFile (embeddedPath));
    EXPECT_EQ (openFileCount(), baseline + 1); // only the current one stays open

    ASSERT_TRUE (instrument.loadFromFile (externalPath));
    // An external load closes the embedded file it replaces.
    EXPECT_EQ (openFileCount(), baseline);
    EXPECT_EQ (instrument.embeddedFile, nullptr);

    ASSERT_TRUE (instrument.loadFromFile (embeddedPath));
    // clear() releases the embedded file as well.
    instrument.clear();
    EXPECT_EQ (instrument.embeddedFile, nullptr);
    EXPECT_EQ (openFileCount(), baseline);

    {
        // The scoped instrument holds its file only while it lives; after its scope the count is
        // back at the baseline.
        ZInstrument other;
        ASSERT_TRUE (other.loadFromFile (embeddedPath));
        EXPECT_EQ (openFileCount(), baseline + 1);
    }
    EXPECT_EQ (openFileCount(), baseline);
}
