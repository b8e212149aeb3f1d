#pragma once
// Real FFT in double precision on float data: the real sequence is packed
// into n/2 complex values, run through a radix-4 complex FFT (radix-2 for the
// last stage when log4 does not divide), then unpacked with a cosine table.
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
    void firstStage (double sign) noexcept;
    void middleStage (size_t span, double sign) noexcept;
    void lastRadix2Stage (size_t span, double sign) noexcept;
    void bitReverse() noexcept;
    void makeTwiddleTable();
    void makeCosineTable();
    void realForwardPostprocess() noexcept;
    void realBackwardPreprocess() noexcept;

    size_t size = 0;
    std::vector<int> workArea;   // bit-reversal permutation of the n/2 complex points
    std::vector<double> table;   // twiddles (cos, sin) of the complex FFT, then the unpacking table
    std::vector<double> buffer;  // n doubles: n/2 interleaved complex values
};
} // namespace audiofft
