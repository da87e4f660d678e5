// The vForce subset: power and sine, through the widest kernel the processor runs.
//
// The C library's double sin slows to several times its usual cost once |x| passes about
// 1e8 (a slow argument reduction), and the oscillators' phases grow without bound, so the
// sine comes from SLEEF (1-ulp variants), whose cost stays flat to 1e12 and beyond. The power
// is SLEEF's 1-ulp powf, with exponent 1 passed through exactly.
//
// The kernel is chosen at the first call and kept: reading the processor's features is a
// plain instruction, and a race between two first calls only stores the same pointer twice.
#include <Accelerate/Accelerate.h>

#include "VectorKernels.h"

#include <atomic>
#include <cstring>

namespace {
enum class Isa { sse2, avx2, avx512 };

Isa detect() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Isa::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Isa::avx2;
    return Isa::sse2;
}

void resolveSine(double* y, const double* x, int n);
void resolvePower(float* z, const float* y, const float* x, int n);

std::atomic<SineKernel> sineKernel{resolveSine};
std::atomic<PowerKernel> powerKernel{resolvePower};

void resolveSine(double* y, const double* x, int n) {
    const Isa isa = detect();
    const SineKernel k = isa == Isa::avx512 ? vrellSineAVX512
                         : isa == Isa::avx2 ? vrellSineAVX2
                                            : vrellSineSSE2;
    sineKernel.store(k, std::memory_order_relaxed);
    k(y, x, n);
}

void resolvePower(float* z, const float* y, const float* x, int n) {
    const Isa isa = detect();
    const PowerKernel k = isa == Isa::avx512 ? vrellPowerAVX512
                          : isa == Isa::avx2 ? vrellPowerAVX2
                                             : vrellPowerSSE2;
    powerKernel.store(k, std::memory_order_relaxed);
    k(z, y, x, n);
}
} // namespace

extern "C" void vvpowf(float* z, const float* y, const float* x, const int* n) {
    const int count = *n;
    if (count <= 0) return;
    // A block of exponents that are all 1 (a flat envelope curve, the default) needs no power
    // at all; the scan stops at the first other exponent, so it costs next to nothing.
    int i = 0;
    while (i < count && y[i] == 1.0f)
        ++i;
    if (i == count) {
        if (z != x) std::memmove(z, x, sizeof(float) * static_cast<std::size_t>(count));
        return;
    }
    powerKernel.load(std::memory_order_relaxed)(z, y, x, count);
}

extern "C" void vvsin(double* y, const double* x, const int* n) {
    if (*n > 0) sineKernel.load(std::memory_order_relaxed)(y, x, *n);
}

// Which kernel runs, for benchmarks and reports.
extern "C" const char* vrellVectorKernelName() {
    switch (detect()) {
    case Isa::avx512:
        return "avx512f";
    case Isa::avx2:
        return "avx2+fma";
    default:
        return "sse2";
    }
}
