// Amp unit and cabinet convolution cost, per stereo sample, and the cabinet
// convolver against a direct-form FIR of the same response in the same run.

#include "convolution/ImprovConv.h"
#include "convolution/SpectralMath.h"
#include "effects/ZAmpUnit.h"
#include "effects/ZCabinetImpulseResponse.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

void setPerStereoSample (benchmark::State& state)
{
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (blockSize));
    state.counters["ns_per_stereo_sample"] = benchmark::Counter (
        double (state.iterations()) * double (blockSize) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    const auto x = noiseBlock();
    for (auto _ : state)
        for (size_t i = 0; i < blockSize; ++i)
        {
            float l = x[i], r = -x[i];
            amp.units[0]->processDistortion (l);
            amp.units[1]->processDistortion (r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    setPerStereoSample (state);
}

void BM_AmpCabinet (benchmark::State& state)
{
    StereoAmp amp;
    const auto x = noiseBlock();
    for (auto _ : state)
        for (size_t i = 0; i < blockSize; ++i)
        {
            float l = x[i], r = -x[i];
            amp.units[0]->processCabinet (l);
            amp.units[1]->processCabinet (r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    setPerStereoSample (state);
}

// Distortion on one pair of units, cabinet on another, as the chain runs them.
void BM_AmpDistortionThenCabinet (benchmark::State& state)
{
    StereoAmp distortion, cabinet;
    const auto x = noiseBlock();
    for (auto _ : state)
        for (size_t i = 0; i < blockSize; ++i)
        {
            float l = x[i], r = -x[i];
            distortion.units[0]->processDistortion (l);
            distortion.units[1]->processDistortion (r);
            cabinet.units[0]->processCabinet (l);
            cabinet.units[1]->processCabinet (r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    setPerStereoSample (state);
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

    using Clock = std::chrono::steady_clock;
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

    const double samples = double (state.iterations()) * double (blockSize);
    auto ns = [samples] (Clock::duration d) {
        return double (std::chrono::duration_cast<std::chrono::nanoseconds> (d).count()) / samples;
    };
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
BENCHMARK (BM_CabinetConvolverVsDirectFir)->MinTime (1.0);
