// Render cost per stereo frame at 44100 Hz, per oscillator mode and block length, beside
// baselines measured in the same run over the same frames: a stereo copy, the bare vector
// sine passes, the bare vector powf and the bare voice-step recurrence. The summary printed
// at the end divides each render figure by the floor L of its mode (sine + powf + voices),
// and the render with a key (and with the envelope output too) by the render without.
#include "engine/DenormalGuard.h"
#include "engine/Oscillators.h"
#include "engine/RenderPipeline.h"

#include <Accelerate/Accelerate.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" const char* vrellVectorKernelName(); // which vector kernels the dispatch runs

namespace {
constexpr int kFrames = 8192; // per iteration, for every benchmark
constexpr float kRate = 44100.0f;

// Sines per frame of a mode: one per voice.
int sinePasses(int mode) {
    return static_cast<int>(kModes[static_cast<std::size_t>(mode)].voiceCount);
}

const char* modeName(int mode) {
    return kModes[static_cast<std::size_t>(mode)].name;
}

std::vector<float> signal(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        x[i] = static_cast<float>((0.5 + 0.45 * std::sin(t * 0.0011)) * std::sin(t * 0.047)) +
               noise(rng);
    }
    return x;
}

// Typical settings that keep every stage at work: a curve, depth and the quantiser.
void settings(float (&p)[kNumberOfParameters], int mode) {
    for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
        p[j] = kParameters[j].defaultValue;
    p[kParamOscillatorMode] = static_cast<float>(mode);
    p[kParamEnvelopeCurve] = 0.3f;
    p[kParamEnvelopeResolution] = 0.6f;
    p[kParamOscillatorEnvDepth] = 0.5f;
    p[kParamDryWetBalance] = 0.8f;
}

// Puts every voice where 24 hours of audio at its top frequency would leave it.
void ageOscillators(RenderPipeline& r) {
    const double steps = 24.0 * 3600.0 * kRate;
    OscillatorBank& bank = r.oscillators();
    for (std::uint32_t mode = 0; mode < kNumberOfModes; ++mode)
        for (std::uint32_t v = 0; v < kModes[mode].voiceCount; ++v) {
            const VoiceDescriptor& d = kModes[mode].voices[v];
            VoiceState& s = bank.modes[mode].voices[v];
            s.phaseInSteps = steps;
            s.lastIncrement = static_cast<double>(d.span + d.floor) * bank.incrementPerHz;
        }
}

// aged: the voices as after 24 hours; gliding: the frequency alternates between two values
// every block, so the parameter smoothers never come to rest; plain: the parameters' defaults
// (flat curve, no quantiser, no depth) instead of the working settings; key: a stereo key of
// its own feeds the follower; envelope: the shaped envelope out as well.
struct Variant {
    bool aged = false, gliding = false, plain = false, key = false, envelope = false;
};

