#pragma once
// The transform interface the convolver works through: a real-input FFT of a
// power-of-two length with spectra in split form (re and im, bins 0..n/2).

#include <cstddef>

namespace audiofft
{
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;

    // Length n, a power of two of at least 2. Allocates; not for the audio thread.
    virtual void setSize (size_t n) = 0;

    // X[k] = sum x[j] e^(-2 pi i jk / n), unscaled; writes n/2 + 1 bins to
    // each of re and im (im[0] and im[n/2] are 0).
    virtual void forward (const float* input, float* re, float* im) noexcept = 0;

    // The real sequence whose spectrum is the given bins, scaled by 1/n so that
    // inverse (forward (x)) == x. im[0] and im[n/2] are not read.
    virtual void inverse (float* output, const float* re, const float* im) noexcept = 0;
};
} // namespace audiofft
