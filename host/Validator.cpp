// The runner and the phases that need no audio: opening, formats, properties, editor,
// class info, parameters and channel configurations.
#include "Validator.h"

#include "CFSupport.h"
#include "Errors.h"
#include "ParameterSettings.h"
#include "Preset.h"

#include "engine/Parameters.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace vrell::validation {

// Runs one check, counts its verdict and prints one line. An exception derived from std::exception
// becomes a failure with its text, so a check body may throw and the checks after it still run.
void Validator::check(const std::string& name, const std::function<Outcome()>& body) {
    Outcome o;
    try {
        o = body();
    } catch (const std::exception& e) {
        o = failure(e.what());
    }
    const char* tag = o.verdict == Verdict::Pass   ? "PASS"
                      : o.verdict == Verdict::Warn ? "WARN"
                                                   : "FAIL";
    (o.verdict == Verdict::Pass ? passed_ : o.verdict == Verdict::Warn ? warned_ : failed_)++;
    std::printf("%s  %s%s%s\n", tag, name.c_str(), o.detail.empty() ? "" : ": ", o.detail.c_str());
    // Flushed at once, so the results so far stay visible if the next check brings the process
    // down.
    std::fflush(stdout);
}

// Draws from the generator shared by the whole run, so the samples depend on the seed and on
// everything drawn before. A new check that draws numbers changes the noise of those after it,
// even with the same seed.
Audio Validator::noise(unsigned channels, std::uint64_t frames, double rate) {
    Audio a;
    a.sampleRate = rate;
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    a.channels.assign(channels, std::vector<float>(frames));
    for (auto& ch : a.channels)
        for (auto& v : ch)
            v = d(rng_);
    return a;
}

// When input is given, inputs, rate and frames are ignored: the channel count and sample rate come
// from that audio. Otherwise noise of that shape is made first.
RenderResult Validator::renderNoise(Instance& instance, unsigned inputs, unsigned outputs,
                                    std::uint32_t block, double rate, std::uint64_t frames,
                                    const Audio* input, bool inPlace) {
    // Declared outside the if because the job only holds a pointer to it, which must stay valid
    // until the render returns.
    Audio generated;
    if (!input) {
        generated = noise(inputs, frames, rate);
        input = &generated;
    }
    RenderJob job;
    job.input = input;
    job.outputs = outputs;
    job.blockSize = block;
    job.inPlace = inPlace;
    return renderThrough(instance, job);
}

// No NaN, infinity or subnormal number anywhere in the output.
std::string badSample(const Audio& a) {
    // Reports the first bad sample, searching channel by channel, or an empty string if there is
    // none.
    for (unsigned c = 0; c < a.channelCount(); ++c)
        for (size_t i = 0; i < a.frames(); ++i) {
            float v = a.channels[c][i];
            // Zero passes, as it has a class of its own. A value such as 1e-40 does not: it lies
            // below the smallest normal float, about 1.18e-38.
            if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "channel %u frame %zu is %g", c, i,
                              static_cast<double>(v));
                return buf;
            }
        }
    return "";
}

// Compares bits, not values: 0.0 and -0.0 differ, and two NaNs with the same bits are equal. The
// sample rate is not compared. The channel counts are tested first, because std::equal reads as
// many channels from b as a has.
bool identical(const Audio& a, const Audio& b) {
    return a.channels.size() == b.channels.size() &&
           std::equal(a.channels.begin(), a.channels.end(), b.channels.begin(),
                      [](const auto& x, const auto& y) {
                          // The lengths must agree before memcmp, which reads the same number of
                          // bytes from both.
                          return x.size() == y.size() &&
                                 std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
                      });
}

// Input callback for instances that need a connected input but no particular signal. It keeps no
// position, so it can be pulled any number of times.
OSStatus silentInput(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                     UInt32 frames, AudioBufferList* data) {
    // Handed out only when the effect asks for our memory; cleared each time, as the effect
    // may process in place.
    static thread_local float zeros[2][8192];
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        // Two channels of 8192 frames is the limit even for an effect that brings its own buffers.
        if (frames > 8192 || b >= 2) return kAudio_ParamError;
        if (!data->mBuffers[b].mData) data->mBuffers[b].mData = zeros[b];
        std::memset(data->mBuffers[b].mData, 0, frames * sizeof(float));
        data->mBuffers[b].mDataByteSize = frames * sizeof(float);
    }
    return noErr;
}

namespace {
double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
} // namespace

