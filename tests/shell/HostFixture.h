// A small host for the component tests: opens OrvaneVrell from the bundle the build laid out,
// feeds it a signal through the input render callback and collects what it renders.
#pragma once

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include "support/StreamFormat.h"

#include <cmath>
#include <cstring>
#include <vector>

#ifndef VRELL_COMPONENT_BUNDLE
#error "VRELL_COMPONENT_BUNDLE must name the bundle directory"
#endif

namespace vrelltest {

inline AudioComponent LoadComponent() {
    static AudioComponent component = [] {
        AudioComponent c = nullptr;
        const OSStatus status = AudioComponentLoadBundle(VRELL_COMPONENT_BUNDLE, &c);
        EXPECT_EQ(status, 0) << "loading " << VRELL_COMPONENT_BUNDLE;
        return c;
    }();
    return component;
}

// The signal an instance pulls: one array per input channel, read on from where the last
// render stopped.
struct InputSignal {
    std::vector<std::vector<float>> channels;
    std::size_t position = 0;
    OSStatus status = 0; // what the callback answers

    static OSStatus Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                           UInt32 frames, AudioBufferList* io) {
        auto* self = static_cast<InputSignal*>(refCon);
        if (self->status != 0) {
            return self->status;
        }
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            const std::vector<float>& source = self->channels[b % self->channels.size()];
            auto* dest = static_cast<float*>(io->mBuffers[b].mData);
            for (UInt32 i = 0; i < frames; ++i) {
                const std::size_t at = self->position + i;
                dest[i] = at < source.size() ? source[at] : 0.0f;
            }
        }
        self->position += frames;
        return 0;
    }
};

// A tone loud enough to drive the envelope: sine at 440 Hz, amplitude 0.8; the second
// channel, when asked for, is a different tone so the channels can be told apart.
inline InputSignal Tone(UInt32 channels, std::size_t frames, float amplitude = 0.8f) {
    InputSignal s;
    for (UInt32 c = 0; c < channels; ++c) {
        std::vector<float> v(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            v[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * (440.0 + 110.0 * c) *
                                                           static_cast<double>(i) / 44100.0));
        }
        s.channels.push_back(std::move(v));
    }
    return s;
}

// Output buffers for one render call, non-interleaved.
class Output {
  public:
    Output(UInt32 channels, UInt32 frames, bool hostSupplied = true)
        : mSamples(channels, std::vector<float>(frames, -7.0f)),
          mStorage(offsetof(AudioBufferList, mBuffers) +
                   sizeof(AudioBuffer) * (channels ? channels : 1)) {
        List().mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c) {
            List().mBuffers[c].mNumberChannels = 1;
            List().mBuffers[c].mDataByteSize = frames * 4;
            List().mBuffers[c].mData = hostSupplied ? mSamples[c].data() : nullptr;
        }
    }
    AudioBufferList& List() { return *reinterpret_cast<AudioBufferList*>(mStorage.data()); }
    // What the unit left in channel c (its own memory when the host supplied none).
    std::vector<float> Channel(UInt32 c, UInt32 frames) {
        const auto* p = static_cast<const float*>(List().mBuffers[c].mData);
        return std::vector<float>(p, p + frames);
    }

  private:
    std::vector<std::vector<float>> mSamples;
    std::vector<unsigned char> mStorage;
};

// The bundle's component of this subtype (the key component's, for one).
inline AudioComponent FindComponent(OSType subtype) {
    LoadComponent();
    AudioComponentDescription d{0x61756678, subtype, 0x4F72766E, 0, 0}; // 'aufx', 'Orvn'
    return AudioComponentFindNext(nullptr, &d);
}

class Unit {
  public:
    explicit Unit(AudioComponent component = LoadComponent()) {
        const OSStatus status = AudioComponentInstanceNew(component, &mUnit);
        EXPECT_EQ(status, 0);
    }
    ~Unit() {
        if (mUnit != nullptr) {
            EXPECT_EQ(AudioComponentInstanceDispose(mUnit), 0);
        }
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    AudioUnit get() const { return mUnit; }
    operator AudioUnit() const { return mUnit; }

    OSStatus SetFormat(AudioUnitScope scope, UInt32 channels, Float64 rate = 44100.0,
                       AudioUnitElement element = 0) {
        const AudioStreamBasicDescription f = floatFormat(channels, rate);
        return AudioUnitSetProperty(mUnit, kAudioUnitProperty_StreamFormat, scope, element, &f,
                                    sizeof(f));
    }

    OSStatus Configure(UInt32 in, UInt32 out) {
        const OSStatus a = SetFormat(kAudioUnitScope_Input, in);
        const OSStatus b = SetFormat(kAudioUnitScope_Output, out);
        return a != 0 ? a : b;
    }

    OSStatus Connect(InputSignal& signal, AudioUnitElement element = 0) {
        AURenderCallbackStruct cb{&InputSignal::Render, &signal};
        return AudioUnitSetProperty(mUnit, kAudioUnitProperty_SetRenderCallback,
                                    kAudioUnitScope_Input, element, &cb, sizeof(cb));
    }

    OSStatus Render(AudioBufferList& io, UInt32 frames) {
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp ts{};
        ts.mSampleTime = mSampleTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        mSampleTime += frames;
        return AudioUnitRender(mUnit, &flags, &ts, 0, frames, &io);
    }

    // Renders frames into fresh buffers, expecting success; returns the channels.
    std::vector<std::vector<float>> RenderBlock(UInt32 channels, UInt32 frames) {
        Output out(channels, frames);
        EXPECT_EQ(Render(out.List(), frames), 0);
        std::vector<std::vector<float>> result;
        for (UInt32 c = 0; c < channels; ++c) {
            result.push_back(out.Channel(c, frames));
        }
        return result;
    }

    float Parameter(AudioUnitParameterID id) {
        float v = -99.0f;
        EXPECT_EQ(AudioUnitGetParameter(mUnit, id, kAudioUnitScope_Global, 0, &v), 0);
        return v;
    }
    void SetParameter(AudioUnitParameterID id, float v) {
        EXPECT_EQ(AudioUnitSetParameter(mUnit, id, kAudioUnitScope_Global, 0, v, 0), 0);
    }
    float Monitor() {
        float v = -99.0f;
        UInt32 size = sizeof(v);
        EXPECT_EQ(AudioUnitGetProperty(mUnit, 65000, kAudioUnitScope_Global, 0, &v, &size), 0);
        EXPECT_EQ(size, 4u);
        return v;
    }
    OSStatus SetUInt32(AudioUnitPropertyID id, UInt32 value) {
        return AudioUnitSetProperty(mUnit, id, kAudioUnitScope_Global, 0, &value, sizeof(value));
    }

  private:
    AudioUnit mUnit = nullptr;
    Float64 mSampleTime = 0;
};

inline bool BitEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace vrelltest
