// The vForce subset: power and sine, through the widest kernel the processor runs.
//
// The C library's double sin slows to several times its usual cost once |x| passes about
// 1e8 (a slow argument reduction), and the oscillators' phases grow without bound, so the
// sine is our own (SineKernel.h): a reduction whose cost stays flat to 2^40 and a polynomial,
// within 2 ulps, at a quarter of the cost of a 1-ulp vector sine; the oscillators round it to
// float, where 2 ulps of double almost never show. The power is our own too (PowerKernel.h):
// worked out in double and rounded once, it is the correctly rounded float in all but about
// one case in 300000, cheaper than a 1-ulp float power and closer to the C library's powf,
// with exponent 1 passed through exactly.
//
// The kernel is chosen at the first call and kept (tests may force another): reading the
// processor's features is a plain instruction, and a race between two first calls only
// stores the same pointer twice.
#include <Accelerate/Accelerate.h>

#include "VectorKernels.h"

#include <atomic>
#include <cstring>

namespace {
struct Kernels {
    const char* name;
    SineKernel sine;
    PowerKernel power;
};
constexpr Kernels kSSE2{"sse2", vrellSineSSE2, vrellPowerSSE2};
constexpr Kernels kAVX2{"avx2+fma", vrellSineAVX2, vrellPowerAVX2};
constexpr Kernels kAVX512{"avx512f", vrellSineAVX512, vrellPowerAVX512};

bool runs(const Kernels& k) {
    __builtin_cpu_init();
    if (&k == &kAVX512) return __builtin_cpu_supports("avx512f");
    if (&k == &kAVX2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return true;
}

const Kernels& widest() {
    return runs(kAVX512) ? kAVX512 : runs(kAVX2) ? kAVX2 : kSSE2;
}

void resolveSine(double* y, const double* x, int n);
void resolvePower(float* z, const float* y, const float* x, int n);

std::atomic<SineKernel> sineKernel{resolveSine};
std::atomic<PowerKernel> powerKernel{resolvePower};

void resolveSine(double* y, const double* x, int n) {
    const SineKernel k = widest().sine;
    sineKernel.store(k, std::memory_order_relaxed);
    k(y, x, n);
}

void resolvePower(float* z, const float* y, const float* x, int n) {
    const PowerKernel k = widest().power;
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

// Which kernels run, for benchmarks and reports.
extern "C" const char* vrellVectorKernelName() {
    const SineKernel k = sineKernel.load(std::memory_order_relaxed);
    for (const Kernels* set : {&kSSE2, &kAVX2, &kAVX512})
        if (set->sine == k) return set->name;
    return widest().name;
}

extern "C" bool vrellForceVectorKernels(const char* name) {
    const Kernels* chosen = name ? nullptr : &widest();
    for (const Kernels* set : {&kSSE2, &kAVX2, &kAVX512})
        if (name && std::strcmp(name, set->name) == 0 && runs(*set)) chosen = set;
    if (!chosen) return false;
    sineKernel.store(chosen->sine, std::memory_order_relaxed);
    powerKernel.store(chosen->power, std::memory_order_relaxed);
    return true;
}
