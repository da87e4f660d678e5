// The render phases of the validator, and the saved-state phase that renders to compare.
#include "host/commands/Validator.h"

#include "host/AllocationCounter.h"
#include "host/Errors.h"
#include "host/client/ParameterSettings.h"
#include "host/client/Preset.h"

#include "engine/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vrell::validation {
namespace {
// The second instance's input in the independence check: the same block of noise each call,
// copied fresh every time since the effect may process in place.
OSStatus noiseInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                    UInt32 frames, AudioBufferList* data) {
    // refCon has to point at a std::vector<float> that stays alive for as long as the unit can
    // call back.
    const auto& noise = *static_cast<const std::vector<float>*>(refCon);
    // The effect reads these samples after the callback has returned, so they cannot live on the
    // stack. One row serves each of at most two buffers.
    static thread_local float staging[2][8192];
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        // A request longer than the noise or a row is refused, as is a third buffer (b = 2), even
        // one that brings its own memory.
        if (frames > noise.size() || frames > 8192 || b >= 2) return kAudio_ParamError;
        // A null mData means that the caller leaves the choice of memory to the callback;
        // otherwise the samples go where it points. Both channels receive the same noise.
        if (!data->mBuffers[b].mData) data->mBuffers[b].mData = staging[b];
        std::memcpy(data->mBuffers[b].mData, noise.data(), frames * sizeof(float));
        data->mBuffers[b].mDataByteSize = frames * sizeof(float);
    }
    return noErr;
}
} // namespace

