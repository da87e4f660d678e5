/* AVX2 + FMA kernels; built with -mavx2 -mfma and called only where the processor has both. */
#include <immintrin.h>

#define VRELL_LANES 4
#define VRELL_ANY(mask) (_mm256_movemask_pd((__m256d)(mask)) != 0)
/* One conversion instruction each way (GCC's generic conversion takes the halves apart). The
 * power's tables are read lane by lane: cheaper than a gather on the processors measured. */
#define VRELL_WIDEN(v) ((vrellVd)_mm256_cvtps_pd((__m128)(v)))
#define VRELL_NARROW(v) ((vrellVf)_mm256_cvtpd_ps((__m256d)(v)))
#include "SineKernel.h"

#include "PowerKernel.h" /* after the sine: it shares its vector types */

void vrellSineAVX2(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

void vrellPowerAVX2(float* z, const float* y, const float* x, int n) {
    vrellPowerBlock(z, y, x, n);
}
