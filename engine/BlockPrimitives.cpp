// Block primitives on top of the vector operations.
#include "engine/BlockPrimitives.h"

#include <Accelerate/Accelerate.h>

void limit(float lo, float hi, float* block, int n) {
    if (n <= 0) return;
    vDSP_vclip(block, 1, &lo, &hi, block, 1, static_cast<vDSP_Length>(n));
}

void curve(float* block, float* shape, int n) {
    // Exponents overwrite the shape values in fixed runs, so the caller's shape row keeps its
    // clipped values and the stack use stays bounded for any n.
    float exponents[kRunLength];
    for (int start = 0; start < n; start += kRunLength) {
        const int count = runLength(n, start);
        for (int i = 0; i < count; ++i)
            exponents[i] = curveExponent(shape[start + i]);
        vvpowf(block + start, exponents, block + start, &count);
    }
}

void sum(float* a, float* b, float* out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = a[i] + b[i];
}