// Creates component_, on which all later phases rely. If the cold open throws, it stays null and
// the failure is already counted.
void Validator::opening() {
    phase("Opening");
    // Open and close timed apart: the first open includes loading the bundle.
    auto timed = [&](double slowMs) {
        // slowMs is copied because it is a parameter of timed, which has returned by the time
        // check runs this body.
        return [&, slowMs] {
            auto t0 = std::chrono::steady_clock::now();
            // Only the first run creates the component, so the cold time includes it and the warm
            // time covers the instance alone.
            if (!component_) component_ = std::make_unique<Component>(bundle_);
            auto instance = std::make_unique<Instance>(*component_);
            auto t1 = std::chrono::steady_clock::now();
            // Destroyed by hand, so that closing falls between the two clock readings.
            instance.reset();
            auto t2 = std::chrono::steady_clock::now();
            char buf[96];
            std::snprintf(buf, sizeof buf, "open %.3f ms, close %.3f ms", ms(t1 - t0), ms(t2 - t1));
            // The limit applies to open and close together: 300 ms and 250 ms make 550, which is
            // slow for the warm run but not for the cold one. Slowness is only a warning.
            return ms(t2 - t0) > slowMs ? warning(std::string(buf) + " (slow)") : pass(buf);
        };
    };
    check("cold open and close", timed(2000));
    if (!component_) return;
    check("warm open and close", timed(500));
    check("component identity", [&] {
        AudioComponentDescription d = component_->description();
        std::string text = "\"" + component_->name() + "\" " + fourCC(d.componentType) + " " +
                           fourCC(d.componentSubType) + " " + fourCC(d.componentManufacturer) +
                           ", version 0x";
        char v[16];
        // The version packs major, minor and bug-fix numbers, so 0x00010203 is 1.2.3.
        std::snprintf(v, sizeof v, "%08X", component_->version());
        // Other types fail here, music effects ('aumf') included.
        if (d.componentType != kAudioUnitType_Effect)
            return failure(text + v + ": not an effect ('aufx')");
        return pass(text + v);
    });
}

// Reads what a new instance reports before anything is configured, as a host would find it.
void Validator::formats() {
    phase("Default formats");
    check("default stream formats", [&] {
        Instance in(*component_);
        std::string text;
        // text grows over both sides, so a message about the output also shows the input format
        // that passed.
        for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
            AudioStreamBasicDescription f{};
            const char* side = scope == kAudioUnitScope_Input ? "input" : "output";
            if (OSStatus s = in.get(kAudioUnitProperty_StreamFormat, scope, 0, f); s != noErr)
                return failure(std::string("reading the ") + side + " format failed with " +
                               describeStatus(s));
            // With one channel the interleaving flag makes no difference, so it is required only
            // from two channels on.
            bool ok =
                f.mFormatID == kAudioFormatLinearPCM &&
                (f.mFormatFlags & kAudioFormatFlagIsFloat) && f.mBitsPerChannel == 32 &&
                f.mChannelsPerFrame >= 1 && f.mSampleRate > 0 &&
                (f.mChannelsPerFrame == 1 || (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved));
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s%s %.0f Hz %u ch", text.empty() ? "" : ", ", side,
                          f.mSampleRate, f.mChannelsPerFrame);
            text += buf;
            if (!ok) return failure(text + " is not 32-bit float non-interleaved linear PCM");
        }
        return pass(text + ", 32-bit float non-interleaved");
    });
    check("maximum frames per slice", [&] {
        Instance in(*component_);
        // Starts at the value that fails, so a call that returns noErr without writing anything is
        // caught as well.
        UInt32 frames = 0;
        if (OSStatus s =
                in.get(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, frames);
            s != noErr)
            return failure("reading it failed with " + describeStatus(s));
        return frames == 0 ? failure("reports 0") : pass(std::to_string(frames) + " frames");
    });
}

