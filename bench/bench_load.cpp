// Loading time of an instrument file against its zone count: 500, 1,000 and
// 2,000 zones in 20 groups, with embedded samples and with one WAV file per
// zone. Google Benchmark fits the times to O(N); a small RMS means loading
// scales linearly in the zone count. "time_per_zone" compares the sizes
// directly (equal figures = linear).
//
// BM_LoadSharedSample: N zones that all name one WAV file against the same
// N zones each naming a copy of it, loaded in the same iteration. In-memory
// zones over one sample hold one copy of its frames, so "x_memory" (heap
// held by the shared instrument / by the one with copies) falls as 1/N and
// "x_time" (load time, shared / copies) stays well below 1.

#include "InstrumentFileWriter.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZInstrument.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include <malloc.h>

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
    WaveDesc wave;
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

// N zones over one 10,000-frame mono WAV file (shared) or over N copies.
const BenchInstrument& sampleInstrument (int zones, bool shared)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<BenchInstrument>> cache;
    auto& slot = cache[{ zones, shared }];
    if (slot)
        return *slot;
    slot = std::make_unique<BenchInstrument>();

    WaveDesc wave;
    wave.samples.resize (10000);
    for (size_t i = 0; i < wave.samples.size(); ++i)
        wave.samples[i] = static_cast<int32_t> ((i * 97) % 20000) - 10000;
    const auto waveBytes = makeWave (wave);

    InstrumentRecord record;
    GroupRecord group;
    group.name = "Group";
    group.settings.active = 1;
    for (int z = 0; z < zones; ++z)
    {
        const std::string name = shared ? std::string ("Samples/one.wav") : "Samples/copy" + std::to_string (z) + ".wav";
        if (! shared || z == 0)
            slot->dir.write (name, waveBytes);
        group.zones.push_back (makeZone (name, z, zones));
    }
    record.groups.push_back (std::move (group));
    slot->path = slot->dir.write ("bench.qzk", InstrumentFileWriter::build (record));
    return *slot;
}

// Heap bytes in use (small blocks and mapped ones).
double heapInUse()
{
    const auto info = mallinfo2();
    return static_cast<double> (info.uordblks + info.hblkhd);
}

struct LoadCost
{
    double seconds = 0.0;
    double bytes = 0.0;
};

// The same engine settings without zones: loading it first leaves the
// instrument's pool as the measured load will have it, so the heap figure
// is what the zones hold.
const std::string& emptyInstrument()
{
    static BenchInstrument empty;
    if (empty.path.empty())
    {
        InstrumentRecord record;
        record.groups.push_back (GroupRecord { "Group", GroupRecord::defaultSettings(), {}, {} });
        empty.path = empty.dir.write ("empty.qzk", InstrumentFileWriter::build (record));
    }
    return empty.path;
}

LoadCost measureLoad (const std::string& path, bool& ok)
{
    ZInstrument instrument;
    ok = instrument.loadFromFile (emptyInstrument()) && ok;
    const double before = heapInUse();
    const auto start = std::chrono::steady_clock::now();
    ok = instrument.loadFromFile (path) && ok;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return { elapsed.count(), heapInUse() - before };
}

void BM_LoadSharedSample (benchmark::State& state)
{
    const int zones = static_cast<int> (state.range (0));
    const auto& shared = sampleInstrument (zones, true);
    const auto& copies = sampleInstrument (zones, false);

    LoadCost sharedTotal, copiesTotal;
    bool ok = true;
    for (auto _ : state)
    {
        const auto one = measureLoad (shared.path, ok);
        const auto many = measureLoad (copies.path, ok);
        sharedTotal.seconds += one.seconds;
        sharedTotal.bytes += one.bytes;
        copiesTotal.seconds += many.seconds;
        copiesTotal.bytes += many.bytes;
        state.SetIterationTime (one.seconds);
    }
    if (! ok)
        state.SkipWithError ("load failed");

    const double n = static_cast<double> (state.iterations());
    state.counters["shared_ms"] = 1e3 * sharedTotal.seconds / n;
    state.counters["copies_ms"] = 1e3 * copiesTotal.seconds / n;
    state.counters["x_time"] = sharedTotal.seconds / copiesTotal.seconds;
    state.counters["shared_MB"] = sharedTotal.bytes / n / 1e6;
    state.counters["copies_MB"] = copiesTotal.bytes / n / 1e6;
    state.counters["x_memory"] = sharedTotal.bytes / copiesTotal.bytes;
}

void BM_LoadEmbedded (benchmark::State& state) { loadInstrument (state, true); }
void BM_LoadExternal (benchmark::State& state) { loadInstrument (state, false); }
} // namespace

BENCHMARK (BM_LoadEmbedded)->Arg (500)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
BENCHMARK (BM_LoadExternal)->Arg (500)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
BENCHMARK (BM_LoadSharedSample)->Arg (200)->Arg (2000)->Unit (benchmark::kMillisecond)->UseManualTime();
