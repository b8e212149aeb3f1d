#pragma once
// Real FFT in double precision on float data. The real sequence is packed
// into n/2 complex values (even samples real, odd samples imaginary), run
// through a decimation-in-time complex FFT (one radix-2 or radix-4 first
// stage fused with the bit-reversed load, then radix-4 stages vectorised two
// butterflies at a time over split real and imaginary arrays), then unpacked
// into the real spectrum with a table of e^(-2 pi i k / n). All tables are
// built by setSize; transforms allocate nothing and call no trigonometric
// function.

#include "FFTAbstract.h"

#include <vector>

namespace audiofft
{
class R4Fft final : public FFTAbstract
{
public:
    R4Fft() = default;
    ~R4Fft() override = default;

    void setSize (size_t n) override;
    void forward (const float* input, float* re, float* im) noexcept override;
    void inverse (float* output, const float* re, const float* im) noexcept override;

    size_t getSize() const noexcept { return size; }

private:
    template <bool isForward, typename Load>
    void firstStage (Load load) noexcept;
    template <bool isForward>
    void middleStage (size_t span, const double* twiddles) noexcept;
    template <bool isForward>
    void laterStages() noexcept;
    void makeTwiddleTable();
    void makeCosineTable();
    void realForwardPostprocess (float* re, float* im) noexcept;
    void realBackwardPreprocess (const float* re, const float* im) noexcept;

    size_t size = 0;
    int log2Half = 0;            // log2 (n/2)
    std::vector<int> workArea;   // bit-reversed position of each of the n/2 complex points
    std::vector<double> table;   // per radix-4 stage: cos, sin of three twiddles per butterfly;
                                 // then cos, sin of 2 pi k / n for k <= n/4
    std::vector<double> buffer;  // n/2 real parts, then n/2 imaginary parts
    std::vector<double> scratch; // the inverse's unpacked spectrum, same layout
    size_t cosineOffset = 0;
};
} // namespace audiofft
