// In-memory zones that read the same sample (one WAV file with the same
// conversion, or one embedded record) hold one read-only copy of its frames,
// released with the last zone; streamed zones keep buffers of their own.
// What the instrument plays does not change.

#include "InstrumentContents.h"
#include "InstrumentFileWriter.h"
#include "ScopedLoadBound.h"
#include "Signals.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr int zoneTotal = 6;
constexpr int firstKey = 40;

// A stereo ramp that visits much of the 16-bit range.
std::vector<int16_t> stereoRamp (uint32_t frames)
{
    std::vector<int16_t> v (2 * size_t (frames));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t> ((static_cast<int> (i) * 37) % 60000 - 30000);
    return v;
}

// Six zones on keys 40..45, all rooted at 40 (so each plays the sample at
// its own pitch). shared: every zone names the same sample; otherwise each
// names a copy of its own with the same frames.
InstrumentRecord sixZones (const TempDir& dir, bool embedded, bool shared, int streaming, int sample16Bit, uint32_t frames)
{
    const auto pcm = stereoRamp (frames);
    WaveDesc wave;
    wave.channels = 2;
    wave.samples.assign (pcm.begin(), pcm.end());
    const auto waveBytes = makeWave (wave);

    std::vector<float> floats (pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
        floats[i] = pcm[i] / 32768.0f;

    InstrumentRecord r;
    r.embedded = embedded ? 1 : 0;
    r.settings.streaming = r.settings.streamingStored = streaming;
    r.settings.sample16Bit = r.settings.sample16BitStored = sample16Bit;
    r.settings.streamFrames = r.settings.streamFramesStored = 4096;
    r.settings.polyphony = r.settings.polyphonyStored = 8;
    auto g = groupRecord ("G", ZGroupActivation::always, 1);
    for (int i = 0; i < zoneTotal; ++i)
    {
        const std::string name = shared ? "one.wav" : "copy" + std::to_string (i) + ".wav";
        auto zone = zoneRecord (name, firstKey, firstKey + i, firstKey + i);
        if (embedded)
            zone.sample = sample16Bit != 0 ? EmbeddedSampleRecord::fromInt16 (2, pcm) : EmbeddedSampleRecord::fromFloat (2, floats);
        else
            dir.write (name, waveBytes);
        g.zones.push_back (zone);
    }
    r.groups = { g };
    return r;
}

const void* framesOf (const ZZone* zone)
{
    return zone->int16Storage ? static_cast<const void*> (zone->int16Data.get()) : static_cast<const void*> (zone->floatData.get());
}

std::set<const void*> distinctFrames (const ZInstrument& instrument)
{
    std::set<const void*> frames;
    for (auto* zone : instrument.getGroup (0)->getZones())
        frames.insert (framesOf (zone));
    return frames;
}

// Notes on every zone's key, started a block apart, rendered stereo.
std::vector<float> renderAllKeys (ZInstrument& instrument)
{
    constexpr int block = 256;
    std::vector<float> out;
    std::vector<float> left (block), right (block);
    float* channels[] = { left.data(), right.data() };
    for (int b = 0; b < 3 * zoneTotal; ++b)
    {
        if (b < zoneTotal)
            instrument.postMidiEvent (0x90, 0, firstKey + b, 100 - 7 * b, b * 13);
        instrument.renderBlock (channels, 2, block);
        out.insert (out.end(), left.begin(), left.end());
        out.insert (out.end(), right.begin(), right.end());
    }
    return out;
}
// Each way a sample is stored: a WAV file or an embedded record, as int16 or float.
struct StorageCase { const char* name; bool embedded; int sample16Bit; };
const StorageCase storageCases[] = {
    { "WAV, 16-bit", false, 1 },
    { "WAV, float", false, 0 },
    { "embedded, 16-bit", true, 1 },
    { "embedded, float", true, 0 },
};
} // namespace

