/* AVX-512F kernels; built with -mavx512f and called only where the processor has it. */
#include <immintrin.h>

#define VRELL_LANES 8
#define VRELL_ANY(mask) (_mm512_test_epi64_mask((__m512i)(mask), (__m512i)(mask)) != 0)
/* One conversion instruction each way (GCC's generic conversion takes the halves apart), and
 * a table of 16 doubles in two registers, one permute. */
#define VRELL_WIDEN(v) ((vrellVd)_mm512_cvtps_pd((__m256)(v)))
#define VRELL_NARROW(v) ((vrellVf)_mm512_cvtpd_ps((__m512d)(v)))
#define VRELL_LOOKUP16(table, index)                                                               \
    ((vrellVd)_mm512_permutex2var_pd(_mm512_loadu_pd(table), (__m512i)(index),                     \
                                     _mm512_loadu_pd((table) + 8)))
#include "SineKernel.h"

#include "PowerKernel.h" /* after the sine: it shares its vector types */

void vrellSineAVX512(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

void vrellPowerAVX512(float* z, const float* y, const float* x, int n) {
    vrellPowerBlock(z, y, x, n);
}
