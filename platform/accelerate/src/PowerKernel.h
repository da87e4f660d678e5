/* The vector float power, written once over GCC's vector types and built for each instruction
 * set, as the sine is (SineKernel.h, which a file includes first): every lane goes through
 * the same IEEE operations in the same order, with no fused multiply-add, so an element's
 * result is the same bit for bit on every instruction set and at every position in a block.
 *
 * x^y = 2^(y log2 x), worked out in double and rounded to float once. log2 x: x = m 2^k with
 * m in [0.699, 1.398), sixteen bins of m each with a 24-bit 1/c, so that z = m / c - 1 is
 * exact (|z| < 0.03); log2 m = log2 c + log2(1 + z), the latter by its Taylor series to z^6
 * (truncation under 4e-12). 2^t: t = n / 16 + r with |r| <= 1/32, r exact; 2^(n / 16) from a
 * table and the exponent bits, 2^r by its series to r^5 (truncation under 2e-13). For the
 * exponents of the envelope's curve (0.3 to 6) the double before its rounding is within some
 * 2e-11 of x^y, a sixth of a thousandth of a float ulp, so the result is the correctly rounded
 * float except where x^y lies that close to a halfway point (measured: 3 in a million), and
 * one ulp from it there.
 *
 * Lanes outside that path take the C library's powf: x negative, subnormal, zero with
 * y <= 0, infinite or NaN, |y| > 64, or a result that is not a normal float (only 0 is worked
 * out here, for results far below the smallest float). */
#include <stdint.h>
#include <string.h>

typedef float vrellVf __attribute__((vector_size(4 * VRELL_LANES)));

static vrellVf vrellSplatFloat(float v) {
    vrellVf r;
    for (int j = 0; j < VRELL_LANES; ++j)
        r[j] = v;
    return r;
}

/* 1 / c for each bin of m (24 bits, so that m / c is exact in double) and -log2 of it. */
static const double vrellLogInverse[16] = {
    0x1.661ec6p+0, 0x1.571ed4p+0, 0x1.49539ep+0, 0x1.3c995ap+0, 0x1.30d19p+0,  0x1.25e228p+0,
    0x1.1bb4a4p+0, 0x1.12358ep+0, 0x1.0953f4p+0, 0x1.ff008p-1,  0x1.e573acp-1, 0x1.ca4b3p-1,
    0x1.b20364p-1, 0x1.9c2d14p-1, 0x1.886e6p-1,  0x1.767dcep-1};
static const double vrellLogOfC[16] = {
    -0x1.efec5f071e3d9p-2, -0x1.b0b6804d30924p-2, -0x1.7418abe24a63dp-2, -0x1.39de8cc6a56b9p-2,
    -0x1.01d9bb7350ffbp-2, -0x1.97c1d4d0c206ap-3, -0x1.2f9e32a7954e4p-3, -0x1.960ca5af96cdp-4,
    -0x1.a6f9d6f1d16afp-5, 0x1.70f7e39b89c76p-9,  0x1.3aa304acd04f4p-4,  0x1.476aa1c23e268p-3,
    0x1.e840bea311339p-3,  0x1.40646707c3973p-2,  0x1.88e9c392b7fbbp-2,  0x1.ce0a4a2d1a3cfp-2};
/* 2^(j / 16). */
static const double vrellExp2[16] = {0x1p+0,
                                     0x1.0b5586cf9890fp+0,
                                     0x1.172b83c7d517bp+0,
                                     0x1.2387a6e756238p+0,
                                     0x1.306fe0a31b715p+0,
                                     0x1.3dea64c123422p+0,
                                     0x1.4bfdad5362a27p+0,
                                     0x1.5ab07dd485429p+0,
                                     0x1.6a09e667f3bcdp+0,
                                     0x1.7a11473eb0187p+0,
                                     0x1.8ace5422aa0dbp+0,
                                     0x1.9c49182a3f09p+0,
                                     0x1.ae89f995ad3adp+0,
                                     0x1.c199bdd85529cp+0,
                                     0x1.d5818dcfba487p+0,
                                     0x1.ea4afa2a490dap+0};

