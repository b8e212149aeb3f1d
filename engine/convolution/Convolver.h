#pragma once
// Uniformly partitioned convolution with no latency.
//
// The response is cut into partitions of B samples. The newest partition is
// applied as a direct B-tap FIR on every sample; all older partitions are
// combined once per block in the frequency domain (one forward transform of
// the completed block, one inverse transform of the accumulated products).
// A call that hands over a whole aligned block uses the transform for the
// newest partition too, so long blocks never pay for the direct FIR. Both
// paths compute the same convolution term by term.

#include "Buffer.h"
#include "ComplexBuffer.h"
#include "R4Fft.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace fftconvolver
{
class Convolver
{
public:
    Convolver();
    virtual ~Convolver();

    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    // Loads a response (trailing values below 1e-6 dropped); resets first.
    // False only for a block size of 0. Allocates: not for the audio thread.
    bool init (size_t blockSize, const float* ir, size_t irLength);

    // Convolves length samples; input and output may be the same array.
    void process (const float* input, float* output, size_t length) noexcept;

    // Back to the empty state (outputs silence).
    void reset();

    size_t getBlockLength() const noexcept { return blockLength; }
    size_t getPartitionCount() const noexcept { return partitionCount; }

private:
    void beginBlock() noexcept;
    void processWholeBlock (const float* input, float* output) noexcept;
    void processDirect (const float* input, float* output, size_t count) noexcept;
    void completeDirectBlock() noexcept;
    ComplexBuffer& newestSpectrum() noexcept { return *inputSpectra[newest]; }

    size_t blockLength = 0;
    size_t fftLength = 0;
    size_t partitionCount = 0;
    size_t binCount = 0;
    std::vector<std::unique_ptr<ComplexBuffer>> inputSpectra;     // ring, newest first
    std::vector<std::unique_ptr<ComplexBuffer>> responseSpectra;
    Buffer<float> work;          // 2B time-domain work area of the transforms
    audiofft::R4Fft transform;
    ComplexBuffer olderSum;      // partitions 1.. times older blocks, for the current block
    ComplexBuffer product;       // olderSum plus the newest partition (whole-block path)
    Buffer<float> carry;         // second half of the previous block's inverse transform
    size_t newest = 0;           // ring index of the current block's spectrum
    size_t pendingCount = 0;     // samples of the current block already taken

    Buffer<float> headTaps;      // the first partition reversed, for the direct FIR
    Buffer<float> history;       // 2B: previous block, then the current block so far
    Buffer<float> blockOut;      // what older partitions add to each sample of the current block

    // True when the previous block's tail through the first partition sits in
    // carry (whole-block path) rather than in history (direct path).
    bool spillInCarry = true;
};
} // namespace fftconvolver
