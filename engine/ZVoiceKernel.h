#pragma once
// The voices' per-sample inner loop and the sample readers it is
// instantiated with. Included only by ZVoice.cpp and ZDSVoice.cpp.
//
// The loop works on one note at a time with the note's state in locals and
// the interpolation type, storage type and channel count fixed at compile
// time; each step is exactly the per-sample step of ZVoice::render.

#include "ZInstrumentState.h"
#include "ZSettings.h"
#include "ZTables.h"
#include "ZVoice.h"
#include "ZZone.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The readers are called once per sample from the loop: keep them inside it.
#define ZK_VOICE_INLINE inline __attribute__ ((always_inline))

namespace zk::voice
{
// The envelope constants, in single precision: the attack aims at 1/0.63,
// the release at -(1/0.63 - 1); the fast release is the coefficient of 1 ms
// at 44,100 Hz, whatever the host rate.
inline constexpr float attackTarget = 1.5873016f;
inline constexpr float releaseOffset = 0.5873016f;
inline constexpr float fastReleaseCoef = 0.02242f;
inline constexpr double rampStep = static_cast<double> (0.01f);

struct EnvelopeCoefs
{
    float attack, decay, release, sustain;

    static EnvelopeCoefs of (const ZZone& z) noexcept
    {
        return { zk::relaxedLoad (z.attackCoef), zk::relaxedLoad (z.decayCoef),
                 zk::relaxedLoad (z.releaseCoef), zk::relaxedLoad (z.sustainLevel) };
    }
};

// The gains a note's ramps head for: the zone's gain and pan gains and the
// note's velocity gain, multiplied in single precision.
struct TargetGains
{
    double left, right;

    static TargetGains of (const ZZone& z, float velocityGain) noexcept
    {
        const float zoneGain = zk::relaxedLoad (z.gain);
        return { zoneGain * zk::relaxedLoad (z.panGainLeft) * velocityGain,
                 zoneGain * zk::relaxedLoad (z.panGainRight) * velocityGain };
    }
};

// One envelope step; returns true when the release has reached 0 (the voice
// must stop).
ZK_VOICE_INLINE bool stepEnvelope (float& level, bool releasing, bool fast, bool& attacking, const EnvelopeCoefs& c) noexcept
{
    if (releasing)
    {
        if (c.release == 0.0f)
            level = 0.0f;
        level -= (level + releaseOffset) * (fast ? fastReleaseCoef : c.release);
        return level <= 0.0f;
    }
    if (attacking)
    {
        level += (attackTarget - level) * c.attack;
        if (level > 1.0f)
        {
            level = 1.0f;
            attacking = false;
        }
    }
    else if (c.decay != 0.0f)
    {
        level += (c.sustain - level) * c.decay;
    }
    return false;
}

// Interpolation type 3 stands for "any other value": 0 between frames.
inline constexpr int32_t otherInterpolation = 3;

// The shared routine's formulas, inlined with the type fixed.
template <int32_t Type>
ZK_VOICE_INLINE float interpolate (float frac, float ym1, float y0, float y1, float y2) noexcept
{
    if constexpr (Type == ZInterpolation::linear)
    {
        (void) ym1;
        (void) y2;
        return y0 + (y1 - y0) * frac;
    }
    else if constexpr (Type == ZInterpolation::cubic)
    {
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return ((c3 * frac + c2) * frac + c1) * frac + y0;
    }
    else if constexpr (Type == ZInterpolation::optimal)
    {
        const float z = frac - 0.5f;
        const float e1 = y1 + y0;
        const float o1 = y1 - y0;
        const float e2 = y2 + ym1;
        const float o2 = y2 - ym1;
        const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
        const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
        const float c2 = -0.246185f * e1 + 0.24614027f * e2;
        const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
        return ((c3 * z + c2) * z + c1) * z + c0;
    }
    else
    {
        (void) frac; (void) ym1; (void) y0; (void) y1; (void) y2;
        return 0.0f;
    }
}

template <typename T>
inline float sampleValue (T v) noexcept
{
    if constexpr (sizeof (T) == 2)
        return static_cast<float> (v) / 32768.0f;
    else
        return v;
}

// Frames of an interleaved buffer: the left value and, unless mono, the right.
// The zone keeps mono or stereo frames, so the stride is 1 or 2.
template <typename T, bool Mono>
struct Frames
{
    const T* data;

