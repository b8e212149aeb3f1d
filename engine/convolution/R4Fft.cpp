#include "R4Fft.h"

#include <cmath>
#include <utility>

namespace audiofft
{
namespace
{
bool isPowerOfTwo (size_t n) noexcept
{
    return n >= 2 && (n & (n - 1)) == 0;
}

int log2Of (size_t n) noexcept
{
    int bits = 0;
    while ((size_t (1) << bits) < n)
        ++bits;
    return bits;
}
} // namespace

void R4Fft::setSize (size_t n)
{
    if (n == size)
        return;

    // Anything but a power of two of at least 2 leaves the transform empty;
    // transforms of an empty object do nothing.
    if (! isPowerOfTwo (n))
    {
        size = 0;
        workArea.clear();
        table.clear();
        buffer.clear();
        return;
    }

    size = n;
    workArea.assign (n / 2, 0);
    table.assign (n + 2 * (n / 4 + 1), 0.0);
    buffer.assign (n, 0.0);
    makeTwiddleTable();
    makeCosineTable();
}

void R4Fft::makeTwiddleTable()
{
    const size_t m = size / 2;
    const double delta = 8.0 * std::atan (1.0) / double (m);
    for (size_t t = 0; t < m; ++t)
    {
        table[2 * t] = std::cos (delta * double (t));
        table[2 * t + 1] = std::sin (delta * double (t));
    }

    // The bit-reversal partner of every complex point.
    const int bits = log2Of (m);
    for (size_t i = 0; i < m; ++i)
    {
        size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if ((i >> b) & 1)
                r |= size_t (1) << (bits - 1 - b);
        workArea[i] = int (r);
    }
}

void R4Fft::makeCosineTable()
{
    const size_t m = size / 2;
    double* c = table.data() + 2 * m;
    const double delta = 8.0 * std::atan (1.0) / double (size);
    for (size_t k = 0; k <= m / 2; ++k)
    {
        c[2 * k] = std::cos (delta * double (k));
        c[2 * k + 1] = std::sin (delta * double (k));
    }
}

void R4Fft::forward (const float* input, float* re, float* im) noexcept
{
    if (size == 0)
        return;
    for (size_t j = 0; j < size; ++j)
        buffer[j] = double (input[j]);

    realTransform (true);

    const size_t m = size / 2;
    re[0] = float (buffer[0]);
    im[0] = 0.0f;
    for (size_t k = 1; k < m; ++k)
    {
        re[k] = float (buffer[2 * k]);
        im[k] = float (buffer[2 * k + 1]);
    }
    re[m] = float (buffer[1]);
    im[m] = 0.0f;
}

void R4Fft::inverse (float* output, const float* re, const float* im) noexcept
{
    if (size == 0)
        return;
    const size_t m = size / 2;
    buffer[0] = double (re[0]);
    buffer[1] = double (re[m]);
    for (size_t k = 1; k < m; ++k)
    {
        buffer[2 * k] = double (re[k]);
        buffer[2 * k + 1] = double (im[k]);
    }

    realTransform (false);

    const double scale = 2.0 / double (size);
    for (size_t j = 0; j < size; ++j)
        output[j] = float (buffer[j] * scale);
}

// Forward: time samples in the buffer become X[0], X[n/2] in the first two
// doubles and X[k] (re, im) at 2k, 2k + 1. Backward: the reverse, without the
// final 1/(n/2) scale.
void R4Fft::realTransform (bool isForward) noexcept
{
    if (isForward)
    {
        complexForward();
        realForwardPostprocess();
    }
    else
    {
        realBackwardPreprocess();
        complexBackward();
    }
}

void R4Fft::complexForward() noexcept
{
    bitReverse();
    runStages (-1.0);
}

void R4Fft::complexBackward() noexcept
{
    bitReverse();
    runStages (1.0);
}

void R4Fft::bitReverse() noexcept
{
    const size_t m = size / 2;
    double* a = buffer.data();
    for (size_t i = 0; i < m; ++i)
    {
        const size_t r = size_t (workArea[i]);
        if (i < r)
        {
            std::swap (a[2 * i], a[2 * r]);
            std::swap (a[2 * i + 1], a[2 * r + 1]);
        }
    }
}

// Decimation in time over the bit-reversed points: one first stage, then
// radix-4 stages combining four sub-transforms of `span` points each.
void R4Fft::runStages (double sign) noexcept
{
    const size_t m = size / 2;
    if (m < 2)
        return;
    firstStage (sign);
    size_t span = (log2Of (m) % 2 == 1) ? 2 : 4;
    for (; span < m; span *= 4)
        middleStage (span, sign);
}

// Radix-2 when log2 (n/2) is odd, radix-4 otherwise; no twiddles either way.
void R4Fft::firstStage (double sign) noexcept
{
    const size_t m = size / 2;
    double* a = buffer.data();
    if (log2Of (m) % 2 == 1)
    {
        for (size_t g = 0; g < m; g += 2)
        {
            double* p = a + 2 * g;
            const double xr = p[0] - p[2], xi = p[1] - p[3];
            p[0] += p[2];
            p[1] += p[3];
            p[2] = xr;
            p[3] = xi;
        }
        return;
    }

    for (size_t g = 0; g < m; g += 4)
    {
        double* p = a + 2 * g;
        const double s0r = p[0] + p[2], s0i = p[1] + p[3];   // a0 + a1
        const double d0r = p[0] - p[2], d0i = p[1] - p[3];   // a0 - a1
        const double s1r = p[4] + p[6], s1i = p[5] + p[7];   // a2 + a3
        const double d1r = p[4] - p[6], d1i = p[5] - p[7];   // a2 - a3
        // sign * i * (a2 - a3)
        const double rr = -sign * d1i, ri = sign * d1r;
        p[0] = s0r + s1r;
        p[1] = s0i + s1i;
        p[4] = s0r - s1r;
        p[5] = s0i - s1i;
        p[2] = d0r + rr;
        p[3] = d0i + ri;
        p[6] = d0r - rr;
        p[7] = d0i - ri;
    }
}

// Combines four transforms of `span` points (held at offsets 0, span, 2 span,
// 3 span of each group; their inputs were the samples 4r, 4r + 2, 4r + 1 and
// 4r + 3 of the group) into one of 4 span points.
void R4Fft::middleStage (size_t span, double sign) noexcept
{
    const size_t m = size / 2;
    const size_t stride = m / (4 * span);
    double* a = buffer.data();
    const double* w = table.data();
    const size_t h2 = 2 * span;

    for (size_t j = 0; j < span; ++j)
    {
        const size_t t1 = j * stride, t2 = 2 * t1, t3 = 3 * t1;
        const double w1r = w[2 * t1], w1i = sign * w[2 * t1 + 1];
        const double w2r = w[2 * t2], w2i = sign * w[2 * t2 + 1];
        const double w3r = w[2 * t3], w3i = sign * w[2 * t3 + 1];

        for (size_t g = 0; g < m; g += 4 * span)
        {
            double* p0 = a + 2 * (g + j);
            double* p1 = p0 + h2;
            double* p2 = p1 + h2;
            double* p3 = p2 + h2;
            const double q1r = w2r * p1[0] - w2i * p1[1], q1i = w2r * p1[1] + w2i * p1[0];
            const double q2r = w1r * p2[0] - w1i * p2[1], q2i = w1r * p2[1] + w1i * p2[0];
            const double q3r = w3r * p3[0] - w3i * p3[1], q3i = w3r * p3[1] + w3i * p3[0];

            const double s0r = p0[0] + q1r, s0i = p0[1] + q1i;
            const double d0r = p0[0] - q1r, d0i = p0[1] - q1i;
            const double s1r = q2r + q3r, s1i = q2i + q3i;
            const double d1r = q2r - q3r, d1i = q2i - q3i;
            const double rr = -sign * d1i, ri = sign * d1r;

            p0[0] = s0r + s1r;
            p0[1] = s0i + s1i;
            p2[0] = s0r - s1r;
            p2[1] = s0i - s1i;
            p1[0] = d0r + rr;
            p1[1] = d0i + ri;
            p3[0] = d0r - rr;
            p3[1] = d0i - ri;
        }
    }
}

// Z = FFT of z[j] = x[2j] + i x[2j + 1]. With E = (Z[k] + conj Z[m-k]) / 2
// and O = (Z[k] - conj Z[m-k]) / 2i: X[k] = E + W^k O and
// X[m-k] = conj (E - W^k O), W = e^(-2 pi i / n).
void R4Fft::realForwardPostprocess() noexcept
{
    const size_t m = size / 2;
    double* a = buffer.data();
    const double* c = table.data() + 2 * m;

    const double z0r = a[0], z0i = a[1];
    a[0] = z0r + z0i;
    a[1] = z0r - z0i;

    for (size_t k = 1; k <= m / 2; ++k)
    {
        double* p = a + 2 * k;
        double* q = a + 2 * (m - k);
        const double ar = p[0], ai = p[1];
        const double br = q[0], bi = -q[1];           // conj Z[m-k]
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double dr = 0.5 * (ar - br), di = 0.5 * (ai - bi);
        const double orr = di, oi = -dr;               // (A - B) / 2i
        const double wr = c[2 * k], wi = -c[2 * k + 1]; // W^k
        const double tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        p[0] = er + tr;
        p[1] = ei + ti;
        q[0] = er - tr;
        q[1] = -(ei - ti);
    }
}

// The inverse of the step above: E = (X[k] + conj X[m-k]) / 2,
// O = conj (W^k) (X[k] - conj X[m-k]) / 2, Z[k] = E + iO,
// Z[m-k] = conj (E - iO).
void R4Fft::realBackwardPreprocess() noexcept
{
    const size_t m = size / 2;
    double* a = buffer.data();
    const double* c = table.data() + 2 * m;

    const double x0 = a[0], xm = a[1];
    a[0] = 0.5 * (x0 + xm);
    a[1] = 0.5 * (x0 - xm);

    for (size_t k = 1; k <= m / 2; ++k)
    {
        double* p = a + 2 * k;
        double* q = a + 2 * (m - k);
        const double ar = p[0], ai = p[1];
        const double br = q[0], bi = -q[1];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double dr = 0.5 * (ar - br), di = 0.5 * (ai - bi);
        const double wr = c[2 * k], wi = c[2 * k + 1];  // conj W^k
        const double orr = wr * dr - wi * di, oi = wr * di + wi * dr;
        // iO = (-oi, orr)
        p[0] = er - oi;
        p[1] = ei + orr;
        q[0] = er + oi;
        q[1] = -(ei - orr);
    }
}
} // namespace audiofft
