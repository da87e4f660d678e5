// The key component beside the plain one in the same bundle: its identity, its key element
// (input element 1) and the formats it takes, and its results: a key equal to the input gives
// the plain component's output bit for bit (also sliced at scheduled events), no key
// connected follows the input, a silent key leaves (1 - w) * dry, and the plain component's
// saved states restore into it.
#include "HostFixture.h"
#include "engine/Parameters.h"

#include <string>

using namespace vrelltest;

namespace {

constexpr OSType kKeySubtype = 0x5672654B;   // 'VreK', as the bundle publishes it
constexpr OSType kPlainSubtype = 0x5672656C; // 'Vrel'

struct Layout {
    UInt32 in, out;
};
constexpr Layout kLayouts[] = {{1, 1}, {1, 2}, {2, 2}};

// An initialised unit of the component, the key element at the key's channels when asked.
void Prepare(Unit& unit, const Layout& l, UInt32 keyChannels = 0) {
    ASSERT_EQ(unit.Configure(l.in, l.out), 0);
    if (keyChannels > 0) {
        ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, keyChannels, 44100.0, 1), 0);
    }
    unit.SetParameter(kParamEnvelopeResolution, 0.4f);
    unit.SetParameter(kParamOscillatorEnvDepth, 0.6f);
    unit.SetParameter(kParamOscillatorMode, 2.0f);
    unit.SetParameter(kParamDryWetBalance, 0.7f);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
}

// Blocks of uneven length, every third one split at two scheduled events.
std::vector<std::vector<float>> RenderAll(Unit& unit, const Layout& l, std::size_t frames) {
    std::vector<std::vector<float>> all(l.out);
    const UInt32 blocks[] = {512, 1, 1000, 64, 300};
    std::size_t done = 0;
    for (int k = 0; done < frames; ++k) {
        const UInt32 n = static_cast<UInt32>(std::min<std::size_t>(blocks[k % 5], frames - done));
        if (k % 3 == 2 && n >= 3) {
            AudioUnitParameterEvent events[2] = {};
            const AudioUnitParameterID ids[2] = {kParamOscillatorFrequency, kParamDryWetBalance};
            for (int e = 0; e < 2; ++e) {
                events[e].scope = kAudioUnitScope_Global;
                events[e].parameter = ids[e];
                events[e].eventType = kParameterEvent_Immediate;
                events[e].eventValues.immediate.bufferOffset = n / 3 * (e + 1);
                events[e].eventValues.immediate.value = 0.3f + 0.1f * static_cast<float>(k % 4);
            }
            EXPECT_EQ(AudioUnitScheduleParameters(unit, events, 2), 0);
        }
        const auto block = unit.RenderBlock(l.out, n);
        for (UInt32 c = 0; c < l.out; ++c) {
            all[c].insert(all[c].end(), block[c].begin(), block[c].end());
        }
        done += n;
    }
    return all;
}

} // namespace

TEST(KeyComponent, IsTheBundlesSecondComponentWithAKeyElement) {
    AudioComponent key = FindComponent(kKeySubtype);
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key, LoadComponent()) << "the plain component stays the bundle's first";
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioComponentCopyName(key, &name), 0);
    char text[64] = {};
    CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(name);
    EXPECT_STREQ(text, "Orvane: Vrell Key");

    // Element 1 of the input scope is the key: the key component has it, the plain one not.
    Unit plain, keyed(key);
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    EXPECT_EQ(AudioUnitGetProperty(plain, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1,
                                   &format, &size),
              kAudioUnitErr_InvalidElement);
    size = sizeof format;
    ASSERT_EQ(AudioUnitGetProperty(keyed, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1,
                                   &format, &size),
              0);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);

    // Its saved state carries its own subtype.
    CFPropertyListRef state = nullptr;
    size = sizeof state;
    ASSERT_EQ(AudioUnitGetProperty(keyed, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                   &state, &size),
              0);
    SInt64 subtype = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(
                         static_cast<CFDictionaryRef>(state), CFSTR("subtype"))),
                     kCFNumberSInt64Type, &subtype);
    CFRelease(state);
    EXPECT_EQ(subtype, static_cast<SInt64>(kKeySubtype));
}

// The key takes one or two channels at the output's rate; anything else is refused at
// Initialize, which can then succeed once the key's format is mended.
TEST(KeyComponent, KeyElementFormats) {
    struct Case {
        UInt32 channels;
        Float64 rate;
        OSStatus status;
    };
    const Case cases[] = {{1, 44100.0, 0},
                          {2, 44100.0, 0},
                          {3, 44100.0, kAudioUnitErr_FormatNotSupported},
                          {1, 48000.0, kAudioUnitErr_FormatNotSupported},
                          {2, 22050.0, kAudioUnitErr_FormatNotSupported}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        Unit unit(FindComponent(kKeySubtype));
        ASSERT_EQ(unit.Configure(2, 2), 0);
        ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, c.channels, c.rate, 1), 0);
        EXPECT_EQ(AudioUnitInitialize(unit), c.status);
        if (c.status != 0) {
            ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, 1, 44100.0, 1), 0);
            EXPECT_EQ(AudioUnitInitialize(unit), 0);
        }
    }
}

