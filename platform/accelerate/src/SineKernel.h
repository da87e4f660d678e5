/* The vector double sine, written once over GCC's vector types and built for each instruction
 * set: a file defines VRELL_LANES and VRELL_ANY(mask) (whether any lane of a comparison is
 * set) and includes this. Every lane goes through the same IEEE operations in the same order,
 * with no fused multiply-add (the build's -ffp-contract=off), so the result of an element is
 * the same bit for bit on every instruction set and at every position in a block.
 *
 * The argument is reduced by pi in five parts (Cody and Waite): k = x / pi rounded, and
 * r = x - k pi with the first four parts of pi short enough that k times each is exact for
 * |x| < 2^40 (some 300 days of phase at 10 kHz), so r keeps double precision however large x
 * grows, and the cost stays flat. sin x = (-1)^k sin r, with sin r from its Taylor series to
 * r^21 (truncation under 1.3e-18 for |r| <= pi / 2). Measured against the C library's sine,
 * the result is within 2 ulps, or 2.3e-16 absolute near the zeros. Beyond 2^40, and for
 * infinities and NaNs, the lane takes the C library's sine. */
#include <math.h>
#include <string.h>

typedef double vrellVd __attribute__((vector_size(8 * VRELL_LANES)));
typedef long vrellVl __attribute__((vector_size(8 * VRELL_LANES)));
typedef unsigned long vrellVul __attribute__((vector_size(8 * VRELL_LANES)));

static vrellVd vrellSplat(double v) {
    vrellVd r;
    for (int j = 0; j < VRELL_LANES; ++j)
        r[j] = v;
    return r;
}

static vrellVl vrellSplatBits(long v) {
    vrellVl r;
    for (int j = 0; j < VRELL_LANES; ++j)
        r[j] = v;
    return r;
}

static inline __attribute__((always_inline)) vrellVd vrellSine(vrellVd x) {
    const vrellVd shifter = vrellSplat(0x1.8p52); /* adding it rounds to an integer */
    const vrellVd q = x * vrellSplat(0x1.45f306dc9c883p-2) + shifter;
    const vrellVd k = q - shifter;
    vrellVd r = x - k * vrellSplat(0x1.9218p+1);
    r = r - k * vrellSplat(0x1.ed5p-13);
    r = r - k * vrellSplat(0x1.10bp-29);
    r = r - k * vrellSplat(0x1.184p-43);
    r = r - k * vrellSplat(0x1.a62633145c06ep-57);
    /* The series on |r|, then the sign of r and of (-1)^k, so that sin(-0) stays -0. */
    const vrellVl signBit = vrellSplatBits(-0x7fffffffffffffffL - 1);
    const vrellVd a = (vrellVd)((vrellVl)r & ~signBit);
    const vrellVd z = a * a;
    /* The six smallest terms in pairs (Estrin's scheme), the four largest by Horner's rule:
     * the chain is shorter, and the rounding of those small terms never reaches the result
     * (measured over four million arguments up to 1e10: the same bits as Horner throughout). */
    const vrellVd z2 = z * z;
    const vrellVd h45 = vrellSplat(-0x1.ae64567f544e4p-26) + z * vrellSplat(0x1.6124613a86d09p-33);
    const vrellVd h67 = vrellSplat(-0x1.ae7f3e733b81fp-41) + z * vrellSplat(0x1.952c77030ad4ap-49);
    const vrellVd h89 = vrellSplat(-0x1.2f49b46814157p-57) + z * vrellSplat(0x1.71b8ef6dcf572p-66);
    const vrellVd h = h45 + z2 * (h67 + z2 * h89);
    vrellVd p = h * z + vrellSplat(0x1.71de3a556c734p-19);
    p = p * z + vrellSplat(-0x1.a01a01a01a01ap-13);
    p = p * z + vrellSplat(0x1.1111111111111p-7);
    p = p * z + vrellSplat(-0x1.5555555555555p-3);
    const vrellVd s = a + (a * z) * p;
    /* The low bit of q's pattern is k's parity: odd k flips the sign. */
    const vrellVl flip = (vrellVl)(((vrellVul)q) << 63) ^ ((vrellVl)r & signBit);
    return (vrellVd)((vrellVl)s ^ flip);
}

/* Lanes whose argument lies beyond the reduction's exact range (or is not finite). */
static void vrellSineOutside(double* y, const double* x, int count) {
    for (int j = 0; j < count; ++j)
        if (!(fabs(x[j]) < 0x1p40)) y[j] = sin(x[j]);
}

static void vrellSineBlock(double* y, const double* x, int n) {
    const vrellVd limit = vrellSplat(0x1p40);
    const vrellVl magnitude = vrellSplatBits(0x7fffffffffffffffL); /* all but the sign */
    int i = 0;
    for (; i + VRELL_LANES <= n; i += VRELL_LANES) {
        vrellVd v;
        memcpy(&v, x + i, sizeof v);
        const vrellVd s = vrellSine(v);
        memcpy(y + i, &s, sizeof s);
        const vrellVl inside = (vrellVd)((vrellVl)v & magnitude) < limit;
        if (VRELL_ANY(~inside)) vrellSineOutside(y + i, x + i, VRELL_LANES);
    }
    if (i < n) { /* the tail, padded with zeros into one full vector */
        vrellVd v = vrellSplat(0.0);
        memcpy(&v, x + i, sizeof(double) * (size_t)(n - i));
        const vrellVd s = vrellSine(v);
        memcpy(y + i, &s, sizeof(double) * (size_t)(n - i));
        vrellSineOutside(y + i, x + i, n - i);
    }
}
