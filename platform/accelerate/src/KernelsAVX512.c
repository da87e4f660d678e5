/* AVX-512F kernels; built with -mavx512f and called only where the processor has it. */
#include <immintrin.h>
#include <sleef.h>

#define VRELL_LANES 8
#define VRELL_ANY(mask) (_mm512_test_epi64_mask((__m512i)(mask), (__m512i)(mask)) != 0)
#include "SineKernel.h"

void vrellSineAVX512(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

static __m512 powerOf(__m512 vx, __m512 vy) {
    const __m512 p = Sleef_powf16_u10avx512f(vx, vy);
    /* Ordered compare: a NaN exponent leaves its bit clear, so that lane keeps p. */
    const __mmask16 exact = _mm512_cmp_ps_mask(vy, _mm512_set1_ps(1.0f), _CMP_EQ_OQ);
    return _mm512_mask_blend_ps(exact, p, vx); /* exponent 1 keeps x bit for bit */
}

void vrellPowerAVX512(float* z, const float* y, const float* x, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(z + i, powerOf(_mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i)));
    if (i < n) {
        /* One bit per remaining element, 1 to 15 of them, so the shift stays in range: n = 19
           leaves i = 16 and lanes = 0b111. */
        const __mmask16 lanes = (__mmask16)((1u << (n - i)) - 1u);
        const __m512 ones = _mm512_set1_ps(1.0f);
        /* Lanes outside the mask are not read from memory and take 1.0; the masked store likewise
           leaves z beyond n untouched. */
        const __m512 vx = _mm512_mask_loadu_ps(ones, lanes, x + i);
        const __m512 vy = _mm512_mask_loadu_ps(ones, lanes, y + i);
        _mm512_mask_storeu_ps(z + i, lanes, powerOf(vx, vy));
    }
}
