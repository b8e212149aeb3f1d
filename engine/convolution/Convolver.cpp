/*
 * Convolves with an impulse response split into b-sample partitions, each held as the spectrum of
 * a 2b-point transform. Input spectra sit in a ring indexed by newest. Once per block, beginBlock
 * sums partitions 1 and up against older inputs. Partition 0 is applied either as a direct FIR
 * (direct mode) or by transforming the block's samples received so far on every call, so output
 * comes without block latency. completeBlock stores the finished block and turns the ring; init
 * must run before process, and reset frees everything.
 */
#include "Convolver.h"

#include "ResponseSetup.h"
#include "FrequencyDomainMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fftconvolver
{
Convolver::Convolver() = default;

Convolver::~Convolver()
{
    reset();
}

// Returns false only for a bad block size. An IR whose trimmed length is 0 succeeds with
// partitionCount 0, and process then writes zeros.
bool Convolver::init (size_t blockSize, const float* ir, size_t irLength, Newest newestMode)
{
    reset();
    if (blockSize == 0 || blockSize > maxBlockSize)
        return false;

    irLength = trimmedLength (ir, irLength);
    if (irLength == 0)
        return true;

    const size_t b = nextPowerOfTwo (blockSize);
    blockLength = b;
    fftLength = 2 * b;
    // With b = 512, an IR of 2000 samples gives 4 partitions, a 1024-point transform and 513 bins.
    partitionCount = (irLength + b - 1) / b;
    binCount = b + 1;
    direct = newestMode == Newest::direct || (newestMode == Newest::automatic && b <= directLimit);

    transform.setSize (fftLength);
    work.resize (fftLength);

    inputSpectra.reserve (partitionCount);
    responseSpectra.reserve (partitionCount);
    for (size_t i = 0; i < partitionCount; ++i)
    {
        inputSpectra.push_back (std::make_unique<ComplexBuffer> (binCount));

        const size_t start = i * b;
        const size_t count = std::min (b, irLength - start);
        // Cleared for each partition, so the last, shorter one is zero-padded and every partition
        // fills only half the transform.
        work.clear();
        std::memcpy (work.get(), ir + start, count * sizeof (float));
        auto spectrum = std::make_unique<ComplexBuffer> (binCount);
        transform.forward (work.get(), spectrum->re.get(), spectrum->im.get());
        responseSpectra.push_back (std::move (spectrum));
    }
    work.clear();

    olderResponses.clear();
    // The response side of the older sum never changes, so its pointers are gathered once;
    // sumOlderPartitions only fills the input side.
    for (size_t i = 1; i < partitionCount; ++i)
        olderResponses.push_back (responseSpectra[i].get());
    olderInputs.assign (olderResponses.size(), nullptr);

    olderSum.resize (binCount);
    product.resize (binCount);
    carry.resize (b);
    history.resize (2 * b);
    if (direct)
    {
        // The FIR covers only partition 0, the first b taps.
        const size_t taps = std::min (b, irLength);
        auto tap = [ir, taps] (size_t k) { return k < taps ? ir[k] : 0.0f; };
        blockOut.resize (b);
        grouped = b >= firGroupSize;
        if (grouped)
        {
            // Row m - 1 meets the input m samples before the group: output j
            // of the group takes tap j + m of it. Row q of the steps meets
            // the group's input q: output j >= q takes tap j - q.
            constexpr size_t g = firGroupSize;
            groupRows.resize (b * g);
            for (size_t m = 1; m <= b; ++m)
                for (size_t j = 0; j < g; ++j)
                    groupRows[(m - 1) * g + j] = tap (j + m);
            groupSteps.resize (g * g);
            for (size_t q = 0; q < g; ++q)
                for (size_t j = q; j < g; ++j)
                    groupSteps[q * g + j] = tap (j - q);
            groupSums.resize (g);
            groupStart = activeSpectralKernels().firGroupStart;
        }
        else
        {
            // Stored reversed, so headTaps[b - 1] = ir[0] meets the newest sample in the dot
            // product.
            headTaps.resize (b);
            for (size_t k = 0; k < taps; ++k)
                headTaps[b - 1 - k] = ir[k];
        }
    }
    pendingCount = 0;
    newest = 0;
    return true;
}

void Convolver::reset()
{
    olderResponses.clear();
    olderInputs.clear();
    inputSpectra.clear();
    responseSpectra.clear();
    work.resize (0);
    transform.setSize (0);
    olderSum.resize (0);
    product.resize (0);
    carry.resize (0);
    headTaps.resize (0);
    history.resize (0);
    blockOut.resize (0);
    groupRows.resize (0);
    groupSteps.resize (0);
    groupSums.resize (0);
    grouped = false;
    groupStart = nullptr;
    blockLength = fftLength = partitionCount = binCount = 0;
    newest = pendingCount = 0;
    direct = false;
}

void Convolver::process (const float* input, float* output, size_t length) noexcept
{
    if (partitionCount == 0)
    {
        if (length > 0)
            std::memset (output, 0, length * sizeof (float));
        return;
    }

    size_t done = 0;
    while (done < length)
    {
        // Stops each step at the block edge so beginBlock and completeBlock run exactly at block
        // boundaries. Example: b = 64, 50 pending and length 100 give steps of 14, 64 and 22.
        const size_t count = std::min (length - done, blockLength - pendingCount);
        if (pendingCount == 0)
            beginBlock();
        if (direct)
            processDirect (input + done, output + done, count);
        else
            processTransformed (input + done, output + done, count);
        pendingCount += count;
        if (pendingCount == blockLength)
            completeBlock();
        done += count;
    }
}

// Without the grouped FIR: the transformed newest partition, a block below
// a group, or nothing loaded.
float Convolver::processSampleUngrouped (float input) noexcept
{
    if (partitionCount == 0)
        return 0.0f;
    if (! direct)
    {
        float output;
        process (&input, &output, 1);
        return output;
    }

    if (pendingCount == 0)
        beginBlock();
    const size_t position = pendingCount;
    const float output = firStep (position, input) + blockOut[position];
    if (++pendingCount == blockLength)
        completeBlock();
    return output;
}

// The FIR output of one sample at a position in the current block.
inline float Convolver::firStep (size_t position, float input) noexcept
{
    if (grouped)
        return groupedFirStep (position, input);

    // The window ends at the sample just written and reaches B - 1 samples
    // back into the previous block.
    history[blockLength + position] = input;
    // The window is history[position + 1 .. position + b]; its last element is the sample just
    // written.
    return dotProduct (headTaps.get(), history.get() + position + 1, blockLength);
}

// olderSum = sum over i >= 1 of response partition i times the input block
// i blocks before the current one.
void Convolver::sumOlderPartitions (ComplexBuffer& sum) noexcept
{
    for (size_t i = 1; i < partitionCount; ++i)
    {
        // newest moves down one slot per block, so newest + i, wrapped, holds the input i blocks
        // back. Example: 4 partitions and newest 1 give slots 2, 3 and 0.
        size_t older = newest + i;
        if (older >= partitionCount)
            older -= partitionCount;
        olderInputs[i - 1] = inputSpectra[older].get();
    }
    sumComplexProducts (sum, olderResponses.data(), olderInputs.data(), partitionCount - 1);
}

void Convolver::beginBlock() noexcept
{
    if (partitionCount > 1)
        sumOlderPartitions (olderSum);

    if (! direct)
        return;

    // The older partitions' output for this block: the first half of their
    // inverse transform plus what the previous block's transform spilled.
    const size_t b = blockLength;
    if (partitionCount > 1)
    {
        transform.inverse (work.get(), olderSum.re.get(), olderSum.im.get());
        // Of the 2b samples of the inverse transform, the first b plus the previous carry form
        // this block's output, and the second b become the next carry.
        addBuffers (blockOut.get(), work.get(), carry.get(), b);
        std::memcpy (carry.get(), work.get() + b, b * sizeof (float));
    }
    else
    {
        std::memcpy (blockOut.get(), carry.get(), b * sizeof (float));
        carry.clear();
    }
}

void Convolver::processDirect (const float* input, float* output, size_t count) noexcept
{
    for (size_t k = 0; k < count; ++k)
    {
        const size_t position = pendingCount + k;
        output[k] = firStep (position, input[k]) + blockOut[position];
    }
}

void Convolver::processTransformed (const float* input, float* output, size_t count) noexcept
{
    const size_t b = blockLength;
    const size_t position = pendingCount;
    float* current = history.get() + b;
    std::memcpy (current + position, input, count * sizeof (float));

    // The block's samples so far, zero-padded, are transformed again on each call, so partition
    // 0's output for them is exact without waiting for a full block.
    std::memcpy (work.get(), current, (position + count) * sizeof (float));
    std::memset (work.get() + position + count, 0, (2 * b - position - count) * sizeof (float));
    ComplexBuffer& spectrum = *inputSpectra[newest];
    transform.forward (work.get(), spectrum.re.get(), spectrum.im.get());

    std::memcpy (product.re.get(), olderSum.re.get(), binCount * sizeof (float));
    std::memcpy (product.im.get(), olderSum.im.get(), binCount * sizeof (float));
    complexMultiplyAccumulate (product, *responseSpectra[0], spectrum);
    transform.inverse (work.get(), product.re.get(), product.im.get());

    addBuffers (output, work.get() + position, carry.get() + position, count);
}

void Convolver::completeBlock() noexcept
{
    const size_t b = blockLength;
    float* current = history.get() + b;
    if (direct)
    {
        if (partitionCount > 1)
        {
            // In direct mode the finished block is transformed only once, into its ring slot, so
            // it joins the older sum from the next block on.
            std::memcpy (work.get(), current, b * sizeof (float));
            std::memset (work.get() + b, 0, b * sizeof (float));
            ComplexBuffer& spectrum = *inputSpectra[newest];
            transform.forward (work.get(), spectrum.re.get(), spectrum.im.get());
        }
        // The completed block becomes the FIR's look-back.
        std::memcpy (history.get(), current, b * sizeof (float));
    }
    else
    {
        // The last call transformed the full block: its second half spills
        // into the next block.
        std::memcpy (carry.get(), work.get() + b, b * sizeof (float));
        // Zeroed so the next block's partial transforms see zeros past the samples that have
        // arrived.
        std::memset (current, 0, b * sizeof (float));
    }
    pendingCount = 0;
    // Steps down cyclically (0 wraps to partitionCount - 1), onto the slot of the oldest block,
    // which the next block overwrites.
    newest = (newest == 0 ? partitionCount : newest) - 1;
}
} // namespace fftconvolver