#ifndef VRELL_WIDEN
/* Floats to doubles and back, lane by lane (a file may name the instructions). */
#define VRELL_WIDEN(v) __builtin_convertvector(v, vrellVd)
#define VRELL_NARROW(v) __builtin_convertvector(v, vrellVf)
#endif

#ifndef VRELL_LOOKUP16
/* table[index[j]] in each lane of a native vector (index 0..15). */
static vrellVd vrellLookup16(const double* table, vrellVl index) {
    vrellVd r;
    for (int j = 0; j < VRELL_LANES; ++j)
        r[j] = table[index[j]];
    return r;
}
#define VRELL_LOOKUP16(table, index) vrellLookup16(table, index)
#endif

#ifndef VRELL_LOG_LOOKUP
/* Both log tables' entries for the bin of each lane. */
#define VRELL_LOG_LOOKUP(xs, bin, inverse, logOfC)                                                 \
    ((void)(xs), (inverse) = VRELL_LOOKUP16(vrellLogInverse, bin),                                 \
     (logOfC) = VRELL_LOOKUP16(vrellLogOfC, bin))
#endif

/* x^y in each lane, with a mask of the lanes the path covers (all bits set) and the rest 0;
 * xs holds the lanes of x as floats. */
static inline __attribute__((always_inline)) vrellVd vrellPower(vrellVd x, vrellVd y,
                                                                const float* xs, vrellVl* covered) {
    const vrellVl bits = (vrellVl)x;
    const vrellVl offset = vrellSplatBits(0x3fe6600000000000L); /* 0.69921875 */
    /* The integer arithmetic is unsigned: lanes outside the path wrap, and are not used. */
    const vrellVl shifted = (vrellVl)((vrellVul)bits - (vrellVul)offset);
    /* k is the top 12 bits of shifted, signed; its sign extension by xor and subtraction
     * keeps to shifts that every instruction set has. */
    const vrellVl top = (vrellVl)((vrellVul)shifted >> 52);
    const vrellVd k = (vrellVd)((top ^ vrellSplatBits(0x800)) | (vrellVl)vrellSplat(0x1p52)) -
                      vrellSplat(0x1p52 + 2048.0);
    const vrellVl bin = (vrellVl)((vrellVul)shifted >> 48) & vrellSplatBits(15);
    const vrellVd m =
        (vrellVd)((vrellVul)bits - (vrellVul)(shifted & vrellSplatBits(-0x10000000000000L)));
    vrellVd inverse, logOfC;
    VRELL_LOG_LOOKUP(xs, bin, inverse, logOfC);
    const vrellVd z = m * inverse - vrellSplat(1.0);
    /* Estrin's scheme: the terms in pairs, so that the chain is short. */
    const vrellVd z2 = z * z;
    const vrellVd p01 = vrellSplat(0x1.71547652b82fep+0) + z * vrellSplat(-0x1.71547652b82fep-1);
    const vrellVd p23 = vrellSplat(0x1.ec709dc3a03fdp-2) + z * vrellSplat(-0x1.71547652b82fep-2);
    const vrellVd p45 = vrellSplat(0x1.2776c50ef9bfep-2) + z * vrellSplat(-0x1.ec709dc3a03fdp-3);
    const vrellVd p = p01 + z2 * (p23 + z2 * p45);
    const vrellVd log2x = (k + logOfC) + z * p;
    const vrellVd t = y * log2x;

    const vrellVd shifter = vrellSplat(0x1.8p52);
    const vrellVd sixteenths = t * vrellSplat(16.0);
    const vrellVd rounded = sixteenths + shifter;
    const vrellVl n = (vrellVl)rounded;
    const vrellVd r = (sixteenths - (rounded - shifter)) * vrellSplat(0.0625);
    const vrellVd r2 = r * r;
    const vrellVd q01 = vrellSplat(0x1.62e42fefa39efp-1) + r * vrellSplat(0x1.ebfbdff82c58fp-3);
    const vrellVd q23 = vrellSplat(0x1.c6b08d704a0cp-5) + r * vrellSplat(0x1.3b2ab6fba4e77p-7);
    const vrellVd q = q01 + r2 * (q23 + r2 * vrellSplat(0x1.5d87fe78a6731p-10));
    /* n's low bits are the integer n (the shifter's low 16 bits are 0): 2^(n / 16) is
     * 2^(j / 16) with (n - j) / 16 added to its exponent. */
    const vrellVl j = n & vrellSplatBits(15);
    const vrellVd scale =
        (vrellVd)((vrellVul)VRELL_LOOKUP16(vrellExp2, j) + (((vrellVul)n - (vrellVul)j) << 48));
    const vrellVd result = scale * (vrellSplat(1.0) + r * q);

    /* Covered: 2^-126 <= x < inf, |y| <= 64 and -125 < t < 127 (a normal float), or x the
     * same or +0, |y| <= 64 and t < -151, a result of 0 whatever the rounding (x = +0 lands
     * there for y > 0.15: its log2 comes out as -1023). The rest go to the C library. */
    const vrellVl finite = bits < vrellSplatBits(0x7ff0000000000000L);
    const vrellVl smallY =
        (vrellVd)((vrellVl)y & vrellSplatBits(0x7fffffffffffffffL)) <= vrellSplat(64.0);
    const vrellVl normalX = x >= vrellSplat(0x1p-126); /* not a subnormal float: its bin holds */
    const vrellVl normal = normalX & (t > vrellSplat(-125.0)) & (t < vrellSplat(127.0));
    const vrellVl tiny = t < vrellSplat(-151.0);
    *covered = smallY & finite & (normal | ((normalX | (bits == vrellSplatBits(0))) & tiny));
    return (vrellVd)((vrellVl)result & ~tiny);
}

