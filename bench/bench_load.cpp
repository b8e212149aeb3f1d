// Loading time of an instrument file against its zone count: 500, 1,000 and
// 2,000 zones in 20 groups, with embedded samples and with one WAV file per
// zone. Google Benchmark fits the times to O(N); a small RMS means loading
// scales linearly in the zone count. "time_per_zone" compares the sizes
// directly (equal figures = linear).

#include "InstrumentFileWriter.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZInstrument.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace
{
constexpr int groupCount = 20;
constexpr int framesPerSample = 2048;

// Zone z of a group of n covers one key and a velocity layer, like a
// multi-sampled instrument.
ZoneRecord makeZone (const std::string& path, int z, int zonesPerGroup)
{
    ZoneRecord zone;
    zone.samplePath = path;
    const int layers = zonesPerGroup / 128 + 1;
    const int key = z % 128;
    const int layer = z / 128;
    zone.settings.rootNote = key;
    zone.settings.lowKey = key;
    zone.settings.highKey = key;
    zone.settings.lowVelocity = layer * 128 / layers;
    zone.settings.highVelocity = (layer + 1) * 128 / layers - 1;
    return zone;
}

struct BenchInstrument
{
    TempDir dir;
    std::string path;
};

const BenchInstrument& instrumentFile (int zones, bool embedded)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<BenchInstrument>> cache;
    auto& slot = cache[{ zones, embedded }];
    if (slot)
        return *slot;
    slot = std::make_unique<BenchInstrument>();

    std::vector<int16_t> pcm (framesPerSample);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t> ((i * 97) % 20000 - 10000);
    WaveSpec wave;
    wave.samples.assign (pcm.begin(), pcm.end());
    const auto waveBytes = makeWave (wave);

    InstrumentRecord record;
    record.embedded = embedded ? 1 : 0;
    const int zonesPerGroup = zones / groupCount;
    for (int g = 0; g < groupCount; ++g)
    {
        GroupRecord group;
        group.name = "Group " + std::to_string (g);
        group.settings.active = g == 0 ? 1 : 0;
        for (int z = 0; z < zonesPerGroup; ++z)
        {
            const std::string name = "Samples/g" + std::to_string (g) + "_z" + std::to_string (z) + ".wav";
            auto zone = makeZone (name, z, zonesPerGroup);
            if (embedded)
                zone.sample = EmbeddedSampleRecord::fromInt16 (1, pcm);
            else
                slot->dir.write (name, waveBytes);
            group.zones.push_back (std::move (zone));
        }
        record.groups.push_back (std::move (group));
    }
    slot->path = slot->dir.write ("bench.qzk", InstrumentFileWriter::build (record));
    return *slot;
}

void loadInstrument (benchmark::State& state, bool embedded)
{
    const int zones = static_cast<int> (state.range (0));
    const auto& file = instrumentFile (zones, embedded);
    ZInstrument instrument;

    for (auto _ : state)
    {
        const bool ok = instrument.loadFromFile (file.path);
        benchmark::DoNotOptimize (ok);
        if (! ok)
        {
            state.SkipWithError ("load failed");
            break;
        }
    }
    state.SetComplexityN (zones);
    // Seconds per zone (printed with an SI prefix, e.g. "25u" = 25 us).
    state.counters["time_per_zone"] = benchmark::Counter (static_cast<double> (zones),
                                                          benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
}

void BM_LoadEmbedded (benchmark::State& state) { loadInstrument (state, true); }
void BM_LoadExternal (benchmark::State& state) { loadInstrument (state, false); }
} // namespace

BENCHMARK (BM_LoadEmbedded)->Arg (500)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
BENCHMARK (BM_LoadExternal)->Arg (500)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