    ZK_VOICE_INLINE void get (int64_t i, float& l, float& r) const noexcept
    {
        const T* f = data + i * (Mono ? 1 : 2);
        l = sampleValue (f[0]);
        r = Mono ? l : sampleValue (f[1]);
    }
};

// Interpolates around y0 = frame 0 of the four given, right = left for mono.
template <int32_t Type, bool Mono>
ZK_VOICE_INLINE void interpolateFrames (float frac, const float (&l)[4], const float (&r)[4], float& left, float& right) noexcept
{
    left = interpolate<Type> (frac, l[0], l[1], l[2], l[3]);
    right = Mono ? left : interpolate<Type> (frac, r[0], r[1], r[2], r[3]);
}

#if defined(__SSE2__)
// Both channels of a stereo frame run in the lanes of one register: every
// lane performs the same single-precision operations, in the same order, as
// the scalar formulas above, so the results are identical.
template <typename T>
ZK_VOICE_INLINE __m128 loadFramePair (const T* p) noexcept // frames p[0..1], p[2..3]: [L R L R]
{
    if constexpr (sizeof (T) == 2)
    {
        const __m128i raw = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p));
        const __m128i wide = _mm_srai_epi32 (_mm_unpacklo_epi16 (raw, raw), 16);
        return _mm_mul_ps (_mm_cvtepi32_ps (wide), _mm_set1_ps (1.0f / 32768.0f)); // exact: a power of two
    }
    else
    {
        return _mm_loadu_ps (p);
    }
}

ZK_VOICE_INLINE __m128 sumHalves (__m128 v) noexcept // [a b c d] -> [a + c, b + d, ...]
{
    return _mm_add_ps (v, _mm_movehl_ps (v, v));
}

// Interpolates a stereo frame from 4 consecutive frames starting at frame
// i - 1 (linear: 2 frames starting at frame i).
template <typename T, int32_t Type>
ZK_VOICE_INLINE void interpolateStereo (const T* p, float frac, float& left, float& right) noexcept
{
    __m128 result;
    if constexpr (Type == ZInterpolation::linear)
    {
        const __m128 a = loadFramePair (p);           // y0 y1
        const __m128 y1 = _mm_movehl_ps (a, a);
        result = _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (y1, a), _mm_set1_ps (frac)));
    }
    else
    {
        const __m128 a = loadFramePair (p);           // y-1 y0
        const __m128 b = loadFramePair (p + 4);       // y1 y2
        if constexpr (Type == ZInterpolation::cubic)
        {
            const __m128 ym1 = a, y0 = _mm_movehl_ps (a, a), y1 = b, y2 = _mm_movehl_ps (b, b);
            const __m128 c1 = _mm_mul_ps (_mm_set1_ps (0.5f), _mm_sub_ps (y1, ym1));
            const __m128 c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (ym1, _mm_mul_ps (_mm_set1_ps (2.5f), y0)),
                                                      _mm_mul_ps (_mm_set1_ps (2.0f), y1)),
                                          _mm_mul_ps (_mm_set1_ps (0.5f), y2));
            const __m128 c3 = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.5f), _mm_sub_ps (y2, ym1)),
                                          _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (y0, y1)));
            const __m128 f = _mm_set1_ps (frac);
            result = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, f), c2), f), c1), f), y0);
        }
        else
        {
            const __m128 x = _mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 0, 3, 2)); // y0 y-1
            const __m128 e = _mm_add_ps (b, x);                               // e1 e2
            const __m128 o = _mm_sub_ps (b, x);                               // o1 o2
            const __m128 c0 = sumHalves (_mm_mul_ps (e, _mm_setr_ps (0.45868972f, 0.45868972f, 0.04131402f, 0.04131402f)));
            const __m128 c1 = sumHalves (_mm_mul_ps (o, _mm_setr_ps (0.48068026f, 0.48068026f, 0.17577925f, 0.17577925f)));
            const __m128 c2 = sumHalves (_mm_mul_ps (e, _mm_setr_ps (-0.246185f, -0.246185f, 0.24614027f, 0.24614027f)));
            const __m128 c3 = sumHalves (_mm_mul_ps (o, _mm_setr_ps (-0.36030924f, -0.36030924f, 0.10174986f, 0.10174986f)));
            const __m128 z = _mm_set1_ps (frac - 0.5f);
            result = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (c3, z), c2), z), c1), z), c0);
        }
    }
    left = _mm_cvtss_f32 (result);
    right = _mm_cvtss_f32 (_mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
}
#endif

// Reads an in-memory zone: frames before 0 are silent, frames past the end
// read as the last frame (the zone's clamp).
template <typename T, int32_t Type, bool Mono>
struct MemorySource
{
    Frames<T, Mono> frames;
    int64_t count; // frames held, at least 1

    ZK_VOICE_INLINE void frame (int64_t i, float& l, float& r) const noexcept
    {
        if (i < 0)
        {
            l = r = 0.0f;
            return;
        }
        frames.get (i < count ? i : count - 1, l, r);
    }

