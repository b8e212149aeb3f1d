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
    if (h > t)
        std::swap (h, t);
    t = std::min (t, Convolver::maxBlockSize);

    while (irLength > 0 && std::fabs (ir[irLength - 1]) < 1e-6f)
        --irLength;
    if (irLength == 0)
        return true;

    headBlock = nextPowerOfTwo (h);
    tailBlock = nextPowerOfTwo (t);

    // The head is fed one sample per call; the later stages whole blocks.
    head.init (headBlock, ir, std::min (tailBlock, irLength), Convolver::Newest::direct);

    if (irLength > tailBlock)
    {
        middle.init (headBlock, ir + tailBlock, std::min (irLength, 2 * tailBlock) - tailBlock,
                     Convolver::Newest::transformed);
        middleOut.resize (tailBlock);
        middleReady.resize (tailBlock);
    }

    if (irLength > 2 * tailBlock)
    {
        tail.init (tailBlock, ir + 2 * tailBlock, irLength - 2 * tailBlock, Convolver::Newest::transformed);
        tailOut.resize (tailBlock);
        tailReady.resize (tailBlock);
        tailJobInput.resize (tailBlock);
    }

    if (! middleReady.empty() || ! tailReady.empty())
        collected.resize (tailBlock);

    collectedCount = 0;
    readPosition = 0;
    return true;
}

void ImprovConv::process (const float* input, float* output) noexcept
{
    const float x = *input;
    head.process (&x, output, 1);

    if (collected.empty())
        return;

    if (! middleReady.empty())
        *output += middleReady[readPosition];
    if (! tailReady.empty())
        *output += tailReady[readPosition];
    ++readPosition;

    collected[collectedCount] = x;
    ++collectedCount;

    if (! middleReady.empty() && collectedCount % headBlock == 0)
    {
        const size_t start = collectedCount - headBlock;
        middle.process (collected.get() + start, middleOut.get() + start, headBlock);
        if (collectedCount == tailBlock)
            middleOut.swap (middleReady);
    }

    if (! tailReady.empty() && collectedCount == tailBlock
        && tailJobInput.size() == tailBlock && tailOut.size() == tailBlock)
    {
        waitForTailProcessing();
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
    middle.reset();
    tail.reset();
    middleOut.resize (0);
    middleReady.resize (0);
    tailOut.resize (0);
    tailReady.resize (0);
    collected.resize (0);
    tailJobInput.resize (0);
    collectedCount = 0;
    readPosition = 0;
}
} // namespace fftconvolver
