/*
 * Implements the distortion's per-input-sample block step twice. The portable kernel uses SSE2
 * intrinsics where the compiler targets SSE2 and plain loops otherwise; on x86-64 GCC or Clang
 * builds there is also an AVX2/FMA kernel compiled for that target alone. Both build the eight
 * sub-sample inputs, add the gain stage's band part, clamp and read the clipper curve, form only
 * the anti-alias filter's last output and then shift the history. activeDistortionKernel chooses
 * the AVX2 kernel on its first call when the CPU reports AVX2 and FMA, and keeps that choice.
 */
#include "ZDistortionKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define ZK_HAVE_AVX2_DISTORTION 1
 // Lets runAvx2 use AVX2 and FMA instructions while the rest of the file stays on the baseline
 // target; it is reached only through chooseKernel's CPU check.
 #define ZK_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#endif

namespace
{
constexpr int n = distortionSubSamples;
// At the limits the position is 4.5 × 1000 ± 5000, i.e. between 500 and 9500, so the integer part
// and the entry after it stay clear of the table's ends.
constexpr float stageLimit = 4.5f; // keeps every clipper lookup inside the table

#if defined(__SSE2__)
// The band part g[k] of one block from its inputs v and the stage history.
void gainStageSse2 (const ZGainStageWeights& w, const float* v, const ZDistortionHistory& h, float* g) noexcept
{
    // lo accumulates sub-samples 0..3 and hi 4..7, and the 0 and 1 copies form two independent
    // chains that are added only at the end. Aligned loads hold because the struct is 32-byte
    // aligned and each row is eight floats, so every row and its upper half start on a 16-byte
    // boundary.
    __m128 lo0 = _mm_mul_ps (_mm_set1_ps (h.x1), _mm_load_ps (w.fromState[0]));
    __m128 hi0 = _mm_mul_ps (_mm_set1_ps (h.x1), _mm_load_ps (w.fromState[0] + 4));
    __m128 lo1 = _mm_mul_ps (_mm_set1_ps (h.x2), _mm_load_ps (w.fromState[1]));
    __m128 hi1 = _mm_mul_ps (_mm_set1_ps (h.x2), _mm_load_ps (w.fromState[1] + 4));
    lo0 = _mm_add_ps (lo0, _mm_mul_ps (_mm_set1_ps (h.g1), _mm_load_ps (w.fromState[2])));
    hi0 = _mm_add_ps (hi0, _mm_mul_ps (_mm_set1_ps (h.g1), _mm_load_ps (w.fromState[2] + 4)));
    lo1 = _mm_add_ps (lo1, _mm_mul_ps (_mm_set1_ps (h.g2), _mm_load_ps (w.fromState[3])));
    hi1 = _mm_add_ps (hi1, _mm_mul_ps (_mm_set1_ps (h.g2), _mm_load_ps (w.fromState[3] + 4)));
    // Inputs 0..3 are added with both halves of their rows. The plain fallback, which sums only j
    // <= k, gives the same result when fromInput[j][k] is zero for k < j.
    for (int j = 0; j < 4; j += 2)
    {
        const __m128 a = _mm_set1_ps (v[j]), b = _mm_set1_ps (v[j + 1]);
        lo0 = _mm_add_ps (lo0, _mm_mul_ps (a, _mm_load_ps (w.fromInput[j])));
        hi0 = _mm_add_ps (hi0, _mm_mul_ps (a, _mm_load_ps (w.fromInput[j] + 4)));
        lo1 = _mm_add_ps (lo1, _mm_mul_ps (b, _mm_load_ps (w.fromInput[j + 1])));
        hi1 = _mm_add_ps (hi1, _mm_mul_ps (b, _mm_load_ps (w.fromInput[j + 1] + 4)));
    }
    // Inputs 4.. reach only the second half of the block.
    for (int j = 4; j < n; j += 2)
    {
        hi0 = _mm_add_ps (hi0, _mm_mul_ps (_mm_set1_ps (v[j]), _mm_load_ps (w.fromInput[j] + 4)));
        hi1 = _mm_add_ps (hi1, _mm_mul_ps (_mm_set1_ps (v[j + 1]), _mm_load_ps (w.fromInput[j + 1] + 4)));
    }
    _mm_store_ps (g, _mm_add_ps (lo0, lo1));
    _mm_store_ps (g + 4, _mm_add_ps (hi0, hi1));
}

// Clamps to +-4.5 (a NaN lands on the limit) and reads the clipper curve:
// the entry itself where the position falls on it, the optimal cubic between
// entries otherwise.
void clipperSse2 (const ZClipperTables& tables, const float* y, float* w) noexcept
{
    for (int h = 0; h < n; h += 4)
    {
        __m128 v = _mm_load_ps (y + h);
        v = _mm_max_ps (_mm_min_ps (v, _mm_set1_ps (stageLimit)), _mm_set1_ps (-stageLimit));
        const __m128 p = _mm_add_ps (_mm_mul_ps (v, _mm_set1_ps (1000.0f)), _mm_set1_ps (float (clipperCurveCentre)));
        // The clamp keeps p at 500 or above, so truncation acts as floor and f lies in [0, 1).
        // Example: v = 0.0012 gives p = 5001.2, i = 5001, f ≈ 0.2 and z ≈ -0.3.
        const __m128i i = _mm_cvttps_epi32 (p);
        const __m128 f = _mm_sub_ps (p, _mm_cvtepi32_ps (i));
        const __m128 z = _mm_sub_ps (f, _mm_set1_ps (0.5f));

        // Lanes that fall on an entry (a loud, clamped signal does so all the
        // time) read the row that gives the entry itself.
        const __m128i exact = _mm_castps_si128 (_mm_cmpeq_ps (f, _mm_setzero_ps()));
        const __m128i row = _mm_add_epi32 (i, _mm_and_si128 (exact, _mm_set1_epi32 (int (clipperCurveSize))));
        alignas (16) int32_t index[4];
        // SSE2 has no gather, so the row numbers pass through memory and each lane's row is loaded
        // on its own.
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), row);
        __m128 c0 = _mm_load_ps (tables.segments + 4 * index[0]);
        __m128 c1 = _mm_load_ps (tables.segments + 4 * index[1]);
        __m128 c2 = _mm_load_ps (tables.segments + 4 * index[2]);
        __m128 c3 = _mm_load_ps (tables.segments + 4 * index[3]);
        // Turns the four rows, one per lane, into vectors holding c0, c1, c2 and c3 of every lane,
        // ready for a lane-wise Horner evaluation.
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
        __m128 r = _mm_add_ps (_mm_mul_ps (c3, z), c2);
        r = _mm_add_ps (_mm_mul_ps (r, z), c1);
        r = _mm_add_ps (_mm_mul_ps (r, z), c0);