    ZK_VOICE_INLINE void read (double position, float& left, float& right) const noexcept
    {
        const auto i = static_cast<int64_t> (position);
        const double f = position - static_cast<double> (i);
        if (f == 0.0)
        {
            frame (i, left, right);
            return;
        }
#if defined(__SSE2__)
        if constexpr (! Mono && Type <= ZInterpolation::optimal)
        {
            const int64_t first = Type == ZInterpolation::linear ? i : i - 1;
            if (first >= 0 && first + (Type == ZInterpolation::linear ? 1 : 3) < count)
            {
                interpolateStereo<T, Type> (frames.data + first * 2, static_cast<float> (f), left, right);
                return;
            }
        }
#endif
        float l[4], r[4];
        if constexpr (Type == ZInterpolation::linear)
        {
            // Linear interpolation uses only the two middle frames.
            l[0] = r[0] = l[3] = r[3] = 0.0f;
            if (i + 1 < count)
            {
                frames.get (i, l[1], r[1]);
                frames.get (i + 1, l[2], r[2]);
            }
            else
            {
                frame (i, l[1], r[1]);
                frame (i + 1, l[2], r[2]);
            }
        }
        else
        {
            if (i >= 1 && i + 2 < count)
            {
                frames.get (i - 1, l[0], r[0]);
                frames.get (i, l[1], r[1]);
                frames.get (i + 1, l[2], r[2]);
                frames.get (i + 2, l[3], r[3]);
            }
            else
            {
                frame (i - 1, l[0], r[0]);
                frame (i, l[1], r[1]);
                frame (i + 1, l[2], r[2]);
                frame (i + 2, l[3], r[3]);
            }
        }
        interpolateFrames<Type, Mono> (static_cast<float> (f), l, r, left, right);
    }
};

// A note without sample data: silence.
struct SilentSource
{
    void read (double, float& left, float& right) const noexcept { left = right = 0.0f; }
};

// Calls f with the interpolation type as a compile-time constant.
template <typename F>
inline auto withInterpolation (int32_t type, F&& f)
{
    switch (type)
    {
        case ZInterpolation::linear: return f (std::integral_constant<int32_t, ZInterpolation::linear> {});
        case ZInterpolation::cubic: return f (std::integral_constant<int32_t, ZInterpolation::cubic> {});
        case ZInterpolation::optimal: return f (std::integral_constant<int32_t, ZInterpolation::optimal> {});
        default: return f (std::integral_constant<int32_t, otherInterpolation> {});
    }
}

// A note's sample layout as compile-time values: the sample type (int16_t
// or float), the interpolation type and whether frames are mono.
template <typename T, int32_t Type, bool Mono>
struct Layout
{
    using Sample = T;
    static constexpr int32_t interpolation = Type;
    static constexpr bool mono = Mono;
};

// Calls f with the Layout of the given values: every reader and inner loop
// is instantiated once per layout and chosen here.
template <typename F>
inline auto withLayout (bool int16, int32_t interpolation, bool mono, F&& f)
{
    return withInterpolation (interpolation, [&] (auto type) {
        constexpr int32_t I = decltype (type)::value;
        if (int16)
            return mono ? f (Layout<int16_t, I, true> {}) : f (Layout<int16_t, I, false> {});
        return mono ? f (Layout<float, I, true> {}) : f (Layout<float, I, false> {});
    });
}

// An increment that cannot be played (NaN, negative, absurdly large: a
// transposition far outside any range, or a zero host rate) is clamped, so
// the position always stays a finite, forward-moving frame number.
inline double safeIncrement (float ratio) noexcept
{
    constexpr float maxIncrement = 65536.0f;
    if (! (ratio >= 0.0f))
        return 0.0;
    return ratio < maxIncrement ? static_cast<double> (ratio) : static_cast<double> (maxIncrement);
}
} // namespace zk::voice

