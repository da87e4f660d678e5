// Block kernels of the vector sine and power for each instruction set, and the choice among
// them. Each kernel covers any count, padding the tail into a full vector, so an element's
// result never depends on its position. The wide kernels live in files of their own that are
// built for their instruction set and hold no C++ library code.
#pragma once

extern "C" {
typedef void (*SineKernel)(double* y, const double* x, int n);
typedef void (*PowerKernel)(float* z, const float* y, const float* x, int n);

void vrellSineSSE2(double* y, const double* x, int n);
void vrellSineAVX2(double* y, const double* x, int n);
void vrellSineAVX512(double* y, const double* x, int n);
void vrellPowerSSE2(float* z, const float* y, const float* x, int n);
void vrellPowerAVX2(float* z, const float* y, const float* x, int n);
void vrellPowerAVX512(float* z, const float* y, const float* x, int n);

// The name of the kernels vvsin and vvpowf run: "sse2", "avx2+fma" or "avx512f".
const char* vrellVectorKernelName();

// Makes vvsin and vvpowf run the kernels of that name, so that tests can hold every
// instruction set to the same results; null goes back to the widest the processor runs.
// False, and nothing changes, for a name this processor cannot run or does not know.
bool vrellForceVectorKernels(const char* name);
}
