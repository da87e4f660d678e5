/* AVX2 + FMA kernels; built with -mavx2 -mfma and called only where the processor has both. */
#include <immintrin.h>

#define VRELL_LANES 4
#define VRELL_ANY(mask) (_mm256_movemask_pd((__m256d)(mask)) != 0)
/* One conversion instruction each way (GCC's generic conversion takes the halves apart). The
 * power's tables are read lane by lane: cheaper than a gather on the processors measured. */
#define VRELL_WIDEN(v) ((vrellVd)_mm256_cvtps_pd((__m128)(v)))
#define VRELL_NARROW(v) ((vrellVf)_mm256_cvtpd_ps((__m256d)(v)))
#include "SineKernel.h"

/* The log tables' bin of a float, (bits - 0.69921875's bits) >> 19, from its bits in memory:
 * in a general register, off the vector ports and the chain to the loads that use it. The same
 * bin as the double's for every normal float. */
static inline unsigned long vrellFloatBin(const float* x) {
    unsigned int b;
    memcpy(&b, x, sizeof b);
    __asm__("" : "+r"(b)); /* kept scalar: the compiler's vectorised form goes by the ports */
    return ((b - 0x3f330000u) >> 19) & 15u;
}
#define VRELL_LOG_LOOKUP(xs, bin, inverse, logOfC)                                                 \
    do {                                                                                           \
        const unsigned long b_[4] = {vrellFloatBin(xs), vrellFloatBin((xs) + 1),                   \
                                     vrellFloatBin((xs) + 2), vrellFloatBin((xs) + 3)};            \
        (void)(bin);                                                                               \
        (inverse) = (vrellVd){vrellLogInverse[b_[0]], vrellLogInverse[b_[1]],                      \
                              vrellLogInverse[b_[2]], vrellLogInverse[b_[3]]};                     \
        (logOfC) = (vrellVd){vrellLogOfC[b_[0]], vrellLogOfC[b_[1]], vrellLogOfC[b_[2]],           \
                             vrellLogOfC[b_[3]]};                                                  \
    } while (0)

#include "PowerKernel.h" /* after the sine: it shares its vector types */

void vrellSineAVX2(double* y, const double* x, int n) {
    vrellSineBlock(y, x, n);
}

void vrellPowerAVX2(float* z, const float* y, const float* x, int n) {
    vrellPowerBlock(z, y, x, n);
}
