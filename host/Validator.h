// The validator behind `vrell validate`: checks grouped in phases, in the order a host's
// validator runs them, each reported as one PASS, WARN or FAIL line. Every random choice
// comes from one generator seeded by the caller.
#pragma once

#include "AudioFile.h"
#include "Component.h"
#include "Renderer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vrell::validation {

enum class Verdict { Pass, Warn, Fail };

struct Outcome {
    Verdict verdict;
    std::string detail;
};
inline Outcome pass(std::string d = {}) {
    return {Verdict::Pass, std::move(d)};
}
inline Outcome warning(std::string d) {
    return {Verdict::Warn, std::move(d)};
}
inline Outcome failure(std::string d) {
    return {Verdict::Fail, std::move(d)};
}

// (frames per render, sample rate) pairs rendered by the format checks.
struct RenderCase {
    std::uint32_t frames;
    double rate;
};
inline constexpr RenderCase kRenderCases[] = {{64, 22050},    {137, 96000},  {4096, 48000},
                                              {4096, 192000}, {4096, 11025}, {512, 44100}};

class Validator {
  public:
    Validator(const std::string& bundle, std::uint32_t seed)
        : bundle_(bundle), seed_(seed), rng_(seed) {}

    int run();

  private:
    void phase(const char* title) { std::printf("\n%s\n", title); }
    void check(const std::string& name, const std::function<Outcome()>& body);

    Audio noise(unsigned channels, std::uint64_t frames, double rate);
    float randomIn(const ParameterInfo& p) {
        return std::uniform_real_distribution<float>(p.minValue, p.maxValue)(rng_);
    }
    RenderResult renderNoise(Instance& instance, unsigned inputs, unsigned outputs,
                             std::uint32_t block, double rate, std::uint64_t frames,
                             const Audio* input = nullptr, bool inPlace = true);

    void opening();
    void formats();
    void properties();
    void editor();
    void classInfo();
    void parameters();
    void channels();
    void rendering();
    void state();
    void keyComponent(); // ValidateKey.cpp

    std::string bundle_;
    std::uint32_t seed_;
    std::mt19937 rng_;
    std::unique_ptr<Component> component_;
    std::vector<ParameterInfo> params_;
    int passed_ = 0, warned_ = 0, failed_ = 0;
};

// No NaN, infinity or subnormal number anywhere: "" or where the first one is.
std::string badSample(const Audio& a);
bool identical(const Audio& a, const Audio& b); // bit for bit
// An input callback that hands out silence.
OSStatus silentInput(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                     UInt32 frames, AudioBufferList* data);

} // namespace vrell::validation
