/* Baseline x86-64 kernels: our sine and power in SSE2. */
#include <emmintrin.h>

#define VRELL_LANES 2
#define VRELL_ANY(mask) (_mm_movemask_pd((__m128d)(mask)) != 0)
#include "SineKernel.h"

#include "PowerKernel.h" /* after the sine: it shares its vector types */

void vrellSineSSE2(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

void vrellPowerSSE2(float* z, const float* y, const float* x, int n) {
    vrellPowerBlock(z, y, x, n);
}