// A key equal to the input, fed to element 1 through its own render callback, and no key at
// all, both give the plain component's output bit for bit, in every layout.
TEST(KeyComponent, KeyEqualToTheInputGivesThePlainComponentsOutput) {
    constexpr std::size_t kFrames = 6000;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(std::to_string(l.in) + " in, " + std::to_string(l.out) + " out");
        InputSignal a = Tone(l.in, kFrames), b = Tone(l.in, kFrames), key = Tone(l.in, kFrames),
                    c = Tone(l.in, kFrames);
        Unit plain, keyed(FindComponent(kKeySubtype)), unkeyed(FindComponent(kKeySubtype));
        Prepare(plain, l);
        Prepare(keyed, l, l.in);
        Prepare(unkeyed, l, l.in);
        ASSERT_EQ(plain.Connect(a), 0);
        ASSERT_EQ(keyed.Connect(b), 0);
        ASSERT_EQ(keyed.Connect(key, 1), 0);
        ASSERT_EQ(unkeyed.Connect(c), 0);
        const auto expected = RenderAll(plain, l, kFrames);
        const auto withKey = RenderAll(keyed, l, kFrames);
        const auto withoutKey = RenderAll(unkeyed, l, kFrames);
        for (UInt32 ch = 0; ch < l.out; ++ch) {
            EXPECT_TRUE(BitEqual(withKey[ch], expected[ch])) << "channel " << ch;
            EXPECT_TRUE(BitEqual(withoutKey[ch], expected[ch])) << "channel " << ch;
        }
        EXPECT_EQ(keyed.Monitor(), plain.Monitor());
    }
}

// A silent key, mono or stereo: the follower hears nothing, so each frame is (1 - w) * dry.
TEST(KeyComponent, SilentKeyLeavesTheDryPart) {
    constexpr UInt32 kFrames = 1000;
    for (UInt32 keyChannels : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(keyChannels) + " key channels");
        const Layout l{2, 2};
        InputSignal in = Tone(2, 4 * kFrames), silence = Tone(keyChannels, 4 * kFrames, 0.0f);
        Unit unit(FindComponent(kKeySubtype));
        Prepare(unit, l, keyChannels);
        ASSERT_EQ(unit.Connect(in), 0);
        ASSERT_EQ(unit.Connect(silence, 1), 0);
        const double dryWeight = 1.0 - static_cast<double>(0.7f);
        for (std::size_t start = 0; start < 4 * kFrames; start += kFrames) {
            const auto out = unit.RenderBlock(2, kFrames);
            for (UInt32 c = 0; c < 2; ++c) {
                for (UInt32 i = 0; i < kFrames; ++i) {
                    ASSERT_EQ(out[c][i], static_cast<float>(dryWeight * in.channels[c][start + i]))
                        << "channel " << c << " frame " << start + i;
                }
            }
        }
        EXPECT_EQ(unit.Monitor(), 0.0f);
    }
}

// A failing key callback fails the render with its status, as a failing input does.
TEST(KeyComponent, KeyCallbackFailureFailsTheRender) {
    InputSignal in = Tone(2, 512), key = Tone(2, 512);
    key.status = -1234;
    Unit unit(FindComponent(kKeySubtype));
    Prepare(unit, {2, 2}, 2);
    ASSERT_EQ(unit.Connect(in), 0);
    ASSERT_EQ(unit.Connect(key, 1), 0);
    Output out(2, 512);
    EXPECT_EQ(unit.Render(out.List(), 512), -1234);
}

// The parameters are the plain component's: its saved states and presets restore here.
TEST(KeyComponent, RestoresThePlainComponentsSavedState) {
    Unit plain, keyed(FindComponent(kKeySubtype));
    plain.SetParameter(kParamOscillatorFrequency, 0.77f);
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    ASSERT_EQ(AudioUnitGetProperty(plain, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                   &state, &size),
              0);
    SInt64 subtype = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(
                         static_cast<CFDictionaryRef>(state), CFSTR("subtype"))),
                     kCFNumberSInt64Type, &subtype);
    EXPECT_EQ(subtype, static_cast<SInt64>(kPlainSubtype));
    EXPECT_EQ(AudioUnitSetProperty(keyed, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                   &state, sizeof state),
              0);
    CFRelease(state);
    EXPECT_EQ(keyed.Parameter(kParamOscillatorFrequency), 0.77f);
}
