// The vForce subset: power and sine.
//
// The C library's double sin slows to several times its usual cost once |x| passes about
// 1e8 (a slow argument reduction), and the oscillators' phases grow without bound, so the
// sine comes from SLEEF, whose cost stays flat to 1e12 and beyond. Every element goes through
// the same SLEEF routine, tails padded into a full vector, so a value's sine never depends on
// where it sits in a block.
#include <Accelerate/Accelerate.h>

#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <sleef.h>

extern "C" void vvpowf(float* z, const float* y, const float* x, const int* n)
{
    const int count = *n;
    for (int i = 0; i < count; ++i) {
        // Exponent 1 must leave the value untouched, bit for bit.
        z[i] = y[i] == 1.0f ? x[i] : std::pow(x[i], y[i]);
    }
}

extern "C" void vvsin(double* y, const double* x, const int* n)
{
    const int count = *n;
    int i = 0;
    for (; i + 2 <= count; i += 2)
        _mm_storeu_pd(y + i, Sleef_sind2_u10(_mm_loadu_pd(x + i)));
    if (i < count) {
        double in[2] = {x[i], 0.0};
        double out[2];
        _mm_storeu_pd(out, Sleef_sind2_u10(_mm_loadu_pd(in)));
        y[i] = out[0];
    }
}
