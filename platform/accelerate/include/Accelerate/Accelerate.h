// Our stand-in for the few elementwise vector operations the engine uses, under the
// platform's names and argument lists. Every operation is plain elementwise arithmetic over a
// block; none allocates, locks or calls the system, so all are safe on the audio thread.
#pragma once

#include <cstddef>

typedef unsigned long vDSP_Length;
typedef long vDSP_Stride;

#ifdef __cplusplus
extern "C" {
#endif

// D[i] = A[i] clipped to [*B, *C]: *B where below it, *C where above it, else unchanged.
void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D,
                vDSP_Stride ID, vDSP_Length N);

// C[i] = A[i] * B[i], single precision.
void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C,
               vDSP_Stride IC, vDSP_Length N);

// C[i] = A[i] * B[i], double precision.
void vDSP_vmulD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C,
                vDSP_Stride IC, vDSP_Length N);

// z[i] = x[i] raised to y[i], within one ulp of the C library's powf; exactly x[i] where
// y[i] is 1. Note the platform's order: result, exponent, base, count.
void vvpowf(float* z, const float* y, const float* x, const int* n);

// y[i] = sin(x[i]) in double, within 2 ulps (2.3e-16 absolute near the zeros), at a cost
// that does not grow with |x| up to 2^40.
void vvsin(double* y, const double* x, const int* n);

#ifdef __cplusplus
}
#endif
