#pragma once
// Real FFT in double precision on float data: the real sequence is packed
// into n/2 complex values, run through a decimation-in-time complex FFT
// (radix-4 stages, one radix-2 stage first when log2 (n/2) is odd), then
// unpacked into the real spectrum with a table of e^(-2 pi i k / n).
// All tables are built by setSize; transforms allocate nothing and call no
// trigonometric function.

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
    void realTransform (bool isForward) noexcept;
    void complexForward() noexcept;
    void complexBackward() noexcept;
    void runStages (double sign) noexcept;
    void firstStage (double sign) noexcept;
    void middleStage (size_t span, double sign) noexcept;
    void bitReverse() noexcept;
    void makeTwiddleTable();
    void makeCosineTable();
    void realForwardPostprocess() noexcept;
    void realBackwardPreprocess() noexcept;

    size_t size = 0;
    std::vector<int> workArea;   // bit-reversal partner of each of the n/2 complex points
    std::vector<double> table;   // (cos, sin) of 2 pi t / (n/2), t < n/2, then of 2 pi k / n, k <= n/4
    std::vector<double> buffer;  // n doubles: n/2 interleaved complex values
};
} // namespace audiofft