        _mm_store_ps (w + h, r);
    }
}

float dot8Sse2 (const float* a, const float* b) noexcept
{
    const __m128 s = _mm_add_ps (_mm_mul_ps (_mm_load_ps (a), _mm_load_ps (b)),
                                 _mm_mul_ps (_mm_load_ps (a + 4), _mm_load_ps (b + 4)));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, s);
    // Lane k holds a[k] b[k] + a[k + 4] b[k + 4]; runAvx2 sums its lanes in the same pairs and
    // order.
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}
#else
void gainStageSse2 (const ZGainStageWeights& w, const float* v, const ZDistortionHistory& h, float* g) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        float sum = h.x1 * w.fromState[0][k] + h.x2 * w.fromState[1][k] + h.g1 * w.fromState[2][k] + h.g2 * w.fromState[3][k];
        for (int j = 0; j <= k; ++j)
            sum += v[j] * w.fromInput[j][k];
        g[k] = sum;
    }
}

void clipperSse2 (const ZClipperTables& tables, const float* y, float* w) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        float v = y[k];
        // std::clamp would pass a NaN through, so a NaN is sent to +4.5 here, as the min/max pair
        // does in the SSE2 version.
        v = std::isnan (v) ? stageLimit : std::clamp (v, -stageLimit, stageLimit);
        const float p = v * 1000.0f + float (clipperCurveCentre);
        const int i = int (p);
        const float f = p - float (i);
        if (f == 0.0f)
        {
            w[k] = tables.curve[i];
            continue;
        }
        const float* row = tables.segments + 4 * i;
        const ZOptimalCubic cubic { row[0], row[1], row[2], row[3] };
        w[k] = cubic.at (f - 0.5f);
    }
}

float dot8Sse2 (const float* a, const float* b) noexcept
{
    float lanes[4];
    for (int k = 0; k < 4; ++k)
        lanes[k] = a[k] * b[k] + a[k + 4] * b[k + 4];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}
#endif