// Each check opens its own instance, so a value set in one cannot leak into another.
void Validator::properties() {
    phase("Required and recommended properties");
    check("latency", [&] {
        Instance in(*component_);
        // An impossible latency to begin with, so that an effect which reports success but writes
        // nothing fails the range test.
        Float64 latency = -1;
        if (OSStatus s = in.get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency);
            s != noErr)
            return failure("reading it failed with " + describeStatus(s));
        if (!std::isfinite(latency) || latency < 0)
            return failure("reports " + std::to_string(latency) + " s");
        return pass(std::to_string(latency) + " s");
    });
    check("tail time", [&] {
        Instance in(*component_);
        Float64 tail = -1;
        // A missing tail time is only a warning, unlike a missing latency; a negative or
        // non-finite one still fails.
        if (OSStatus s = in.get(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, tail);
            s != noErr)
            return warning("not reported (" + describeStatus(s) + "); hosts assume no tail");
        if (!std::isfinite(tail) || tail < 0)
            return failure("reports " + std::to_string(tail) + " s");
        return pass(std::to_string(tail) + " s");
    });
    check("bypass", [&] {
        Instance in(*component_);
        // On and then off again, reading back after each, so an effect that accepts the call but
        // ignores it is caught in at least one direction.
        for (UInt32 want : {1u, 0u}) {
            if (OSStatus s =
                    in.set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, want);
                s != noErr)
                return failure("setting it to " + std::to_string(want) + " failed with " +
                               describeStatus(s));
            // Neither 0 nor 1, so an unwritten result cannot pass for the wanted one.
            UInt32 got = 99;
            if (OSStatus s =
                    in.get(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, got);
                s != noErr)
                return failure("reading it failed with " + describeStatus(s));
            if (got != want)
                return failure("set to " + std::to_string(want) + " but reads " +
                               std::to_string(got));
        }
        return pass("switches on and off");
    });
}

// An effect may do without a custom editor, which gives a warning; one that announces an editor
// must describe it completely.
void Validator::editor() {
    phase("Custom editor");
    check("custom editor property", [&] {
        Instance in(*component_);
        UInt32 size = 0;
        // Starts as true, so the effect has to clear it to pass.
        Boolean writable = true;
        if (OSStatus s = AudioUnitGetPropertyInfo(in.unit(), kAudioUnitProperty_CocoaUI,
                                                  kAudioUnitScope_Global, 0, &size, &writable);
            s != noErr)
            return warning("no custom editor (" + describeStatus(s) + ")");
        // The structure has room for one class name. A larger size is allowed, as an effect may
        // list several views, but only the first is looked at.
        if (size < sizeof(AudioUnitCocoaViewInfo))
            return failure("reports size " + std::to_string(size));
        if (writable) return failure("reports itself writable");
        AudioUnitCocoaViewInfo info{};
        // Set back to the room in info: the reported size may be larger, and passing it on would
        // allow a write past the end.
        size = sizeof info;
        if (OSStatus s = AudioUnitGetProperty(in.unit(), kAudioUnitProperty_CocoaUI,
                                              kAudioUnitScope_Global, 0, &info, &size);
            s != noErr)
            return failure("reading it failed with " + describeStatus(s));
        // The caller has to release the URL and the class name this property returns, so both go
        // straight into owners that also cover the early returns below.
        CFOwned<CFURLRef> url(info.mCocoaAUViewBundleLocation);
        CFOwned<CFStringRef> cls(info.mCocoaAUViewClass[0]);
        std::string path = urlPath(url.get()), name = toStdString(cls.get());
        struct stat st {};
        // An empty path is caught first; otherwise /Contents/Info.plist would be looked up from
        // the root of the file system.
        if (path.empty() || stat((path + "/Contents/Info.plist").c_str(), &st) != 0)
            return failure("the view bundle '" + path + "' has no Contents/Info.plist");
        if (name.empty()) return failure("names no factory class");
        return pass(name + " in " + path);
    });
}

void Validator::classInfo() {
    phase("Class info");
    check("class info save and restore", [&] {
        Instance in(*component_);
        auto saved = copyClassInfo(in);
        AudioComponentDescription d = component_->description();
        std::string missing;
        // Tests only that the keys are there, and collects all the missing ones for a single
        // message. Of the values, only the subtype is compared further down.
        for (const char* key : {kAUPresetVersionKey, kAUPresetTypeKey, kAUPresetSubtypeKey,
                                kAUPresetManufacturerKey, kAUPresetDataKey, kAUPresetNameKey}) {
            auto k = makeCFString(key);
            if (!CFDictionaryContainsKey(saved.get(), k.get()))
                missing += std::string(missing.empty() ? "" : ", ") + key;
        }
        if (!missing.empty()) return failure("the dictionary lacks " + missing);
        // The value of this property is the reference itself, so it needs a variable of its own.
        // It is borrowed, and saved keeps the dictionary alive.
        CFPropertyListRef state = saved.get();
        if (OSStatus s = in.set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
            s != noErr)
            return failure("restoring it failed with " + describeStatus(s));
        std::int64_t subtype = 0;
        auto subtypeKey = makeCFString(kAUPresetSubtypeKey);
        // Borrowed from the dictionary, so it is not released.
        auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(saved.get(), subtypeKey.get()));
        // The type is tested before the number is read. The comma then fills subtype before the
        // comparison. The cast to OSType keeps the low 32 bits, so a code that was stored as a
        // negative number still matches.
        if (!number || CFGetTypeID(number) != CFNumberGetTypeID() ||
            (CFNumberGetValue(number, kCFNumberSInt64Type, &subtype),
             static_cast<OSType>(subtype) != d.componentSubType))
            return failure("the saved subtype does not match the component's " +
                           fourCC(d.componentSubType));
        return pass("saved and restored, name \"" + presetName(saved.get()) + "\"");
    });
    // Takes the effect's own saved state and changes nothing but the subtype, so the other entries
    // give no cause for a refusal.
    check("foreign class info is refused", [&] {
        Instance in(*component_);
        auto saved = copyClassInfo(in);
        CFOwned<CFMutableDictionaryRef> foreign(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, saved.get()));
        // Flipping bits always gives a different code: 'abcd' would become 'ABCD'.
        SInt32 other = static_cast<SInt32>(component_->description().componentSubType ^ 0x20202020);
        CFOwned<CFNumberRef> number(
            CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &other));
        auto key = makeCFString(kAUPresetSubtypeKey);
        CFDictionarySetValue(foreign.get(), key.get(), number.get());
        CFPropertyListRef state = foreign.get();
        OSStatus s = in.set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
        // Any error counts as a refusal; no particular status is required.
        return s == noErr ? failure("a dictionary with another subtype was accepted")
                          : pass("refused with " + describeStatus(s));
    });
}

