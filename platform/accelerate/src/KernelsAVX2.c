/* AVX2 + FMA kernels; built with -mavx2 -mfma and called only where the processor has both. */
#include <immintrin.h>
#include <sleef.h>

#define VRELL_LANES 4
/* Comparison lanes are all ones or all zeros, so the sign bits movemask gathers are enough. */
#define VRELL_ANY(mask) (_mm256_movemask_pd((__m256d)(mask)) != 0)
#include "SineKernel.h"

void vrellSineAVX2(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

void vrellPowerAVX2(float* z, const float* y, const float* x, int n) {
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 vx = _mm256_loadu_ps(x + i), vy = _mm256_loadu_ps(y + i);
        const __m256 p = Sleef_powf8_u10avx2(vx, vy);
        /* Where y is exactly 1 the lane takes x itself, bit for bit; a NaN exponent compares false
           and keeps p. */
        _mm256_storeu_ps(z + i, _mm256_blendv_ps(p, vx, _mm256_cmp_ps(vy, one, _CMP_EQ_OQ)));
    }
    /* A full load here would read past the arrays, so the rest is copied and padded: n = 11 leaves
       i = 8, three real lanes and five computing 1 to the power 1. */
    if (i < n) {
        float inX[8], inY[8], out[8];
        for (int k = 0; k < 8; ++k) {
            inX[k] = i + k < n ? x[i + k] : 1.0f;
            inY[k] = i + k < n ? y[i + k] : 1.0f;
        }
        const __m256 vx = _mm256_loadu_ps(inX), vy = _mm256_loadu_ps(inY);
        const __m256 p = Sleef_powf8_u10avx2(vx, vy);
        _mm256_storeu_ps(out, _mm256_blendv_ps(p, vx, _mm256_cmp_ps(vy, one, _CMP_EQ_OQ)));
        for (int k = 0; i + k < n; ++k)
            z[i + k] = out[k];
    }
}