float runSse2 (const ZGainStageWeights& stage, const ZAntiAliasWeights& antiAlias, const ZClipperTables& clipper,
               float gain, const float* rampGains, float step, float lastInput, ZDistortionHistory& h) noexcept
{
    alignas (16) float v[n];
    for (int k = 0; k < n; ++k)
        v[k] = (rampGains != nullptr ? rampGains[k] : gain) * (float (k + 1) * step + lastInput);

    alignas (16) float g[n];
    gainStageSse2 (stage, v, h, g);
    alignas (16) float y[n];
    for (int k = 0; k < n; ++k)
        y[k] = v[k] + g[k];

    alignas (16) float w[n];
    clipperSse2 (clipper, y, w);

    // Only the last anti-aliased sub-sample is formed, since the filter's history is just its last
    // input and its kept output.
    const float kept = dot8Sse2 (antiAlias.fromInput, w) + antiAlias.fromLastInput * h.lowPassX1
                       + antiAlias.fromLastOutput * h.lowPassY1;
    // x1 and g1 take the newest sub-sample and x2 and g2 the one before, the order in which the
    // next block weights fromState rows 0..3.
    h.x2 = v[n - 2];
    h.x1 = v[n - 1];
    h.g2 = g[n - 2];
    h.g1 = g[n - 1];
    h.lowPassX1 = w[n - 1];
    h.lowPassY1 = kept;
    return kept;
}

#if ZK_HAVE_AVX2_DISTORTION
// The same steps eight lanes wide. The stage history enters last, so the
// recursion from one block to the next runs through one multiply-add and two
// additions only.
ZK_AVX2_FMA float runAvx2 (const ZGainStageWeights& w, const ZAntiAliasWeights& antiAlias, const ZClipperTables& clipper,
                           float gain, const float* rampGains, float step, float lastInput, ZDistortionHistory& h) noexcept
{
    const __m256 position = _mm256_setr_ps (1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
    const __m256 u = _mm256_add_ps (_mm256_mul_ps (position, _mm256_set1_ps (step)), _mm256_set1_ps (lastInput));
    const __m256 gains = rampGains != nullptr ? _mm256_loadu_ps (rampGains) : _mm256_set1_ps (gain);
    const __m256 vv = _mm256_mul_ps (gains, u);
    alignas (32) float v[n];
    _mm256_store_ps (v, vv);

    // Four accumulators each take inputs j and j + 4 and one history term, so four independent
    // chains meet only in the pairwise sum below. Every input uses its full row of eight weights.
    __m256 a0 = _mm256_mul_ps (_mm256_broadcast_ss (v + 0), _mm256_load_ps (w.fromInput[0]));
    __m256 a1 = _mm256_mul_ps (_mm256_broadcast_ss (v + 1), _mm256_load_ps (w.fromInput[1]));
    __m256 a2 = _mm256_mul_ps (_mm256_broadcast_ss (v + 2), _mm256_load_ps (w.fromInput[2]));
    __m256 a3 = _mm256_mul_ps (_mm256_broadcast_ss (v + 3), _mm256_load_ps (w.fromInput[3]));
    a0 = _mm256_fmadd_ps (_mm256_broadcast_ss (v + 4), _mm256_load_ps (w.fromInput[4]), a0);
    a1 = _mm256_fmadd_ps (_mm256_broadcast_ss (v + 5), _mm256_load_ps (w.fromInput[5]), a1);
    a2 = _mm256_fmadd_ps (_mm256_broadcast_ss (v + 6), _mm256_load_ps (w.fromInput[6]), a2);
    a3 = _mm256_fmadd_ps (_mm256_broadcast_ss (v + 7), _mm256_load_ps (w.fromInput[7]), a3);
    a0 = _mm256_fmadd_ps (_mm256_set1_ps (h.x1), _mm256_load_ps (w.fromState[0]), a0);
    a1 = _mm256_fmadd_ps (_mm256_set1_ps (h.x2), _mm256_load_ps (w.fromState[1]), a1);
    a2 = _mm256_fmadd_ps (_mm256_set1_ps (h.g1), _mm256_load_ps (w.fromState[2]), a2);
    a3 = _mm256_fmadd_ps (_mm256_set1_ps (h.g2), _mm256_load_ps (w.fromState[3]), a3);
    const __m256 gv = _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3));
    alignas (32) float g[n];
    _mm256_store_ps (g, gv);

    // Clamp (a NaN lands on the limit) and the position in the curve.
    __m256 y = _mm256_add_ps (vv, gv);
    y = _mm256_max_ps (_mm256_min_ps (y, _mm256_set1_ps (stageLimit)), _mm256_set1_ps (-stageLimit));
    const __m256 p = _mm256_fmadd_ps (y, _mm256_set1_ps (1000.0f), _mm256_set1_ps (float (clipperCurveCentre)));
    const __m256i i = _mm256_cvttps_epi32 (p);
    const __m256 f = _mm256_sub_ps (p, _mm256_cvtepi32_ps (i));
    const __m256 z = _mm256_sub_ps (f, _mm256_set1_ps (0.5f));
    // Lanes that fall on an entry (a loud, clamped signal does so all the
    // time) read the row that gives the entry itself.
    const __m256i exact = _mm256_castps_si256 (_mm256_cmp_ps (f, _mm256_setzero_ps(), _CMP_EQ_OQ));
    const __m256i row = _mm256_add_epi32 (i, _mm256_and_si256 (exact, _mm256_set1_epi32 (int (clipperCurveSize))));
    alignas (32) int32_t offset[n]; // in floats
    // Shifting left by 2 turns a row number into a float offset at four floats per row: row 5001
    // becomes 20004.
    _mm256_store_si256 (reinterpret_cast<__m256i*> (offset), _mm256_slli_epi32 (row, 2));
    // Read the offsets back from memory: eight plain loads, where the
    // compiler would otherwise extract each lane with shuffles.
    asm ("" : "+m" (offset));

    // Rows k and k + 4 share a register; a transpose in each half gives the
    // four coefficients of every lane.
    const float* rows = clipper.segments;