void renderBench(benchmark::State& state, int mode, Variant v) {
    const auto [aged, gliding, plain, key, envelope] = v;
    const int block = static_cast<int>(state.range(0));
    const std::vector<float> inL = signal(kFrames, 1), inR = signal(kFrames, 2);
    const std::vector<float> keyL = signal(kFrames, 3), keyR = signal(kFrames, 4);
    std::vector<float> outL(kFrames), outR(kFrames), envelopeOut(kFrames);
    RenderPipeline r;
    r.initialize(kRate);
    float p[kNumberOfParameters];
    settings(p, mode);
    if (plain) {
        for (std::uint32_t j = 0; j < kNumberOfParameters; ++j)
            p[j] = kParameters[j].defaultValue;
        p[kParamOscillatorMode] = static_cast<float>(mode);
    }
    DenormalGuard guard;
    // Five seconds of audio first, so that steady settings have settled as in a session.
    for (int pass = 0; pass < 27; ++pass) {
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        r.render(p, in, 2, out, 2, kFrames);
    }
    int blockCount = 0;
    if (aged) ageOscillators(r);
    for (auto _ : state) {
        for (int start = 0; start < kFrames; start += block) {
            const float* in[2] = {inL.data() + start, inR.data() + start};
            float* out[2] = {outL.data() + start, outR.data() + start};
            const float* keys[2] = {keyL.data() + start, keyR.data() + start};
            if (gliding) p[kParamOscillatorFrequency] = (++blockCount & 1) ? 0.45f : 0.55f;
            const FollowerBuses buses{key ? keys : nullptr, key ? 2u : 0u,
                                      envelope ? envelopeOut.data() + start : nullptr};
            r.render(p, in, 2, out, 2, static_cast<std::uint32_t>(block), buses);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
}

void copyBench(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const std::vector<float> inL = signal(kFrames, 1), inR = signal(kFrames, 2);
    std::vector<float> outL(kFrames), outR(kFrames);
    for (auto _ : state) {
        for (int start = 0; start < kFrames; start += block) {
            std::memcpy(outL.data() + start, inL.data() + start, sizeof(float) * block);
            std::memcpy(outR.data() + start, inR.data() + start, sizeof(float) * block);
            benchmark::ClobberMemory();
        }
    }
}

// Sine passes of the mode over block-long runs of phases at a session's typical magnitude.
void sineBench(benchmark::State& state, int passes) {
    const int block = static_cast<int>(state.range(0));
    std::vector<double> phase(kFrames), out(kFrames);
    for (int i = 0; i < kFrames; ++i)
        phase[i] = 1000.0 + i * 0.18;
    for (auto _ : state) {
        for (int pass = 0; pass < passes; ++pass)
            for (int start = 0; start < kFrames; start += block)
                vvsin(out.data() + start, phase.data() + start, &block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void powfBench(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    std::vector<float> base(kFrames), exponent(kFrames, 2.5f), out(kFrames);
    for (int i = 0; i < kFrames; ++i)
        base[i] = static_cast<float>(i) / kFrames;
    for (auto _ : state) {
        for (int start = 0; start < kFrames; start += block)
            vvpowf(out.data() + start, exponent.data() + start, base.data() + start, &block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The voice steps of the mode alone: the loop-carried chain no implementation can shorten.
void voiceBench(benchmark::State& state, int mode) {
    const int block = static_cast<int>(state.range(0));
    std::vector<float> control(kFrames);
    for (int i = 0; i < kFrames; ++i)
        control[i] = 0.5f + 0.3f * std::sin(i * 0.001f);
    std::vector<double> phase(kFrames), phase2(kFrames);
    const double k = 6.283185307179586 / kRate;
    double a1 = 0, w1 = 0, a2 = 0, w2 = 0;
    const ModeDescriptor& m = kModes[static_cast<std::size_t>(mode)];
    for (auto _ : state) {
        for (int start = 0; start < kFrames; start += block) {
            const float* x = control.data() + start;
            double* out = phase.data() + start;
            double* out2 = phase2.data() + start;
            const VoiceDescriptor& first = m.voices[0];
            const VoiceDescriptor& second = m.voices[1];
            if (m.voiceCount == 1) {
                for (int i = 0; i < block; ++i)
                    out[i] = voiceStep(a1, w1, mapFrequency(x[i], first.span, first.floor), k);
            } else {
                for (int i = 0; i < block; ++i) {
                    out[i] = voiceStep(a1, w1, mapFrequency(x[i], first.span, first.floor), k);
                    out2[i] = voiceStep(a2, w2, mapFrequency(x[i], second.span, second.floor), k);
                }
            }
        }
        benchmark::DoNotOptimize(phase.data());
        benchmark::DoNotOptimize(phase2.data());
        benchmark::ClobberMemory();
    }
}

// Collects every run's time per frame and prints the summary table after the usual output.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the fastest repetition counts: on a shared machine the
        // other processes only ever add time.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double ns = run.GetAdjustedCPUTime() * nanosecondsPer(run.time_unit) / kFrames;
            const std::string name = run.run_name.str();
            if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") ||
                (run.run_type == Run::RT_Iteration &&
                 (!perFrame.count(name) || ns < perFrame[name])))
                perFrame[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per stereo frame at 44100 Hz (L = sine + powf + voices of the mode; "
                    "vector kernels: %s)\n",
                    vrellVectorKernelName());
        std::printf("%-6s %5s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "mode",
                    "block", "render", "24h", "glide", "defaults", "copy", "sine", "powf", "voices",
                    "L", "r/L", "24h/r", "glide/L", "key/r", "key+e/r");
        for (int mode = 0; mode < static_cast<int>(kNumberOfModes); ++mode) {
            for (int block : {64, 512}) {
                const std::string b = "/" + std::to_string(block);
                const double render = get(std::string("render/") + modeName(mode) + b);
                const double aged = get(std::string("render24h/") + modeName(mode) + b);
                const double sine = get("sine/" + std::to_string(sinePasses(mode)) + b);
                const double powf = get("powf" + b);
                const double voices = get(std::string("voices/") + modeName(mode) + b);
                const double glide = get(std::string("renderGlide/") + modeName(mode) + b);
                const double plain = get(std::string("renderDefaults/") + modeName(mode) + b);
                const double key = get(std::string("renderKey/") + modeName(mode) + b);
                const double keyEnvelope =
                    get(std::string("renderKeyEnvelope/") + modeName(mode) + b);
                const double floor = sine + powf + voices;
                std::printf("%-6s %5d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f "
                            "%8.2f %8.2f %8.2f %8.2f\n",
                            modeName(mode), block, render, aged, glide, plain, get("copy" + b),
                            sine, powf, voices, floor, render / floor, aged / render, glide / floor,
                            key / render, keyEnvelope / render);
            }
            const double r64 = get(std::string("render/") + modeName(mode) + "/64");
            const double r512 = get(std::string("render/") + modeName(mode) + "/512");
            std::printf("%-6s block 64 / block 512 per frame: %.2f\n", modeName(mode), r64 / r512);
        }
    }

  private:
    static double nanosecondsPer(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1.0;
        }
    }
    double get(const std::string& name) const {
        const auto it = perFrame.find(name);
        return it == perFrame.end() ? NAN : it->second;
    }
    std::map<std::string, double> perFrame;
};
} // namespace

double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

int main(int argc, char** argv) {
    for (int block : {64, 512}) {
        for (int mode = 0; mode < static_cast<int>(kNumberOfModes); ++mode) {
            const std::pair<const char*, Variant> variants[] = {
                {"render/", {}},
                {"render24h/", {.aged = true}},
                {"renderDefaults/", {.plain = true}},
                {"renderGlide/", {.gliding = true}},
                {"renderKey/", {.key = true}},
                {"renderKeyEnvelope/", {.key = true, .envelope = true}}};
            for (const auto& [name, variant] : variants)
                benchmark::RegisterBenchmark((std::string(name) + modeName(mode)).c_str(),
                                             renderBench, mode, variant)
                    ->Arg(block)
                    ->ComputeStatistics("min", fastest);
            benchmark::RegisterBenchmark((std::string("voices/") + modeName(mode)).c_str(),
                                         voiceBench, mode)
                ->Arg(block)
                ->ComputeStatistics("min", fastest);
        }
        benchmark::RegisterBenchmark("copy", copyBench)
            ->Arg(block)
            ->ComputeStatistics("min", fastest);
        for (int passes = 1; passes <= static_cast<int>(kMaxVoices); ++passes)
            benchmark::RegisterBenchmark(("sine/" + std::to_string(passes)).c_str(), sineBench,
                                         passes)
                ->Arg(block)
                ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("powf", powfBench)
            ->Arg(block)
            ->ComputeStatistics("min", fastest);
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
