#include "ZChorus.h"

#include "ZEffectRate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

ZChorus::ZChorus()
{
    prepare (44100.0f);
    depth.setCurrentAndTargetValue (0.5f);
    depth.reset (441);
    mix.setCurrentAndTargetValue (0.5f);
    mix.reset (441);
}

void ZChorus::prepare (float sampleRate)
{
    const double rate = zk::effectSampleRate (sampleRate);
    const int length = std::max (static_cast<int> (rate * 0.1), minimumLineSize);
    lineLeft.setSize (length);
    lineRight.setSize (length);
    delayLeft = delayRight = 0.0f;

    lfoLeft.setSampleRate (rate);
    lfoLeft.setFrequency (0.7f);
    lfoRight.setSampleRate (rate);
    lfoRight.setFrequency (0.9f);
}

void ZChorus::setRate (float hz) noexcept
{
    lfoLeft.setFrequency (hz);
    lfoRight.setFrequency (static_cast<float> (hz * 1.2));
}

void ZChorus::setDepth (float target) noexcept
{
    zk::relaxedStore (depthTarget, target);
    targetPosts.fetch_add (1, std::memory_order_release);
}

void ZChorus::setMix (float target) noexcept
{
    zk::relaxedStore (mixTarget, target);
    targetPosts.fetch_add (1, std::memory_order_release);
}

void ZChorus::takePostedTargets() noexcept
{
    targetPostsTaken = targetPosts.load (std::memory_order_acquire);
    depth.setTargetValue (zk::relaxedLoad (depthTarget));
    mix.setTargetValue (zk::relaxedLoad (mixTarget));
}

void ZChorus::processSample (float& left, float& right) noexcept
{
    // The ramps aim at the posted targets; a post that lands while they are
    // read moves the count again and is taken with the next frame.
    if (targetPosts.load (std::memory_order_acquire) != targetPostsTaken)
        takePostedTargets();
    const float g = depth.getNextValue();

    const float sL = lfoLeft.next();
    const float sR = lfoRight.next();

    // The modulation term is formed in double and reduced to float; the small
    // offset is added in double to the float sum. Both sides at once, each
    // with the arithmetic of one.
#if defined(__SSE2__)
    const __m128d sine = _mm_cvtps_pd (_mm_setr_ps (sL, sR, 0.0f, 0.0f));
    const __m128d modulation = _mm_mul_pd (_mm_mul_pd (_mm_add_pd (sine, _mm_set1_pd (1.01)), _mm_set1_pd (g)),
                                           _mm_set1_pd (100.0));
    const __m128 sum = _mm_add_ps (_mm_cvtpd_ps (modulation), _mm_setr_ps (baseDelay * 200.0f, baseDelay * 220.0f, 0.0f, 0.0f));
    __m128 delays = _mm_cvtpd_ps (_mm_add_pd (_mm_cvtps_pd (sum), _mm_setr_pd (0.002, 0.0015)));
    // Not finite (a hostile depth): no delay.
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), delays);
    delays = _mm_and_ps (delays, _mm_cmplt_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::infinity())));
    alignas (16) float d[4];
    _mm_store_ps (d, delays);
    delayLeft = d[0];
    delayRight = d[1];
#else
    delayLeft = static_cast<float> (baseDelay * 200.0f + static_cast<float> ((sL + 1.01) * g * 100.0) + 0.002);
    delayRight = static_cast<float> (static_cast<float> ((sR + 1.01) * g * 100.0) + baseDelay * 220.0f + 0.0015);
    if (! std::isfinite (delayLeft))
        delayLeft = 0.0f;
    if (! std::isfinite (delayRight))
        delayRight = 0.0f;
#endif

    const float xL = left;
    const float xR = right;

    const float wL = lineLeft.read (delayLeft);
    const float wR = lineRight.read (delayRight);

    lineLeft.write (feedback * wR + xL);
    lineRight.write (feedback * wL + xR);

    const float m = mix.getNextValue();

    left = (1.0f - m) * xL + m * wL;
    right = (1.0f - m) * xR + m * wR;
}
