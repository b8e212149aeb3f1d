/*
 * Splits one impulse response between two Convolver objects. The head has a small block and is fed
 * one sample per call; the tail has a larger block, takes the response from 2 * tailBlock on, and
 * is fed whole collected blocks. process adds the head's output to tail output computed two tail
 * blocks earlier.
 */
#include "ImprovConv.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fftconvolver
{
namespace
{
size_t nextPowerOfTwo (size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

ImprovConv::ImprovConv() = default;

ImprovConv::~ImprovConv()
{
    reset();
}

bool ImprovConv::init (size_t headBlockSize, const float* ir, size_t irLength)
{
    // A second init must not keep stages (or a tail) of the previous response.
    reset();
    if (ir == nullptr || irLength == 0)
        return true;

    size_t h = std::max<size_t> (headBlockSize, 1);
    size_t t = defaultTailBlock;
    // The tail block is never smaller than the head block: a head size above defaultTailBlock
    // swaps the two.
    if (h > t)
        std::swap (h, t);
    t = std::min (t, Convolver::maxBlockSize);

    while (irLength > 0 && std::fabs (ir[irLength - 1]) < 1e-6f)
        --irLength;
    if (irLength == 0)
        return true;

    headBlock = nextPowerOfTwo (h);
    tailBlock = nextPowerOfTwo (t);

    // The head is fed one sample per call, the tail whole blocks.
    head.init (headBlock, ir, std::min (2 * tailBlock, irLength), Convolver::Newest::direct);

    // Only a response longer than 2 * tailBlock gets a tail; otherwise collected stays empty and
    // process skips the tail path.
    if (irLength > 2 * tailBlock)
    {
        tail.init (tailBlock, ir + 2 * tailBlock, irLength - 2 * tailBlock, Convolver::Newest::transformed);
        tailOut.resize (tailBlock);
        tailReady.resize (tailBlock);
        tailJobInput.resize (tailBlock);
    }

    if (! tailReady.empty())
        collected.resize (tailBlock);

    collectedCount = 0;
    readPosition = 0;
    return true;
}

void ImprovConv::process (const float* input, float* output) noexcept
{
    const float x = *input;
    *output = head.processSample (x);

    if (collected.empty())
        return;

    *output += tailReady[readPosition];
    ++readPosition;

    collected[collectedCount] = x;
    ++collectedCount;

    if (collectedCount == tailBlock && tailJobInput.size() == tailBlock && tailOut.size() == tailBlock)
    {
        waitForTailProcessing();
        // tailReady now holds the output that the tail computed one block earlier, from input
        // collected the block before that. Input from block k is therefore heard during block k +
        // 2, matching the tail's 2 * tailBlock offset.
        tailOut.swap (tailReady);
        tailJobInput.copyFrom (collected);
        startTailProcessing();
    }

    if (collectedCount == tailBlock)
    {
        collectedCount = 0;
        readPosition = 0;
    }
}

void ImprovConv::startTailProcessing() noexcept
{
    // Runs synchronously inside the process call that completes a block, so that call carries the
    // tail's whole cost.
    tail.process (tailJobInput.get(), tailOut.get(), tailBlock);
}

void ImprovConv::waitForTailProcessing() noexcept
{
}

void ImprovConv::reset()
{
    headBlock = 0;
    tailBlock = 0;
    head.reset();
    tail.reset();
    tailOut.resize (0);
    tailReady.resize (0);
    collected.resize (0);
    tailJobInput.resize (0);
    collectedCount = 0;
    readPosition = 0;
}
} // namespace fftconvolver