// The first check fills params_ and the others loop over it, so it must stay first. With an empty
// list those loops have nothing to test.
void Validator::parameters() {
    phase("Parameters");
    check("parameter info", [&] {
        Instance in(*component_);
        // Stored before the tests below, so the later checks have the full list even if one
        // parameter fails here.
        params_ = in.parameters();
        if (params_.empty()) return warning("the effect has no parameters");
        for (const auto& p : params_) {
            std::string who = "parameter " + std::to_string(p.id) + " \"" + p.name + "\"";
            if (p.name.empty())
                return failure("parameter " + std::to_string(p.id) + " has no name");
            if ((p.flags & kAudioUnitParameterFlag_IsReadable) == 0 ||
                (p.flags & kAudioUnitParameterFlag_IsWritable) == 0)
                return failure(who + " is not readable and writable");
            // Written as a negated range, so a NaN in any of the three values fails too.
            if (!(p.minValue <= p.defaultValue && p.defaultValue <= p.maxValue))
                return failure(who + " has default " + formatValue(p.defaultValue) + " outside " +
                               formatValue(p.minValue) + " to " + formatValue(p.maxValue));
            // Compared exactly, so a start value that is merely close to the default fails.
            if (in.parameter(p.id) != p.defaultValue)
                return failure(who + " starts at " + formatValue(in.parameter(p.id)) +
                               ", not its default " + formatValue(p.defaultValue));
        }
        return pass(std::to_string(params_.size()) +
                    " parameters, each readable, writable, named, at its default");
    });
    check("invalid parameter is refused", [&] {
        Instance in(*component_);
        // One above the highest id: with ids 0 to 7 it is 8, and without parameters it is 0. Gaps
        // between the ids are not tried.
        AudioUnitParameterID beyond = 0;
        for (const auto& p : params_)
            beyond = std::max(beyond, p.id + 1);
        AudioUnitParameterValue v = 0;
        OSStatus get = AudioUnitGetParameter(in.unit(), beyond, kAudioUnitScope_Global, 0, &v);
        OSStatus set = AudioUnitSetParameter(in.unit(), beyond, kAudioUnitScope_Global, 0, 0.5f, 0);
        // Reading and writing must both be refused, though the passing line shows only the status
        // of the read.
        if (get == noErr || set == noErr)
            return failure("parameter " + std::to_string(beyond) + " was accepted");
        return pass("parameter " + std::to_string(beyond) + " refused with " + describeStatus(get));
    });
    check("minimum, default and maximum read back", [&] {
        Instance in(*component_);
        for (const auto& p : params_)
            for (float v : {p.minValue, p.defaultValue, p.maxValue}) {
                in.setParameter(p.id, v);
                if (in.parameter(p.id) != v)
                    return failure("parameter " + std::to_string(p.id) + " set to " +
                                   formatValue(v) + " reads " + formatValue(in.parameter(p.id)));
            }
        return pass();
    });
    // Sets all parameters first and compares only at the end, so a parameter that disturbs another
    // is noticed too. values has the same order as params_.
    check("values kept across Reset and Initialize", [&] {
        Instance in(*component_);
        std::vector<float> values;
        for (const auto& p : params_) {
            values.push_back(randomIn(p));
            in.setParameter(p.id, values.back());
        }
        // Reset is called once before and once after Initialize, since an effect may treat the two
        // states differently.
        vrell::check(AudioUnitReset(in.unit(), kAudioUnitScope_Global, 0), "AudioUnitReset");
        vrell::check(AudioUnitInitialize(in.unit()), "AudioUnitInitialize");
        vrell::check(AudioUnitReset(in.unit(), kAudioUnitScope_Global, 0), "AudioUnitReset");
        vrell::check(AudioUnitUninitialize(in.unit()), "AudioUnitUninitialize");
        for (size_t i = 0; i < params_.size(); ++i)
            if (in.parameter(params_[i].id) != values[i])
                return failure("parameter " + std::to_string(params_[i].id) + " changed from " +
                               formatValue(values[i]) + " to " +
                               formatValue(in.parameter(params_[i].id)));
        return pass();
    });
}

