// Shared pieces of the LV2 tests: the build's paths, a test signal, WAV files, commands, and
// the engine rendering a signal directly, as the reference every host's output must equal.
#pragma once

#include "engine/DenormalGuard.h"
#include "engine/Parameters.h"
#include "engine/RenderPipeline.h"
#include "lv2meta/Ports.h"
#include "support/Text.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrell::lv2 {
// Test names and failure messages show the variant's key instead of its bytes.
inline void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.key;
}
} // namespace vrell::lv2

namespace lv2test {

using vrelltest::readFile;
using vrelltest::shellQuoted;

using Params = std::array<float, kNumberOfParameters>;
using Planar = std::vector<std::vector<float>>; // one vector per channel

inline constexpr double kRate = 48000.0;

inline Params defaults() {
    Params p{};
    for (const ParameterDescriptor& parameter : kParameters)
        p[parameter.id] = parameter.defaultValue;
    return p;
}

// Tone bursts with decays and a loud passage beyond full scale, a different one per
// channel, so that the envelope rises and falls and the stereo mix matters.
inline Planar testSignal(unsigned channels, unsigned frames) {
    Planar x(channels, std::vector<float>(frames));
    for (unsigned c = 0; c < channels; ++c) {
        for (unsigned i = 0; i < frames; ++i) {
            const double t = i / kRate;
            const double burst = std::fmod(t, 0.05) / 0.05;
            const double gain = (i > frames / 2 && i < frames * 3 / 4) ? 2.5 : 0.8;
            x[c][i] = static_cast<float>(gain * std::exp(-6.0 * burst) *
                                         std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * t));
        }
    }
    return x;
}

// The engine as a host drives it: constructed, initialised, blocks of `block` frames; with a
// key (its channels) and the envelope output if given.
inline Planar engineRender(const Params& params, const Planar& in, unsigned outputs,
                           std::uint32_t block, const Planar* key = nullptr,
                           std::vector<float>* envelope = nullptr) {
    RenderPipeline pipeline;
    pipeline.initialize(static_cast<float>(kRate));
    const std::size_t frames = in[0].size();
    Planar out(outputs, std::vector<float>(frames));
    float p[kNumberOfParameters];
    std::copy(params.begin(), params.end(), p);
    for (std::size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
        const float* ins[2] = {in[0].data() + at, in[in.size() - 1].data() + at};
        float* outs[2] = {out[0].data() + at, out[outputs - 1].data() + at};
        const float* keys[2] = {};
        if (key != nullptr) {
            keys[0] = (*key)[0].data() + at;
            keys[1] = key->back().data() + at;
        }
        const FollowerBuses buses{key ? keys : nullptr,
                                  key ? static_cast<std::uint32_t>(key->size()) : 0u,
                                  envelope ? envelope->data() + at : nullptr};
        DenormalGuard guard;
        pipeline.render(p, ins, static_cast<std::uint32_t>(in.size()), outs, outputs, n, buses);
    }
    return out;
}

inline void writeWav(const std::string& path, const Planar& x) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = static_cast<int>(x.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    std::vector<float> interleaved(x.size() * x[0].size());
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (std::size_t c = 0; c < x.size(); ++c)
            interleaved[i * x.size() + c] = x[c][i];
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(x[0].size()));
    sf_close(f);
}

inline Planar readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) throw std::runtime_error("cannot read " + path);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    Planar x(static_cast<std::size_t>(info.channels),
             std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (std::size_t c = 0; c < x.size(); ++c)
            x[c][i] = interleaved[i * x.size() + c];
    return x;
}

struct CommandResult {
    int status;
    std::string output; // stdout and stderr
};

inline CommandResult run(const std::string& command) {
    CommandResult r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, got);
    r.status = pclose(pipe);
    return r;
}

// The first index where two renders differ in any channel, or -1 when they are bit-equal.
inline long firstDifference(const Planar& a, const Planar& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return 0;
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0) return static_cast<long>(i);
    }
    return -1;
}

} // namespace lv2test