/* The lanes the path does not cover, from the C library. */
static void vrellPowerOutside(float* z, const float* y, const float* x, vrellVl covered,
                              int count) {
    for (int j = 0; j < count; ++j)
        if (!covered[j]) z[j] = powf(x[j], y[j]);
}

/* z = x^y for count (up to VRELL_LANES) elements. The lanes past count hold 1^1, which the
 * path covers. Where y is 1 the result is x exactly: the path's error, far under half an ulp,
 * cannot move it off a float, and the C library keeps x too. */
static inline __attribute__((always_inline)) void vrellPowerLanes(float* z, const float* y,
                                                                  const float* x, int count) {
    const vrellVf one = vrellSplatFloat(1.0f);
    vrellVf xf = one, yf = one;
    memcpy(&xf, x, sizeof(float) * (size_t)count);
    memcpy(&yf, y, sizeof(float) * (size_t)count);
    vrellVl covered;
    float padded[VRELL_LANES];
    const float* xs = x;
    if (count < VRELL_LANES) {
        memcpy(padded, &xf, sizeof padded);
        xs = padded;
    }
    const vrellVd p = vrellPower(VRELL_WIDEN(xf), VRELL_WIDEN(yf), xs, &covered);
    const vrellVf out = VRELL_NARROW(p);
    memcpy(z, &out, sizeof(float) * (size_t)count);
    if (VRELL_ANY(~covered)) vrellPowerOutside(z, y, x, covered, count);
}

static void vrellPowerBlock(float* z, const float* y, const float* x, int n) {
    int i = 0;
    for (; i + VRELL_LANES <= n; i += VRELL_LANES)
        vrellPowerLanes(z + i, y + i, x + i, VRELL_LANES);
    if (i < n) vrellPowerLanes(z + i, y + i, x + i, n - i);
}
