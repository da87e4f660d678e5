// Shared helpers of the engine tests: reproducible random input, default parameters and a
// small harness that renders a signal through the pipeline in chosen block lengths.
#pragma once

#include "engine/DenormalGuard.h"
#include "engine/RenderPipeline.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace enginetest {

// VRELL_SEED= replays a failure; the seed in use is printed once per process.
inline std::uint32_t testSeed() {
    static const std::uint32_t seed = [] {
        const char* text = std::getenv("VRELL_SEED");
        const std::uint32_t s = text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0))
                                     : std::random_device{}();
        std::printf("random seed: VRELL_SEED=%u\n", s);
        return s;
    }();
    return seed;
}

inline void defaults(float (&p)[kNumberOfParameters]) {
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        p[j] = kParameters[j].defaultValue;
}

// A signal with rising and falling loudness, some silence, and peaks beyond +-2.
inline std::vector<float> testSignal(std::size_t n, std::uint32_t seed, float gain = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        const double envelope = 0.5 + 0.5 * std::sin(t * 0.0007);
        const bool silent = (i / 3000) % 5 == 3;
        x[i] = silent
                   ? 0.0f
                   : gain * static_cast<float>(envelope * 2.6 * std::sin(t * 0.031)) + noise(rng);
    }
    return x;
}

struct Channels {
    std::uint32_t inputs;
    std::uint32_t outputs;
};

// Renders whole signals through one pipeline, block by block.
struct Harness {
    RenderPipeline engine;
    float params[kNumberOfParameters];
    DenormalGuard guard;

    explicit Harness(float sampleRate = 44100.0f) {
        defaults(params);
        engine.initialize(sampleRate);
    }

    // Renders frames [start, start + n) of the inputs into the outputs.
    void block(const Channels& c, const std::vector<float>& left, const std::vector<float>& right,
               std::vector<float>& outLeft, std::vector<float>& outRight, std::size_t start,
               std::uint32_t n) {
        const float* in[2] = {left.data() + start, right.data() + start};
        float* out[2] = {outLeft.data() + start, outRight.data() + start};
        engine.render(params, in, c.inputs, out, c.outputs, n);
    }

    // Renders everything in the given block lengths, repeated until the signal ends.
    void run(const Channels& c, const std::vector<float>& left, const std::vector<float>& right,
             std::vector<float>& outLeft, std::vector<float>& outRight,
             const std::vector<std::uint32_t>& lengths) {
        std::size_t start = 0;
        std::size_t k = 0;
        const std::size_t total = left.size();
        while (start < total) {
            const std::uint32_t want = lengths[k++ % lengths.size()];
            const std::uint32_t n =
                static_cast<std::uint32_t>(std::min<std::size_t>(want, total - start));
            block(c, left, right, outLeft, outRight, start, n);
            start += n;
        }
    }
};

inline bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Index of the first difference in bits, or -1.
inline long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i])) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// Float ulps between two finite floats of the same sign region.
inline std::int64_t ulpDistance(float a, float b) {
    auto key = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? std::int64_t{INT32_MIN} - i : std::int64_t{i};
    };
    const std::int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

} // namespace enginetest