TEST (SharedSamples, InMemoryZonesOverOneSampleHoldOneCopy)
{
    struct Case
    {
        const char* name;
        bool embedded;
        int streaming;
        int sample16Bit;
        size_t sharedCopies; // distinct frame arrays when all zones name one sample
    };
    const Case cases[] = {
        { "WAV, in memory, 16-bit", false, 0, 1, 1 },
        { "WAV, in memory, float", false, 0, 0, 1 },
        { "embedded, in memory, 16-bit", true, 0, 1, 1 },
        { "embedded, in memory, float", true, 0, 0, 1 },
        { "WAV, streamed: a first chunk per zone", false, 1, 1, zoneTotal },
        { "embedded, streamed: a first chunk per zone", true, 1, 0, zoneTotal },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto shared = dir.write ("shared.qzk", InstrumentFileWriter::build (sixZones (dir, c.embedded, true, c.streaming, c.sample16Bit, 5000)));
        const auto apart = dir.write ("apart.qzk", InstrumentFileWriter::build (sixZones (dir, c.embedded, false, c.streaming, c.sample16Bit, 5000)));

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (shared));
        ASSERT_EQ (zoneCount (instrument), size_t (zoneTotal));
        const auto frames = distinctFrames (instrument);
        EXPECT_EQ (frames.size(), c.sharedCopies);
        EXPECT_EQ (frames.count (nullptr), 0u);

        // Separate files (or records) are never merged, whatever they hold.
        ASSERT_TRUE (instrument.loadFromFile (apart));
        EXPECT_EQ (distinctFrames (instrument).size(), size_t (zoneTotal));
    }
}

TEST (SharedSamples, TheCopyGoesWithTheLastZone)
{
    for (const bool embedded : { false, true })
    {
        SCOPED_TRACE (embedded ? "embedded" : "WAV");
        TempDir dir;
        const auto shared = dir.write ("shared.qzk", InstrumentFileWriter::build (sixZones (dir, embedded, true, 0, 1, 2000)));

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (shared));
        const std::weak_ptr<const int16_t[]> copy = instrument.getGroup (0)->getZones()[0]->int16Data;
        EXPECT_EQ (copy.use_count(), zoneTotal) << "held by the zones alone";

        // A second load of the same file reads its own copy; the first goes
        // with the zones that held it.
        ASSERT_TRUE (instrument.loadFromFile (shared));
        EXPECT_TRUE (copy.expired());
        const std::weak_ptr<const int16_t[]> second = instrument.getGroup (0)->getZones()[0]->int16Data;
        EXPECT_EQ (second.use_count(), zoneTotal);

        {
            ZInstrument::StructureLock lock (instrument);
            instrument.getGroup (0)->deleteAllZones();
        }
        EXPECT_TRUE (second.expired());
    }
}

TEST (SharedSamples, ASharedCopyCountsOnceAgainstTheBound)
{
    // 20,000 stereo frames: 80,000 bytes as int16, 160,000 as float; six
    // separate copies pass a bound of 250,000 bytes, one shared copy does not.

    TempDir dir;
    for (const auto& c : storageCases)
    {
        SCOPED_TRACE (c.name);
        const auto shared = dir.write ("shared.qzk", InstrumentFileWriter::build (sixZones (dir, c.embedded, true, 0, c.sample16Bit, 20000)));
        const auto apart = dir.write ("apart.qzk", InstrumentFileWriter::build (sixZones (dir, c.embedded, false, 0, c.sample16Bit, 20000)));

        const ScopedLoadBound bound (250000);
        ZInstrument instrument;
        EXPECT_TRUE (instrument.loadFromFile (shared));
        EXPECT_EQ (zoneCount (instrument), size_t (zoneTotal));
        EXPECT_FALSE (instrument.loadFromFile (apart));
    }
}

TEST (SharedSamples, OutputIsSampleForSampleTheSame)
{

    TempDir dir;
    for (const auto& c : storageCases)
    {
        SCOPED_TRACE (c.name);
        const auto shared = dir.write ("shared.qzk", InstrumentFileWriter::build (sixZones (dir, c.embedded, true, 0, c.sample16Bit, 3000)));
        const auto apart = dir.write ("apart.qzk", InstrumentFileWriter::build (sixZones (dir, c.embedded, false, 0, c.sample16Bit, 3000)));

        ZInstrument one, six;
        ASSERT_TRUE (one.loadFromFile (shared));
        ASSERT_TRUE (six.loadFromFile (apart));
        ASSERT_EQ (distinctFrames (one).size(), 1u);

        const auto fromShared = renderAllKeys (one);
        const auto fromCopies = renderAllKeys (six);
        ASSERT_GE (firstNonZero (fromShared), 0) << "the notes sound";
        ASSERT_EQ (fromShared.size(), fromCopies.size());
        for (size_t i = 0; i < fromShared.size(); ++i)
            ASSERT_EQ (fromShared[i], fromCopies[i]) << "sample " << i;
    }
}
