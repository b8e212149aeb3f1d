#pragma once
// Uniformly partitioned convolution with no latency.
//
// The response is cut into partitions of B samples. Partitions 1.. are
// combined once per block in the frequency domain, from the spectra of the
// completed input blocks. The newest partition is applied in one of two ways,
// chosen at init for the way the convolver is fed:
// - direct: a B-tap FIR on every sample, with one forward transform of each
//   completed block and one inverse transform of the older partitions' sum
//   per block. Output does not depend on how the input is split into calls.
//   The FIR works on groups of eight outputs (for B of at least eight): when
//   a group begins, the share of every output that comes from the inputs
//   before it is summed in one pass; each new input then adds its share to
//   the group's remaining outputs.
// - transformed: every call transforms the partly filled block and adds its
//   product with the first partition, so a caller that hands over whole
//   blocks pays one forward and one inverse transform per block and no FIR.
// Both compute the same convolution term by term.

#include "Buffer.h"
#include "ComplexBuffer.h"
#include "R4Fft.h"
#include "FrequencyDomainMath.h"

#include <cstddef>
#include <memory>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace fftconvolver
{
class Convolver
{
public:
    enum class Newest
    {
        automatic,   // direct for blocks up to directLimit, transformed above
        direct,      // for callers that feed a few samples per call
        transformed  // for callers that feed whole blocks
    };
    static constexpr size_t directLimit = 1024;
    static constexpr size_t maxBlockSize = size_t (1) << 24;

    Convolver();
    virtual ~Convolver();

    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    // Loads a response (trailing values below 1e-6 dropped); resets first.
    // False for a block size of 0 or above maxBlockSize. Allocates: not for
    // the audio thread.
    bool init (size_t blockSize, const float* ir, size_t irLength, Newest newest = Newest::automatic);

    // Convolves length samples; input and output may be the same array.
    void process (const float* input, float* output, size_t length) noexcept;

    // Convolves one sample and returns the output (the per-sample path of a
    // head stage; same result as process with a length of 1).
    float processSample (float input) noexcept
    {
        if (! grouped)
            return processSampleUngrouped (input);
        if (pendingCount == 0)
            beginBlock();
        const size_t position = pendingCount;
        const float output = groupedFirStep (position, input) + blockOut[position];
        if (++pendingCount == blockLength)
            completeBlock();
        return output;
    }

    // Back to the empty state (outputs silence).
    void reset();

    size_t getBlockLength() const noexcept { return blockLength; }
    size_t getPartitionCount() const noexcept { return partitionCount; }
    bool usesDirectFir() const noexcept { return direct; }

private:
    void beginBlock() noexcept;
    void sumOlderPartitions (ComplexBuffer& sum) noexcept;
    void processDirect (const float* input, float* output, size_t count) noexcept;
    void processTransformed (const float* input, float* output, size_t count) noexcept;
    void completeBlock() noexcept;
    float processSampleUngrouped (float input) noexcept;
    float firStep (size_t position, float input) noexcept;

    // The grouped FIR's output at a position of the current block, once the
    // input there is known.
    float groupedFirStep (size_t position, float input) noexcept
    {
        constexpr size_t g = firGroupSize;
        float* current = history.get() + blockLength;
        float* sums = groupSums.get();
        const size_t q = position % g;
        if (q == 0)
            groupStart (groupRows.get(), current + position - 1, blockLength, sums);
        current[position] = input;
        const float* steps = groupSteps.get() + q * g;
#if defined(__SSE2__)
        const __m128 x = _mm_set1_ps (input);
        _mm_store_ps (sums, _mm_add_ps (_mm_load_ps (sums), _mm_mul_ps (_mm_load_ps (steps), x)));
        _mm_store_ps (sums + 4, _mm_add_ps (_mm_load_ps (sums + 4), _mm_mul_ps (_mm_load_ps (steps + 4), x)));
#else
        for (size_t j = 0; j < g; ++j)
            sums[j] += steps[j] * input;
#endif
        return sums[q];
    }

    size_t blockLength = 0;
    size_t fftLength = 0;
    size_t partitionCount = 0;
    size_t binCount = 0;
    std::vector<std::unique_ptr<ComplexBuffer>> inputSpectra;     // ring: newest, then older blocks
    std::vector<std::unique_ptr<ComplexBuffer>> responseSpectra;
    Buffer<float> work;          // 2B time-domain work area of the transforms
    audiofft::R4Fft transform;
    ComplexBuffer olderSum;      // partitions 1.. times older blocks, for the current block
    ComplexBuffer product;       // olderSum plus the newest partition (transformed)
    Buffer<float> carry;         // what the previous block's transform spills into this one
    size_t newest = 0;           // ring index of the current block's spectrum
    size_t pendingCount = 0;     // samples of the current block already taken

    bool direct = false;
    std::vector<const ComplexBuffer*> olderResponses; // partitions 1.., for sumComplexProducts
    std::vector<const ComplexBuffer*> olderInputs;    // the input block each of them meets
    Buffer<float> headTaps;      // the first partition reversed (direct, B below a group)
    Buffer<float> history;       // 2B: previous block (direct), then the current block so far
    Buffer<float> blockOut;      // older partitions' share of each sample of the block (direct)
    bool grouped = false;        // the FIR works on groups of outputs (direct, B of a group or more)
    Buffer<float> groupRows;     // B rows of a group's taps for each input before the group
    Buffer<float> groupSteps;    // a group's taps for each input inside the group, one row per position
    Buffer<float> groupSums;     // the current group's outputs so far
    void (*groupStart) (const float*, const float*, size_t, float*) noexcept = nullptr;
};
} // namespace fftconvolver
