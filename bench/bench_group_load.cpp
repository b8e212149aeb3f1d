// Loading a group: the cost of adding N zones to its key/velocity map.
// Each zone covers two keys and one of four velocity layers, as a
// multi-sampled instrument does; the cost per zone should not grow with N.
//
//   ./build/bench/bench_group_load
//
// "ns_per_zone" is the figure to compare across N. BM_AddZoneWithRebuild is
// the reference in the same binary: the whole map rebuilt after every added
// zone, whose cost per zone grows with N.

#include "FakeInstrument.h"
#include "ZGroup.h"
#include "ZZone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
std::vector<ZZone*> makeZones (ZInstrumentState& instrument, int count)
{
    std::vector<ZZone*> zones;
    zones.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        auto* zone = new ZZone (&instrument, "", nullptr, 0); // no sample: settings only
        const int key = (i * 7) % 127;
        const int layer = (i / 127) % 4;
        zone->settings.lowKey = key;
        zone->settings.highKey = key + 1;
        zone->settings.lowVelocity = layer * 32;
        zone->settings.highVelocity = layer * 32 + 31;
        zones.push_back (zone);
    }
    return zones;
}

void addZones (benchmark::State& state, bool rebuildEachTime)
{
    FakeInstrument instrument;
    const int count = (int) state.range (0);
    double totalNs = 0.0;
    for (auto _ : state)
    {
        // Zone construction and group teardown stay outside the timed part.
        auto group = std::make_unique<ZGroup> ("Bench");
        auto zones = makeZones (instrument, count);

        const auto start = std::chrono::steady_clock::now();
        for (ZZone* zone : zones)
        {
            group->addZone (zone);
            if (rebuildEachTime)
                group->rebuildZoneMap();
        }
        benchmark::DoNotOptimize (group->getCell (60, 100).data());
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;

        state.SetIterationTime (elapsed.count() * 1.0e-9);
        totalNs += elapsed.count();
    }
    state.SetComplexityN (count);
    state.counters["ns_per_zone"] = totalNs / ((double) count * (double) state.iterations());
}

void BM_AddZone (benchmark::State& state) { addZones (state, false); }
void BM_AddZoneWithRebuild (benchmark::State& state) { addZones (state, true); }
} // namespace

BENCHMARK (BM_AddZone)->Arg (500)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond)->UseManualTime()->Complexity (benchmark::oN);
BENCHMARK (BM_AddZoneWithRebuild)->Arg (500)->Arg (1000)->Arg (2000)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3)->Complexity();