// Row offset[k] fills the lower 128 bits and row offset[k + 4] the upper, so lanes k and k + 4
// share a register.
#define ZK_ROW_PAIR(k) _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (rows + offset[k])), \
                                             _mm_load_ps (rows + offset[k + 4]), 1)
    const __m256 r0 = ZK_ROW_PAIR (0), r1 = ZK_ROW_PAIR (1), r2 = ZK_ROW_PAIR (2), r3 = ZK_ROW_PAIR (3);
#undef ZK_ROW_PAIR
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
    // 0x44 takes elements 0 and 1 of each source and 0xee elements 2 and 3. This finishes a 4 × 4
    // transpose in each 128-bit half, so lane k of c0..c3 then holds the coefficients of
    // sub-sample k's row.
    const __m256 c0 = _mm256_shuffle_ps (t0, t2, 0x44), c1 = _mm256_shuffle_ps (t0, t2, 0xee);
    const __m256 c2 = _mm256_shuffle_ps (t1, t3, 0x44), c3 = _mm256_shuffle_ps (t1, t3, 0xee);
    // Horner's rule ((c3 z + c2) z + c1) z + c0, with each step fused into one multiply-add.
    const __m256 wv = _mm256_fmadd_ps (_mm256_fmadd_ps (_mm256_fmadd_ps (c3, z, c2), z, c1), z, c0);

    alignas (32) float out[n];
    _mm256_store_ps (out, wv);

    // The anti-alias filter's kept output, summed as the SSE2 version does.
    const __m256 products = _mm256_mul_ps (_mm256_load_ps (antiAlias.fromInput), wv);
    // Adds the upper half onto the lower, so lane k holds the products of sub-samples k and k + 4,
    // the pairing dot8Sse2 uses.
    const __m128 q = _mm_add_ps (_mm256_castps256_ps128 (products), _mm256_extractf128_ps (products, 1));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, q);
    const float kept = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + antiAlias.fromLastInput * h.lowPassX1
                       + antiAlias.fromLastOutput * h.lowPassY1;

    h.x2 = v[n - 2];
    h.x1 = v[n - 1];
    h.g2 = g[n - 2];
    h.g1 = g[n - 1];
    h.lowPassX1 = out[n - 1];
    h.lowPassY1 = kept;
    return kept;
}

bool cpuHasAvx2Fma() noexcept
{
    // Fills the compiler's CPU-feature data before it is queried. Both features are required
    // because runAvx2 uses AVX2 integer operations and fused multiply-adds.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

// Named "SSE2" in every build, including those without SSE2 where the plain loops run.
constexpr ZDistortionKernel portableKernel { "SSE2", runSse2 };

// Chosen on first use; the amp unit's constructor asks first, off the audio
// thread.
ZDistortionKernel chooseKernel() noexcept
{
#if ZK_HAVE_AVX2_DISTORTION
    if (cpuHasAvx2Fma())
        return { "AVX2+FMA", runAvx2 };
#endif
    return portableKernel;
}

} // namespace

const ZDistortionKernel& activeDistortionKernel() noexcept
{
    // Decided on the first call and then reused; C++ runs this initialisation once even with
    // concurrent first callers.
    static const ZDistortionKernel kernel = chooseKernel();
    return kernel;
}

std::vector<ZDistortionKernel> supportedDistortionKernels()
{
    std::vector<ZDistortionKernel> kernels { portableKernel };
    // The kernels are told apart by function pointer, so the list has one entry when the portable
    // kernel is active and two otherwise, with the active one last.
    if (activeDistortionKernel().run != portableKernel.run)
        kernels.push_back (activeDistortionKernel());
    return kernels;
}
