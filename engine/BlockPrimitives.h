// Elementwise helpers over blocks of n floats for the plain block forms (the tests' stage by
// stage path; the render has fused passes of its own). In place where the signature says so;
// nothing for n <= 0; never allocate.
#pragma once

#include "engine/Kernels.h"

// block[i] clipped to [lo, hi]; values inside are left as they are.
void limit(float lo, float hi, float* block, int n);

// block[i] raised to e, e = shape * 0.7 + 1 for shape <= 0 and shape * 5 + 1 above, so a
// shape of 0 leaves the value unchanged and -1..1 spans exponents 0.3..6.
void curve(float* block, float* shape, int n);

// out[i] = a[i] + b[i] in single precision; out may be a or b.
void sum(float* a, float* b, float* out, int n);
