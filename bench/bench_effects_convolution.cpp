// Amp unit and cabinet convolution cost, per stereo sample, and the cabinet
// convolver against a direct-form FIR of the same response in the same run.

#include "convolution/ImprovConv.h"
#include "convolution/FrequencyDomainMath.h"
#include "effects/ZAmpUnit.h"
#include "effects/ZCabinetImpulseResponse.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr size_t blockSize = 4096;

std::vector<float> noiseBlock()
{
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> x (blockSize);
    for (auto& v : x)
        v = d (rng);
    return x;
}

std::vector<float> trimmedCabinetResponse()
{
    std::vector<float> h;
    for (size_t i = 0; i < cabinetImpulseResponseLength; ++i)
        h.push_back (cabinetImpulseResponse (i));
    while (! h.empty() && std::fabs (h.back()) < 1e-6f)
        h.pop_back();
    return h;
}

// The textbook form: a circular history and one multiply-add per tap.
class PlainFir
{
public:
    explicit PlainFir (std::vector<float> taps) : h (std::move (taps)), history (h.size(), 0.0f) {}

    float process (float x) noexcept
    {
        history[position] = x;
        float sum = 0.0f;
        size_t index = position;
        for (size_t j = 0; j < h.size(); ++j)
        {
            sum += h[j] * history[index];
            index = index == 0 ? history.size() - 1 : index - 1;
        }
        position = position + 1 == history.size() ? 0 : position + 1;
        return sum;
    }

private:
    std::vector<float> h;
    std::vector<float> history;
    size_t position = 0;
};

// The same FIR made fast: reversed taps, a mirrored history (every window
// contiguous) and the convolver's vectorised dot product.
class VectorFir
{
public:
    explicit VectorFir (const std::vector<float>& taps)
        : reversed (taps.rbegin(), taps.rend()), history (2 * taps.size(), 0.0f)
    {
    }

    float process (float x) noexcept
    {
        const size_t n = reversed.size();
        history[position] = x;
        history[position + n] = x;
        position = position + 1 == n ? 0 : position + 1;
        return fftconvolver::dotProduct (reversed.data(), history.data() + position, n);
    }

private:
    std::vector<float> reversed;
    std::vector<float> history;
    size_t position = 0;
};

// The calling thread's CPU time: time the machine spends on other work does
// not count, so figures taken on a busy machine stay comparable.
struct Clock
{
    using duration = std::chrono::nanoseconds;
    static duration now() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return duration (int64_t (t.tv_sec) * 1000000000 + t.tv_nsec);
    }
};

double nanosecondsPerSample (Clock::duration elapsed, benchmark::State& state)
{
    const double samples = double (state.iterations()) * double (blockSize);
    return double (elapsed.count()) / samples;
}

// Times each block of stereo samples; the counter reads in nanoseconds.
template <typename Frame>
void runStereo (benchmark::State& state, Frame frame)
{
    const auto x = noiseBlock();
    Clock::duration elapsed {};
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (size_t i = 0; i < blockSize; ++i)
        {
            float l = x[i], r = -x[i];
            frame (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
        elapsed += Clock::now() - start;
    }
    state.counters["ns_per_stereo_sample"] = nanosecondsPerSample (elapsed, state);
}

struct StereoAmp
{
    StereoAmp()
    {
        for (auto& u : units)
        {
            u = std::make_unique<ZAmpUnit>();
            for (int i = 0; i < 500; ++i)
                u->setDrive (0.8f, 48000.0);
            u->setInputGain (0.7f);
            u->setMix (0.5f);
            u->prepare();
        }
    }
    std::unique_ptr<ZAmpUnit> units[2];
};

void BM_AmpDistortion (benchmark::State& state)
{
    StereoAmp amp;
    runStereo (state, [&] (float& l, float& r) {
        amp.units[0]->processDistortion (l);
        amp.units[1]->processDistortion (r);
    });
}

void BM_AmpCabinet (benchmark::State& state)
{
    StereoAmp amp;
    runStereo (state, [&] (float& l, float& r) {
        amp.units[0]->processCabinet (l);
        amp.units[1]->processCabinet (r);
    });
}

// Distortion on one pair of units, cabinet on another, as the chain runs them.
void BM_AmpDistortionThenCabinet (benchmark::State& state)
{
    StereoAmp distortion, cabinet;
    runStereo (state, [&] (float& l, float& r) {
        distortion.units[0]->processDistortion (l);
        distortion.units[1]->processDistortion (r);
        cabinet.units[0]->processCabinet (l);
        cabinet.units[1]->processCabinet (r);
    });
}

// Mono, one sample per call, all three timed over the same blocks in turn.
void BM_CabinetConvolverVsDirectFir (benchmark::State& state)
{
    const auto h = trimmedCabinetResponse();
    fftconvolver::ImprovConv convolver;
    convolver.init (128, h.data(), h.size());
    PlainFir plain (h);
    VectorFir vectorFir (h);
    const auto x = noiseBlock();

    Clock::duration convolverTime {}, plainTime {}, vectorTime {};
    float sink = 0.0f;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (size_t i = 0; i < blockSize; ++i)
        {
            float y = x[i];
            convolver.process (&y, &y);
            sink += y;
        }
        auto t1 = Clock::now();
        for (size_t i = 0; i < blockSize; ++i)
            sink += plain.process (x[i]);
        auto t2 = Clock::now();
        for (size_t i = 0; i < blockSize; ++i)
            sink += vectorFir.process (x[i]);
        auto t3 = Clock::now();
        convolverTime += t1 - t0;
        plainTime += t2 - t1;
        vectorTime += t3 - t2;
    }
    benchmark::DoNotOptimize (sink);

    auto ns = [&state] (Clock::duration d) { return nanosecondsPerSample (d, state); };
    state.counters["taps"] = double (h.size());
    state.counters["convolver_ns_per_sample"] = ns (convolverTime);
    state.counters["plain_fir_ns_per_sample"] = ns (plainTime);
    state.counters["vector_fir_ns_per_sample"] = ns (vectorTime);
    state.counters["convolver_over_plain_fir"] = ns (convolverTime) / ns (plainTime);
    state.counters["convolver_over_vector_fir"] = ns (convolverTime) / ns (vectorTime);
}
} // namespace

BENCHMARK (BM_AmpDistortion);
BENCHMARK (BM_AmpCabinet);
BENCHMARK (BM_AmpDistortionThenCabinet);
BENCHMARK (BM_CabinetConvolverVsDirectFir)->MinTime (2.0);
