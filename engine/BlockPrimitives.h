// Elementwise helpers over blocks of n floats, shared by the render pipeline and the envelope
// follower. In place where the signature says so; nothing for n <= 0; never allocate.
#pragma once

// block[i] clipped to [lo, hi]; values inside are left as they are.
void limit(float lo, float hi, float* block, int n);

// block[i] raised to e, e = shape * 0.7 + 1 for shape <= 0 and shape * 5 + 1 above, so a
// shape of 0 leaves the value unchanged and -1..1 spans exponents 0.3..6.
void curve(float* block, float* shape, int n);

// out[i] = a[i] + b[i] in single precision; out may be a or b.
void sum(float* a, float* b, float* out, int n);

// The exponent curve() uses for one shape value.
// Only the factor is chosen by the sign, so loops over it have no branch and vectorise.
inline float curveExponent(float shape) {
    const double factor = shape <= 0.0f ? 0.7 : 5.0;
    return static_cast<float>(static_cast<double>(shape) * factor + 1.0);
}