// Each check builds its own Instance, so parameter values, formats and the after-effects of a
// refused render do not reach the next check. The lambdas return at the first problem they find,
// which makes the message describe the earliest failing step.
void Validator::rendering() {
    phase("Render");
    for (const auto& c : kRenderCases) {
        char name[64];
        std::snprintf(name, sizeof name, "render %u frames at %.0f Hz", c.frames, c.rate);
        check(name, [&] {
            Instance in(*component_);
            // The last argument is the total length: for c.frames = 512 it is 4096 frames,
            // rendered as 8 calls of 512.
            RenderResult r = renderNoise(in, 2, 2, c.frames, c.rate, c.frames * 8);
            if (auto bad = badSample(r.audio); !bad.empty()) return failure(bad);
            return pass("8 calls, 2 in 2 out");
        });
    }
    check("mono render", [&] {
        Instance in(*component_);
        RenderResult r = renderNoise(in, 1, 1, 512, 44100, 512 * 8);
        if (auto bad = badSample(r.audio); !bad.empty()) return failure(bad);
        return pass("1 in 1 out, 8 calls of 512 frames");
    });
    check("changing maximum frames between renders", [&] {
        Instance in(*component_);
        // One instance goes through all three sizes, up and then down, so that anything sized for
        // an earlier maximum has to be adapted. Each size renders three calls: 768, 12288 and 384
        // frames.
        for (UInt32 max : {256u, 4096u, 128u}) {
            UInt32 value = max;
            // The vrell:: prefix is needed: inside these methods plain check means the validator's
            // own, which takes a name and a lambda rather than a status.
            vrell::check(
                in.set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, value),
                "setting the maximum frames per slice to " + std::to_string(max));
            RenderResult r = renderNoise(in, 2, 2, max, 44100, max * 3);
            if (auto bad = badSample(r.audio); !bad.empty())
                return failure("at " + std::to_string(max) + ": " + bad);
        }
        return pass("256, 4096, then 128 frames");
    });
    // The unit is driven by hand here because the block must be one frame longer than the maximum
    // set below.
    check("render over the maximum frames fails", [&] {
        Instance in(*component_);
        in.configure(44100, 2, 2, 0);
        UInt32 max = 512;
        vrell::check(
            in.set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, max),
            "setting the maximum frames per slice");
        AURenderCallbackStruct callback{silentInput, nullptr};
        vrell::check(
            in.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
            "setting the input render callback");
        vrell::check(AudioUnitInitialize(in.unit()), "AudioUnitInitialize");
        // The buffers really hold 513 samples, so an effect that renders the oversized block after
        // all still writes inside them and the check can report it.
        std::vector<float> left(513), right(513);
        BufferList out(2);
        // One channel per buffer, 513 * 4 = 2052 bytes each.
        out.list()->mBuffers[0] = AudioBuffer{1, 513 * sizeof(float), left.data()};
        out.list()->mBuffers[1] = AudioBuffer{1, 513 * sizeof(float), right.data()};
        AudioTimeStamp stamp{};
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        OSStatus s = AudioUnitRender(in.unit(), &flags, &stamp, 0, 513, out.list());
        AudioUnitUninitialize(in.unit());
        // Three outcomes: rendering the block is a failure, refusing it with another status only a
        // warning, and kAudioUnitErr_TooManyFramesToProcess passes. The unit is uninitialised
        // before any of these returns.
        if (s == noErr) return failure("513 frames rendered with a maximum of 512");
        if (s != kAudioUnitErr_TooManyFramesToProcess)
            return warning("refused with " + describeStatus(s) +
                           " instead of kAudioUnitErr_TooManyFramesToProcess");
        return pass("513 frames with a maximum of 512 refused with " + describeStatus(s));
    });
    check("parameters set during render", [&] {
        Instance in(*component_);
        Audio input = noise(2, 512 * 8, 44100);
        std::vector<float> last(params_.size());
        RenderJob job;
        job.input = &input;
        // Each block overwrites last, so after the render it holds the values set before the final
        // block, which are the ones the effect should still report.
        job.beforeBlock = [&](std::uint64_t) {
            for (size_t i = 0; i < params_.size(); ++i) {
                last[i] = randomIn(params_[i]);
                in.setParameter(params_[i].id, last[i]);
            }
        };
        RenderResult r = renderThrough(in, job);
        if (auto bad = badSample(r.audio); !bad.empty()) return failure(bad);
        // The comparison is exact: a value set has to read back as the same float, without
        // rounding or smoothing showing through.
        for (size_t i = 0; i < params_.size(); ++i)
            if (in.parameter(params_[i].id) != last[i])
                return failure("parameter " + std::to_string(params_[i].id) + " reads " +
                               formatValue(in.parameter(params_[i].id)) + " after being set to " +
                               formatValue(last[i]));
        return pass("every parameter changed with AudioUnitSetParameter before each of 8 calls");
    });
    check("parameters scheduled during render", [&] {
        Instance in(*component_);
        const std::uint32_t block = 512;
        Audio input = noise(2, block * 8, 44100);
        RenderJob job;
        job.input = &input;
        job.blockSize = block;
        std::vector<float> last(params_.size());
        // The bounds are inclusive, hence block - 1. With b = 3 an event lands on a frame from
        // 1536 to 2047, never in the next block.
        std::uniform_int_distribution<std::uint64_t> offset(0, block - 1);
        for (std::uint64_t b = 0; b < 8; ++b)
            for (size_t i = 0; i < params_.size(); ++i) {
                last[i] = randomIn(params_[i]);
                // Each parameter gets one event per block, so ten parameters would give 80 events.
                job.automation.push_back({b * block + offset(rng_), params_[i].id, last[i]});
            }
        // The events were added parameter by parameter, so within a block their frames are in no
        // order. Sorting puts them in time order, and the stable sort keeps events on the same
        // frame in the order they were added.
        std::stable_sort(job.automation.begin(), job.automation.end(),
                         [](const auto& a, const auto& b) { return a.frame < b.frame; });
        for (size_t i = 0; i < params_.size(); ++i)
            for (const auto& e : job.automation)
                if (e.id == params_[i].id) last[i] = e.value; // the latest event of each parameter
        RenderResult r = renderThrough(in, job);
        if (auto bad = badSample(r.audio); !bad.empty()) return failure(bad);
        for (size_t i = 0; i < params_.size(); ++i)
            if (in.parameter(params_[i].id) != last[i])
                return failure("parameter " + std::to_string(params_[i].id) + " reads " +
                               formatValue(in.parameter(params_[i].id)) +
                               " after its last event set " + formatValue(last[i]));
        return pass(std::to_string(job.automation.size()) + " events inside 8 calls of 512 frames");
    });
    check("noise gives no NaN, infinity or subnormal", [&] {
        int renders = 0;
        // Each case runs twice, with mono and with stereo input into two output channels, and
        // draws new parameter values for each of these renders.
        for (const auto& c : kRenderCases)
            for (unsigned ins : {1u, 2u}) {
                Instance in(*component_);
                for (const auto& p : params_)
                    in.setParameter(p.id, randomIn(p));
                RenderResult r = renderNoise(in, ins, 2, c.frames, c.rate, c.frames * 6);
                ++renders;
                if (auto bad = badSample(r.audio); !bad.empty())
                    return failure(std::to_string(c.frames) + " frames at " +
                                   std::to_string(static_cast<int>(c.rate)) + " Hz: " + bad);
            }
        return pass(std::to_string(renders) + " renders with random parameter values");
    });
    check("silence in, dry/wet 1 gives silence out", [&] {
        // Without the parameter the check has nothing to measure, so it ends in a warning before
        // an instance is opened.
        bool hasMix = std::any_of(params_.begin(), params_.end(),
                                  [](const auto& p) { return p.id == kParamDryWetBalance; });
        if (!hasMix)
            return warning("the effect has no parameter " + std::to_string(kParamDryWetBalance));
        Instance in(*component_);
        for (const auto& p : params_)
            in.setParameter(p.id, randomIn(p));
        // This has to follow the loop above, which gives the balance a random value like the other
        // parameters.
        in.setParameter(kParamDryWetBalance, 1.0f);
        Audio silence;
        silence.sampleRate = 44100;
        silence.channels.assign(2, std::vector<float>(44100));
        // The length argument is 0 because the supplied second of silence sets the length.
        RenderResult r = renderNoise(in, 2, 2, 512, 44100, 0, &silence);
        float peak = 0;
        for (const auto& ch : r.audio.channels)
            for (float v : ch)
                peak = std::max(peak, std::fabs(v));
        // The limit is 1e-6, about -120 dB relative to full scale, rather than exact zero, so a
        // tiny residue still passes.
        if (!(peak <= 1e-6f)) return failure("peak " + formatValue(peak) + " out of silence");
        return pass("peak " + formatValue(peak) + " over one second");
    });
    check("in place equals separate buffers", [&] {
        Audio input = noise(2, 512 * 8, 44100);
        // The values are drawn once, outside the loop, so that both renders use the same ones and
        // only the buffer arrangement differs.
        std::vector<float> values;
        for (const auto& p : params_)
            values.push_back(randomIn(p));
        RenderResult results[2];
        for (int separate = 0; separate < 2; ++separate) {
            Instance in(*component_);
            for (size_t i = 0; i < params_.size(); ++i)
                in.setParameter(params_[i].id, values[i]);
            // The last argument asks for in-place rendering: it is true on the first pass
            // (separate = 0) and false on the second.
            results[separate] = renderNoise(in, 2, 2, 512, 44100, 0, &input, separate == 0);
        }
        return identical(results[0].audio, results[1].audio) ? pass("bit for bit")
                                                             : failure("the outputs differ");
    });
    check("render allocates nothing", [&] {
        Instance in(*component_);
        for (const auto& p : params_)
            in.setParameter(p.id, randomIn(p));
        Audio input = noise(2, 512 * 16, 44100);
        // The counter shares its name with the namespace. In front of :: only namespaces, classes
        // and enumerations are looked up, so allocations::end() still finds the function.
        std::size_t allocations = 0;
        int calls = 0;
        RenderJob job;
        job.input = &input;
        // One scheduled event makes the counted calls cover parameter automation as well as plain
        // rendering. With no parameters the entry is only a placeholder and is cleared below.
        job.automation.push_back({700, params_.empty() ? 0 : params_[0].id,
                                  params_.empty() ? 0 : params_[0].defaultValue});
        if (params_.empty()) job.automation.clear();
        // Counting starts on entry to a render call and stops on leaving it, so what the host
        // allocates between calls is not held against the effect.
        job.aroundRender = [&](bool entering) {
            if (entering) {
                allocations::begin();
            } else {
                allocations += allocations::end();
                ++calls;
            }
        };
        renderThrough(in, job);
        std::string counted = std::string(" (counting ") + allocations::coverage() + ")";
        if (allocations)
            return failure(std::to_string(allocations) + " heap allocations in " +
                           std::to_string(calls) + " render calls" + counted);
        return pass("0 heap allocations in " + std::to_string(calls) + " render calls" + counted);
    });
    check("two instances are independent", [&] {
        Audio a = noise(2, 512 * 8, 44100);
        std::vector<float> va, vb;
        for (const auto& p : params_)
            va.push_back(randomIn(p)), vb.push_back(randomIn(p));
        Instance alone(*component_);
        for (size_t i = 0; i < params_.size(); ++i)
            alone.setParameter(params_[i].id, va[i]);
        // The reference is rendered before the other two instances exist, so nothing they do can
        // colour it.
        RenderResult reference = renderNoise(alone, 2, 2, 512, 44100, 0, &a);
        // The same render again, with a second instance rendering other audio between its blocks.
        Instance first(*component_), second(*component_);
        for (size_t i = 0; i < params_.size(); ++i)
            first.setParameter(params_[i].id, va[i]);
        for (size_t i = 0; i < params_.size(); ++i)
            second.setParameter(params_[i].id, vb[i]);
        // The second instance differs in sample rate, parameter values and input, so that state
        // shared between instances has a good chance of changing the output of the first.
        second.configure(48000, 2, 2, 512);
        std::vector<float> otherNoise = noise(1, 512, 48000).channels[0];
        // The callback keeps only a pointer to otherNoise, which therefore has to live until the
        // last render of the second instance.
        AURenderCallbackStruct callback{noiseInput, &otherNoise};
        vrell::check(
            second.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
            "setting a callback");
        vrell::check(AudioUnitInitialize(second.unit()),
                     "AudioUnitInitialize of the second instance");
        std::vector<float> l(512), r(512);
        BufferList out(2);
        RenderJob job;
        job.input = &a;
        job.beforeBlock = [&](std::uint64_t start) {
            // The buffer list is filled in afresh for each call, because a render may change its
            // data pointers and byte sizes.
            out.list()->mBuffers[0] = AudioBuffer{1, 512 * sizeof(float), l.data()};
            out.list()->mBuffers[1] = AudioBuffer{1, 512 * sizeof(float), r.data()};
            AudioTimeStamp stamp{};
            // The second instance gets the start frame of the first one's block as its sample
            // time, so its own time also advances from call to call.
            stamp.mSampleTime = static_cast<Float64>(start);
            stamp.mFlags = kAudioTimeStampSampleTimeValid;
            AudioUnitRenderActionFlags flags = 0;
            vrell::check(AudioUnitRender(second.unit(), &flags, &stamp, 0, 512, out.list()),
                         "AudioUnitRender of the second instance");
        };
        RenderResult interleaved = renderThrough(first, job);
        AudioUnitUninitialize(second.unit());
        return identical(reference.audio, interleaved.audio)
                   ? pass("bit for bit beside a second instance")
                   : failure("the output changed while a second instance rendered");
    });
}

