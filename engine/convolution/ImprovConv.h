#pragma once
// Two-stage convolver with no latency, fed one sample per call: short
// partitions (the head block) for the first two tail-blocks of the response,
// long partitions (the tail block) for the rest. The tail stage works on
// whole periods of tailBlock input samples: a period's tail output is
// computed when the period ends, made ready at the end of the next one and
// added during the one after, which matches its response offset of two
// periods. Every stage runs on the calling thread.
//
// The response from one to two tail-blocks in is simply more partitions of
// the head: they share its input transforms, so they cost their
// multiply-accumulates and nothing else.

#include "Buffer.h"
#include "Convolver.h"

#include <cstddef>

namespace fftconvolver
{
class ImprovConv
{
public:
    static constexpr size_t defaultTailBlock = 4096;

    ImprovConv();
    virtual ~ImprovConv();

    ImprovConv (const ImprovConv&) = delete;
    ImprovConv& operator= (const ImprovConv&) = delete;

    // Loads a response with the given head block (tail block 4096; the two
    // are exchanged when the head block is larger). Resets first. Allocates.
    bool init (size_t headBlockSize, const float* ir, size_t irLength);

    // Convolves exactly one sample; input and output may be the same address.
    void process (const float* input, float* output) noexcept;

    virtual void startTailProcessing() noexcept;
    virtual void waitForTailProcessing() noexcept;

    void reset();

    size_t getHeadBlock() const noexcept { return headBlock; }
    size_t getTailBlock() const noexcept { return tailBlock; }

private:
    size_t headBlock = 0;
    size_t tailBlock = 0;
    Convolver head;
    Convolver tail;
    Buffer<float> tailOut;
    Buffer<float> tailReady;
    Buffer<float> collected;
    size_t collectedCount = 0;
    size_t readPosition = 0;
    Buffer<float> tailJobInput;
};
} // namespace fftconvolver
