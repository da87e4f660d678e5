// Real-time rules of render: no heap allocation for any block length or channel layout, and
// bounded stack use, so a host block of any length is safe on a small audio-thread stack.
#include "EngineTestSupport.h"

#include "engine/EffectCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <pthread.h>

namespace {
// Replaces the program's allocation functions with counting ones, then renders many block lengths
// and expects a count of zero. A measurement clears the counter, sets the flag, runs the code,
// clears the flag and then reads the counter; setup and test assertions stay outside that window
// because they may allocate themselves. The counter is shared by the whole process, so an
// allocation on another thread during the window would be counted too. One render routine serves
// both the allocation test and the small-stack test.
std::atomic<long> allocations{0};
// Both atomics are initialised at compile time, so allocations made by static constructors before
// main find the flag already false.
std::atomic<bool> counting{false};

// This runs inside the allocator, so it must not allocate: doing so while counting would call it
// again without end. Relaxed order is enough because the totals are read on the thread that made
// them.
void noteAllocation() {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void* operator new(std::size_t size) {
    noteAllocation();
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a real pointer even for size 0.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    noteAllocation();
    const std::size_t a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return operator new(size, align);
}
// Our operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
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
// Memory from aligned_alloc is released with plain free, so the aligned forms need no separate
// path.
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

// The C allocator too, unless a sanitizer owns it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VRELL_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRELL_SANITIZER_OWNS_MALLOC 1
#endif
#ifndef VRELL_SANITIZER_OWNS_MALLOC
// These are glibc's own entry points. The replacements below must call them, since calling malloc
// from malloc would recurse. free is not replaced, as the memory still comes from the same
// allocator.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    noteAllocation();
    return __libc_realloc(p, size);
}
#define VRELL_COUNTS_MALLOC 1
#endif

using namespace enginetest;

namespace {
struct Scenario {
    Channels channels;
    float mode;
};
const Scenario kScenarios[] = {{{1, 1}, 0.0f}, {{1, 2}, 1.0f}, {{2, 2}, 2.0f}, {{2, 2}, 0.0f}};
const std::uint32_t kBlockLengths[] = {0,   1,   2,   3,   15,   64,   255,
                                       256, 257, 511, 512, 1000, 4096, 16384};

// Renders every block length once per scenario, without a key and with a mono and a stereo
// key and the envelope output; returns the allocations counted.
long renderAllBlockLengths() {
    const std::vector<float> in = testSignal(16384, testSeed());
    const std::vector<float> key = testSignal(16384, testSeed() + 1);
    std::vector<float> l(16384), r(16384), envelope(16384);
    // The second key channel reuses the input signal and is read only when numKey is 2.
    const float* keys[2] = {key.data(), in.data()};
    long counted = 0;
    for (const Scenario& s : kScenarios) {
        for (std::uint32_t numKey : {0u, 1u, 2u}) {
            // A new harness for each combination starts from fresh state, then keeps it through
            // all the block lengths. It is built before counting starts and destroyed after it
            // stops, so its own allocations are left out.
            Harness h;
            h.params[kParamOscillatorMode] = s.mode;
            h.params[kParamEnvelopeResolution] = 0.4f;
            h.engine.requestReset();
            const float* ins[2] = {in.data(), in.data()};
            float* outs[2] = {l.data(), r.data()};
            const FollowerBuses buses{numKey ? keys : nullptr, numKey,
                                      numKey ? envelope.data() : nullptr};
            allocations = 0;
            counting = true;
            for (std::uint32_t n : kBlockLengths)
                h.engine.render(h.params, ins, s.channels.inputs, outs, s.channels.outputs, n,
                                buses);
            counting = false;
            counted += allocations.load();
        }
    }
    return counted;
}
} // namespace

TEST(Realtime, CountingSeesAnAllocation) {
    allocations = 0;
    counting = true;
    auto* p = new std::vector<int>(100);
    counting = false;
    delete p;
    // The vector object and its buffer are separate allocations, and each may be counted a second
    // time when operator new reaches the replaced malloc. Hence a lower bound here and an exact
    // count below.
    EXPECT_GE(allocations.load(), 1) << "the counting hooks are not in place";
#ifdef VRELL_COUNTS_MALLOC
    allocations = 0;
    counting = true;
    // The volatile pointer keeps the compiler from removing the unused malloc and free pair.
    void* volatile raw = std::malloc(64);
    counting = false;
    std::free(raw);
    EXPECT_EQ(allocations.load(), 1);
#endif
}

TEST(Realtime, RenderAllocatesNothing) {
    EXPECT_EQ(renderAllBlockLengths(), 0);
}

// The core's own work around render: the entry, the split at events, bypass and its end, and
// the slicing of the key and the envelope output.
TEST(Realtime, EffectCoreAllocatesNothing) {
    const std::vector<float> in = testSignal(4096, testSeed());
    std::vector<float> l(4096), r(4096), envelope(4096);
    const float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {l.data(), r.data()};
    EffectCore core;
    core.start(44100.0f);
    allocations = 0;
    counting = true;
    for (std::uint32_t n : kBlockLengths) {
        // The buffers here hold 4096 frames, so the longest length is left out.
        if (n > 4096) continue;
        // The offsets are not in ascending order and the last one lies at the block's end: for n =
        // 512 they are 256, 170 and 512.
        ParameterEvent events[] = {{n / 2, kParamOscillatorFrequency, 0.8f},
                                   {n / 3, kParamOscillatorMode, 1.0f},
                                   {n, kParamDryWetBalance, 0.5f}};
        core.setParameter(kParamEnvelopeResolution, 0.4f);
        // n % 3 picks the number of key channels: 255 gives none, 256 one and 257 two.
        core.process(ins, 2, outs, 2, n, events, 3,
                     {n % 3 ? ins : nullptr, n % 3, envelope.data()});
        // Bypass goes on after an odd length and off after an even one, so block 256 starts with
        // it newly on and block 257 with it newly off.
        core.setBypass(n % 2 == 1);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

TEST(Realtime, LongBlocksRenderOnASmallStack) {
    // Sanitizers enlarge frames; the bound still holds, with a looser figure.
#ifdef VRELL_SANITIZER_OWNS_MALLOC
    constexpr std::size_t kStack = 1024 * 1024;
#else
    // One row of 16384 floats takes 64 KB, so two rows of the longest block on the stack would
    // already fill this, and an overflow would crash the program.
    constexpr std::size_t kStack = 128 * 1024;
#endif
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
    // Being static, result can be used by the lambda without a capture, and pthread_create needs a
    // lambda without captures. The -1 remains if the thread never gets to store a count.
    static long result;
    result = -1;
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void*) -> void* {
                      result = renderAllBlockLengths();
                      return nullptr;
                  },
                  nullptr),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(result, 0);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