template <typename Source>
int ZVoice::renderSpan (Source& source, float* outLeft, float* outRight, int numSamples) noexcept
{
    using namespace zk::voice;
    using zk::relaxedLoad;

    const ZZone& z = *zone;
    const ZInstrumentState& inst = *z.instrument;

    // Values that other threads may rewrite are taken once per span.
    const EnvelopeCoefs coefs = EnvelopeCoefs::of (z);
    const auto [targetLeft, targetRight] = TargetGains::of (z, velocityGain);

    const bool pitchFollows = inst.isPitchGliding() || relaxedLoad (inst.settings.lfoDepth) > 0.0f;
    const bool glides = glideTimeMs > 0.0f;
    const bool pitchMoves = glides || pitchFollows || pitchFollowing;
    const float pitchRatio = pitchMoves ? inst.getPitchRatio() : 1.0f;
    const float lfoRatio = pitchMoves && relaxedLoad (inst.settings.lfoDestination) == static_cast<int32_t> (ZLfoDestination::pitch)
                               ? semitonesToRatio (inst.getLfoModulation())
                               : 1.0f; // multiplying by 1 changes nothing
    const auto baseRatioF = static_cast<float> (baseRatio);

    double pos = position;
    double inc = increment;
    double gainL = gainLeft;
    double gainR = gainRight;
    float lvl = level;
    float glide = glideRatio;
    bool following = pitchFollowing;

    auto store = [&] {
        position = pos;
        increment = inc;
        gainLeft = gainL;
        gainRight = gainR;
        level = lvl;
        glideRatio = glide;
        pitchFollowing = following;
    };

    // Advance, wrapping at the loop end by the overshoot modulo the loop
    // length, so an increment longer than the loop stays inside it.
    const bool loops = looping;
    const double loopStartAt = loopStartPos;
    const double loopEndAt = loopEndPos;
    const double loopSize = loopLength;
    const double endAt = endPos;
    auto advance = [&] {
        const double next = pos + inc;
        if (loops && next >= loopEndAt)
        {
            const double over = next - loopEndAt;
            if (over < loopSize)
            {
                pos = loopStartAt + over;
                loopPasses += 1;
            }
            else
            {
                const double rest = std::fmod (over, loopSize);
                loopPasses += static_cast<uint64_t> ((over - rest) / loopSize) + 1;
                pos = loopStartAt + rest;
            }
        }
        else
        {
            pos = next;
        }
    };
    // The note stops after the step that wrote frame s: the frame counts
    // only when a queued note took the voice over. Returns the samples
    // written.
    auto endNote = [&] (int s, float left, float right) {
        store();
        stop();
        outLeft[s] = active ? left : 0.0f;
        outRight[s] = active ? right : 0.0f;
        return s + 1;
    };

    // A looping note never gets past its loop end, so it reaches the end
    // frame only when that lies inside the loop.
    const bool endReachable = ! loops || loopEndAt > endAt;

    int s = 0;
    while (s < numSamples)
    {
        // Steady: the envelope step changes nothing, the gains sit at their
        // targets and the pitch holds. Then every step until the end of the
        // span is the same arithmetic without the branches (a gain that holds
        // a float value multiplies in float exactly as it does in double).
        if (! releasing && ! attacking && ! pitchFollows && ! following && (! glides || glide == glideTarget)
            && gainL == targetLeft && gainR == targetRight
            && (coefs.decay == 0.0f || lvl + (coefs.sustain - lvl) * coefs.decay == lvl))
        {
            if (glides)
                inc = safeIncrement (baseRatioF * (pitchRatio * glide * lfoRatio));
            const auto gl = static_cast<float> (gainL);
            const auto gr = static_cast<float> (gainR);
            for (; s < numSamples; ++s)
            {
                float left, right;
                source.read (pos, left, right);
                left = (left * lvl) * gl;
                right = (right * lvl) * gr;
                advance();
                if (endReachable && pos >= endAt)
                    return endNote (s, left, right);
                outLeft[s] = left;
                outRight[s] = right;
            }
            break;
        }

        float left, right;
        source.read (pos, left, right);

        // Envelope.
        if (stepEnvelope (lvl, releasing, stolen || fastReleasing, attacking, coefs))
        {
            // The note ends silent; a queued note starts now and plays its
            // first frame at the next step.
            return endNote (s, 0.0f, 0.0f);
        }
        left *= lvl;
        right *= lvl;

        // Gain ramps toward the zone's gains.
        if (std::fabs (gainL - targetLeft) < rampStep)
            gainL = targetLeft;
        else
            gainL += gainL < targetLeft ? rampStep : -rampStep;
        if (std::fabs (gainR - targetRight) < rampStep)
            gainR = targetRight;
        else
            gainR += gainR < targetRight ? rampStep : -rampStep;
        left = static_cast<float> (left * gainL);
        right = static_cast<float> (right * gainR);

        // Pitch.
        if (glides)
        {
            if (std::fabs (glideStep) > std::fabs (glideTarget - glide))
                glide = glideTarget;
            else
                glide += glideStep;
            inc = safeIncrement (baseRatioF * (pitchRatio * glide * lfoRatio));
        }
        else if (pitchFollows || following)
        {
            inc = safeIncrement (baseRatioF * (pitchRatio * glide * lfoRatio));
        }
        following = pitchFollows;

        advance();

        if (pos >= endAt)
            return endNote (s, left, right);

        outLeft[s] = left;
        outRight[s] = right;
        ++s;
    }
    store();
    return numSamples;
}
