// The key component's envelope output: each render call writes the shaped envelope of every one
// of its frames into the host's buffer, also across the slices of scheduled events, and it is
// what one-frame render calls read from the monitor frame by frame. Bypassed it is silent; a
// call longer than the buffer leaves it alone; the plain component has no such property.
#include "HostFixture.h"
#include "engine/Interfaces.h"
#include "engine/Parameters.h"

#include <string>

using namespace vrelltest;

namespace {

constexpr OSType kKeySubtype = 0x5672654B; // 'VreK'
constexpr UInt32 kCapacity = 1024;

struct Keyed {
    InputSignal input = Tone(2, 8000), key = Tone(1, 8000, 0.5f);
    Unit unit{FindComponent(kKeySubtype)};
    std::vector<float> envelope = std::vector<float>(kCapacity, -7.0f);

    Keyed() {
        EXPECT_EQ(unit.Configure(2, 2), 0);
        EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Input, 1, 44100.0, 1), 0);
        // The key swells and fades, so the envelope moves in every block.
        for (std::size_t i = 0; i < key.channels[0].size(); ++i)
            key.channels[0][i] *=
                static_cast<float>(0.5 + 0.5 * std::sin(static_cast<double>(i) / 700.0));
        unit.SetParameter(kParamEnvelopeResolution, 0.6f);
        unit.SetParameter(kParamEnvelopeCurve, -0.3f);
        EXPECT_EQ(unit.Connect(input), 0);
        EXPECT_EQ(unit.Connect(key, 1), 0);
        const vrell::EnvelopeOutput out{envelope.data(), kCapacity};
        EXPECT_EQ(AudioUnitSetProperty(unit, vrell::kEnvelopeOutputProperty, kAudioUnitScope_Global,
                                       0, &out, sizeof out),
                  0);
        EXPECT_EQ(AudioUnitInitialize(unit), 0);
    }

    // A parameter change at `offset` frames into the next render call.
    void schedule(AudioUnitParameterID id, float value, UInt32 offset) {
        AudioUnitParameterEvent e{};
        e.scope = kAudioUnitScope_Global;
        e.parameter = id;
        e.eventType = kParameterEvent_Immediate;
        e.eventValues.immediate.bufferOffset = offset;
        e.eventValues.immediate.value = value;
        EXPECT_EQ(AudioUnitScheduleParameters(unit, &e, 1), 0);
    }
};

struct Change {
    std::size_t frame;
    AudioUnitParameterID id;
    float value;
};
const Change kChanges[] = {{700, kParamEnvelopeTime, 0.8f},
                           {1500, kParamEnvelopeSensitivity, 0.9f},
                           {1501, kParamEnvelopeCurve, 0.5f},
                           {2900, kParamEnvelopeResolution, 1.0f}};

} // namespace

// Uneven blocks split at scheduled events against one frame per call, the monitor read after
// each: the same values, bit for bit, frame for frame.
TEST(EnvelopeOutput, HoldsEveryFrameOfEachCallAsOneFrameCallsMonitorIt) {
    constexpr std::size_t kFrames = 4000;
    Keyed blocks, frames;
    std::vector<float> expected, got;
    for (std::size_t i = 0; i < kFrames; ++i) {
        for (const Change& c : kChanges)
            if (c.frame == i) frames.schedule(c.id, c.value, 0);
        frames.unit.RenderBlock(2, 1);
        expected.push_back(frames.unit.Monitor());
        EXPECT_EQ(frames.envelope[0], expected.back()) << "frame " << i;
    }
    const UInt32 sizes[] = {512, 1, 1000, 64, 300, 1024};
    for (std::size_t done = 0, k = 0; done < kFrames; ++k) {
        const auto n = static_cast<UInt32>(std::min<std::size_t>(sizes[k % 6], kFrames - done));
        for (const Change& c : kChanges)
            if (c.frame >= done && c.frame < done + n)
                blocks.schedule(c.id, c.value, static_cast<UInt32>(c.frame - done));
        blocks.unit.RenderBlock(2, n);
        got.insert(got.end(), blocks.envelope.begin(), blocks.envelope.begin() + n);
        done += n;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(got[i], expected[i]) << "frame " << i;
    EXPECT_NE(*std::min_element(got.begin(), got.end()), *std::max_element(got.begin(), got.end()));
}

TEST(EnvelopeOutput, IsSilentWhileBypassedAndUntouchedByACallTooLongForIt) {
    Keyed k;
    for (int i = 0; i < 4; ++i)
        k.unit.RenderBlock(2, kCapacity);
    ASSERT_GT(*std::max_element(k.envelope.begin(), k.envelope.end()), 0.0f)
        << "the key drives the envelope";
    ASSERT_EQ(k.unit.SetUInt32(kAudioUnitProperty_BypassEffect, 1), 0);
    std::fill(k.envelope.begin(), k.envelope.end(), -7.0f);
    k.unit.RenderBlock(2, 300);
    for (UInt32 i = 0; i < 300; ++i)
        ASSERT_EQ(k.envelope[i], 0.0f) << "frame " << i;
    EXPECT_EQ(k.envelope[300], -7.0f) << "past the call's frames";
    ASSERT_EQ(k.unit.SetUInt32(kAudioUnitProperty_BypassEffect, 0), 0);

    std::fill(k.envelope.begin(), k.envelope.end(), -7.0f);
    AudioUnitUninitialize(k.unit);
    ASSERT_EQ(k.unit.SetUInt32(kAudioUnitProperty_MaximumFramesPerSlice, 2048), 0);
    ASSERT_EQ(AudioUnitInitialize(k.unit), 0);
    k.unit.RenderBlock(2, kCapacity + 1);
    for (float v : k.envelope)
        ASSERT_EQ(v, -7.0f);
}

// Only the key component has the property: the plain one answers as it always has.
TEST(EnvelopeOutput, ThePlainComponentHasNone) {
    Unit plain;
    UInt32 size = 0;
    Boolean writable = false;
    EXPECT_EQ(AudioUnitGetPropertyInfo(plain, vrell::kEnvelopeOutputProperty,
                                       kAudioUnitScope_Global, 0, &size, &writable),
              kAudioUnitErr_InvalidProperty);
    Unit keyed(FindComponent(kKeySubtype));
    EXPECT_EQ(AudioUnitGetPropertyInfo(keyed, vrell::kEnvelopeOutputProperty,
                                       kAudioUnitScope_Global, 0, &size, &writable),
              0);
    EXPECT_EQ(size, sizeof(vrell::EnvelopeOutput));
    EXPECT_TRUE(writable);
    const UInt32 wrongSize = 0;
    EXPECT_EQ(AudioUnitSetProperty(keyed, vrell::kEnvelopeOutputProperty, kAudioUnitScope_Global, 0,
                                   &wrongSize, sizeof wrongSize),
              kAudioUnitErr_InvalidPropertyValue);
}