void Validator::state() {
    phase("Saved state");
    check("state survives save, randomisation and restore", [&] {
        Audio input = noise(2, 512 * 8, 44100);
        Instance in(*component_);
        std::vector<float> saved;
        for (const auto& p : params_) {
            saved.push_back(randomIn(p));
            in.setParameter(p.id, saved.back());
        }
        // The state is copied while the saved values are in force. The new random values set next
        // make sure that a restore that does nothing is noticed.
        auto state = copyClassInfo(in);
        for (const auto& p : params_)
            in.setParameter(p.id, randomIn(p));
        // The property's value is the reference itself, so set receives the address of this
        // variable. The owner, state, keeps the list alive during the call.
        CFPropertyListRef plist = state.get();
        vrell::check(in.set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, plist),
                     "restoring the class info");
        for (size_t i = 0; i < params_.size(); ++i)
            if (in.parameter(params_[i].id) != saved[i])
                return failure("parameter " + std::to_string(params_[i].id) + " restored as " +
                               formatValue(in.parameter(params_[i].id)) + ", saved as " +
                               formatValue(saved[i]));
        RenderResult restored = renderNoise(in, 2, 2, 512, 44100, 0, &input);
        // The reference is a new instance given the saved values directly. Equal output shows that
        // the restore brought back what the sound depends on, beyond the values that read back
        // correctly.
        Instance direct(*component_);
        for (size_t i = 0; i < params_.size(); ++i)
            direct.setParameter(params_[i].id, saved[i]);
        RenderResult reference = renderNoise(direct, 2, 2, 512, 44100, 0, &input);
        return identical(restored.audio, reference.audio)
                   ? pass("values and output restored")
                   : failure("the restored instance renders differently");
    });
}

} // namespace vrell::validation
