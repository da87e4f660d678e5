// The counting allocator. malloc and friends forward to the C library's own entry points
// (glibc's __libc_* names), so nothing but a thread-local flag and a counter is added.
// Under AddressSanitizer or ThreadSanitizer the sanitizer must own malloc, so only the
// replaceable operator new is counted there.
#include "host/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRELL_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature. The test is nested because a compiler
// without that macro could not parse the call in the outer condition.
#define VRELL_COUNT_MALLOC 0
#endif
#endif
#ifndef VRELL_COUNT_MALLOC
#define VRELL_COUNT_MALLOC 1
#endif

namespace {
// The flag is per thread, so allocations on other threads during a measurement are not counted.
// The counter is shared by the process, so measurements must not overlap.
thread_local bool tCounting = false;
std::atomic<std::size_t> gCount{0};

// Runs inside malloc, so it must not allocate. Relaxed order is enough because the count publishes
// no other data.
inline void note() {
    if (tCounting) gCount.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
#if !VRELL_COUNT_MALLOC
    note(); // otherwise malloc below counts it
#endif
    // A size of zero becomes 1 because malloc(0) may return null, which would be mistaken for
    // running out of memory.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
#if !VRELL_COUNT_MALLOC
    note();
#endif
    std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 give 163 / 64 * 64 = 128.
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

namespace vrell::allocations {
// Clears the count before raising the flag, so the measurement starts from zero. A second begin
// discards what was counted so far.
void begin() {
    gCount.store(0);
    tCounting = true;
}
std::size_t end() {
    tCounting = false;
    return gCount.load();
}
const char* coverage() {
    return VRELL_COUNT_MALLOC ? "malloc and operator new" : "operator new";
}
} // namespace vrell::allocations

#if VRELL_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

// Must call the C library's own entry, since calling malloc here would recurse. The memory still
// comes from the C library's heap, so its free, which is not replaced, can release it.
void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    // Each call counts as one, even when the block shrinks or stays in place.
    note();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
    note();
    return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
    note();
    return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
    // Accepts powers of two from the pointer size up; 24 fails because 24 & 23 is 16. A refused
    // request returns before note, so it is not counted. Failures are reported by return value and
    // leave *out untouched.
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22; // EINVAL
    note();
    void* p = __libc_memalign(align, size);
    if (!p) return 12; // ENOMEM
    *out = p;
    return 0;
}
}
#endif

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // allocate reports failure by throwing, which this form must turn into null.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
// Every form of delete can use free, because both allocate and allocateAligned get their memory
// from the malloc family. Releases are not counted.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