// The table read in the first check is shared with the other two; without it there is nothing to
// hold them against, so the phase ends.
void Validator::channels() {
    phase("Channel configurations");
    std::vector<AUChannelInfo> table;
    check("channel table", [&] {
        Instance in(*component_);
        table = in.channelTable();
        if (table.empty()) return failure("the effect reports no channel configurations");
        return pass(describeChannelTable(table));
    });
    if (table.empty()) return;
    check("configurations in the table initialise", [&] {
        for (const auto& row : table) {
            // A negative count is a wildcard. It becomes 2 inputs, or as many outputs as inputs:
            // -1 in -1 out is tried as 2 in 2 out, and 1 in -1 out as 1 in 1 out. Equal counts
            // suit both the same-on-both-sides and the any-number wildcard.
            int ins = row.inChannels < 0 ? 2 : row.inChannels,
                outs = row.outChannels < 0 ? ins : row.outChannels;
            // A new instance for each row, so an earlier configuration cannot affect this one.
            Instance in(*component_);
            in.configure(44100, static_cast<UInt32>(ins), static_cast<UInt32>(outs), 512);
            if (OSStatus s = AudioUnitInitialize(in.unit()); s != noErr)
                return failure(std::to_string(ins) + " in " + std::to_string(outs) +
                               " out refused with " + describeStatus(s));
        }
        return pass();
    });
    check("configurations outside the table are refused", [&] {
        std::string accepted;
        int tried = 0;
        // Tries the nine pairs from 1 to 3 channels, less those the table allows. If it lists 1/1,
        // 1/2 and 2/2, six remain.
        for (int ins = 1; ins <= 3; ++ins)
            for (int outs = 1; outs <= 3; ++outs) {
                if (channelTableAccepts(table, ins, outs)) continue;
                ++tried;
                Instance in(*component_);
                // The effect may refuse at either format or only at AudioUnitInitialize; each
                // counts. The formats are set one by one here to get a status back for each.
                bool formatsSet = in.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                         floatFormat(static_cast<UInt32>(ins), 44100)) == noErr &&
                                  in.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                         floatFormat(static_cast<UInt32>(outs), 44100)) == noErr;
                if (formatsSet && AudioUnitInitialize(in.unit()) == noErr) {
                    // Collected rather than reported at once, so that the failure names all the
                    // accepted pairs.
                    accepted += (accepted.empty() ? "" : ", ") + std::to_string(ins) + " in " +
                                std::to_string(outs) + " out";
                    AudioUnitUninitialize(in.unit());
                }
            }
        if (!accepted.empty())
            return failure("initialised with " + accepted + ", which the table does not list");
        return pass(std::to_string(tried) + " other configurations refused");
    });
}

// Runs the phases in order and returns the exit code. Opening has to come first, since the others
// use component_; if that stays null, only the summary follows.
int Validator::run() {
    // Printed before any check, so the seed is known even if the run does not reach its end.
    std::printf("vrell validate: %s\nseed %u (repeat with --seed %u)\n", bundle_.c_str(), seed_,
                seed_);
    opening();
    if (component_) {
        formats();
        properties();
        editor();
        classInfo();
        parameters();
        channels();
        rendering();
        state();
        keyComponent();
    }
    std::printf("\n%d checks: %d passed, %d warnings, %d failed\n", passed_ + warned_ + failed_,
                passed_, warned_, failed_);
    std::printf("%s\n", failed_ ? "VALIDATION FAILED" : "VALIDATION PASSED");
    // Warnings do not count against the component: a run with warnings but no failures still
    // passes.
    return failed_ ? kExitComponentFailure : kExitOk;
}

} // namespace vrell::validation
