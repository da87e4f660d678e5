/* Baseline x86-64 kernels: our sine in SSE2, and SLEEF's SSE power, which picks SSE2 or
 * SSE4.1 itself. */
#include <emmintrin.h>
#include <sleef.h>

#define VRELL_LANES 2
#define VRELL_ANY(mask) (_mm_movemask_pd((__m128d)(mask)) != 0)
#include "SineKernel.h"

void vrellSineSSE2(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

void vrellPowerSSE2(float* z, const float* y, const float* x, int n) {
    const __m128 one = _mm_set1_ps(1.0f);
    float inX[4], inY[4], out[4];
    for (int i = 0; i < n; i += 4) {
        const int count = n - i < 4 ? n - i : 4;
        for (int k = 0; k < 4; ++k) {
            inX[k] = k < count ? x[i + k] : 1.0f;
            inY[k] = k < count ? y[i + k] : 1.0f;
        }
        const __m128 vx = _mm_loadu_ps(inX), vy = _mm_loadu_ps(inY);
        const __m128 p = Sleef_powf4_u10(vx, vy);
        const __m128 exact = _mm_cmpeq_ps(vy, one); /* exponent 1 keeps x bit for bit */
        _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(exact, vx), _mm_andnot_ps(exact, p)));
        for (int k = 0; k < count; ++k)
            z[i + k] = out[k];
    }
}
