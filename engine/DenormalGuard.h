// Scope guard that flushes denormals for the duration of a render call and restores the
// caller's mode afterwards: FTZ and DAZ in MXCSR on x86, FZ in FPCR on 64-bit ARM. The
// component boundary (shell, LV2 wrapper, tests) holds one around render; the engine never
// touches the mode itself. Header-only, no allocation, no system call.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <xmmintrin.h>
#endif

class DenormalGuard {
  public:
    DenormalGuard() noexcept {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        saved = _mm_getcsr();
        _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
        std::uint64_t fpcr;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        saved = fpcr;
        fpcr |= kFlushToZeroArm;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    ~DenormalGuard() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        _mm_setcsr(static_cast<unsigned>(saved));
#elif defined(__aarch64__)
        std::uint64_t fpcr = saved;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

  private:
    static constexpr unsigned kFlushToZero = 0x8000;                         // MXCSR bit 15
    static constexpr unsigned kDenormalsAreZero = 0x0040;                    // MXCSR bit 6
    static constexpr std::uint64_t kFlushToZeroArm = std::uint64_t{1} << 24; // FPCR.FZ
    std::uint64_t saved = 0;
};
