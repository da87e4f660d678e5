/* AVX2 + FMA kernels; built with -mavx2 -mfma and called only where the processor has both. */
#include <immintrin.h>

#define VRELL_LANES 4
#define VRELL_ANY(mask) (_mm256_movemask_pd((__m256d)(mask)) != 0)
#define VRELL_LOOKUP16(table, index) ((vrellVd)_mm256_i64gather_pd((table), (__m256i)(index), 8))
#include "SineKernel.h"

#include "PowerKernel.h" /* after the sine: it shares its vector types */

void vrellSineAVX2(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

void vrellPowerAVX2(float* z, const float* y, const float* x, int n) {
    vrellPowerBlock(z, y, x, n);
}
