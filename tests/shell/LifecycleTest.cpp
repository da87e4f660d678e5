// Instance lifecycle and render framing of the component, as a host drives it.
#include "HostFixture.h"
#include "engine/Parameters.h"

#include <functional>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include <string>

using namespace vrelltest;

namespace {

// Drives the component through the system's AudioUnit calls as a host would and checks status
// codes, state changes and rendered samples. A table covers calls made on fresh instances. The
// tests after it follow one or two instances through format setting, Initialize, callback
// connection and rendering, in the order a host needs. Many comparisons are bit-exact: two
// instances get the same tone by different routes and must agree in every sample. Signals are
// sized in blocks of kFrames, which stays under the default limit of 1156 frames per render.
constexpr UInt32 kFrames = 512;

// One row of the status table. The call takes the unit by reference and returns the status to
// compare, so a row may do setup of its own first, as the 2 in, 1 out row does; what is printed if
// the comparison fails.
struct StatusCase {
    const char* what;
    OSStatus expected;
    std::function<OSStatus(Unit&)> call;
};

// Each row reaches its status through one real call on a fresh, uninitialised instance.
const StatusCase kStatusCases[] = {
    {"render before Initialize", -10867,
     [](Unit& u) {
         // The buffers are well formed for two channels of 64 frames, so the missing Initialize is
         // what the status has to report.
         Output out(2, 64);
         return u.Render(out.List(), 64);
     }},
    {"the parameter after the last, read", -10878,
     [](Unit& u) {
         float v;
         return AudioUnitGetParameter(u, kNumberOfParameters, kAudioUnitScope_Global, 0, &v);
     }},
    {"the parameter after the last, written", -10878,
     [](Unit& u) {
         return AudioUnitSetParameter(u, kNumberOfParameters, kAudioUnitScope_Global, 0, 0.5f, 0);
     }},
    {"parameter in the input scope", -10878,
     [](Unit& u) {
         // The input scope exists, so the complaint is about the parameter; the group scope
         // further down is missing altogether and gives the scope error instead.
         float v;
         return AudioUnitGetParameter(u, 0, kAudioUnitScope_Input, 0, &v);
     }},
    {"parameter of a missing global element", -10877,
     [](Unit& u) {
         float v;
         return AudioUnitGetParameter(u, 0, kAudioUnitScope_Global, 1, &v);
     }},
    {"parameter in a scope the effect lacks", -10866,
     [](Unit& u) {
         float v;
         return AudioUnitGetParameter(u, 0, kAudioUnitScope_Group, 0, &v);
     }},
    {"stream format of a missing input element", -10877,
     [](Unit& u) {
         AudioStreamBasicDescription f;
         UInt32 size = sizeof(f);
         return AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 3,
                                     &f, &size);
     }},
    {"stream format in the global scope", -10866,
     [](Unit& u) { return u.SetFormat(kAudioUnitScope_Global, 2); }},
    {"a 16-bit integer stream format", -10868,
     [](Unit& u) {
         // A consistent description: 2 channels of 16 bits make 4 bytes per frame, and 1 frame per
         // packet makes 4 bytes per packet. Only the sample type is left as grounds for refusal.
         AudioStreamBasicDescription f{44100,
                                       kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                       4,
                                       1,
                                       4,
                                       2,
                                       16,
                                       0};
         return AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                     &f, sizeof(f));
     }},
    {"Initialize with 2 in, 1 out", -10868,
     [](Unit& u) {
         // The input keeps its default two channels. One output channel is acceptable as a format
         // by itself, so this call succeeds and the pair is judged only at Initialize.
         EXPECT_EQ(u.SetFormat(kAudioUnitScope_Output, 1), 0);
         return AudioUnitInitialize(u);
     }},
    {"a property the effect does not have", -10879,
     [](Unit& u) {
         UInt32 size = 0;
         return AudioUnitGetPropertyInfo(u, kAudioUnitProperty_CPULoad, kAudioUnitScope_Global, 0,
                                         &size, nullptr);
     }},
    {"setting a read-only property", -10879,
     [](Unit& u) {
         // A read-only property answers with the same status as a property the effect doesn't
         // have, not with the separate not-writable code.
         Float64 latency = 1;
         return AudioUnitSetProperty(u, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                     &latency, sizeof(latency));
     }},
    {"bypass set from two bytes", -10851,
     [](Unit& u) {
         // The property is a UInt32, so a two-byte value is refused for its size even though the
         // number in it would be a valid setting.
         UInt16 on = 1;
         return AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                     &on, sizeof(on));
     }},
    {"null result pointer for a parameter", -50,
     [](Unit& u) { return AudioUnitGetParameter(u, 0, kAudioUnitScope_Global, 0, nullptr); }},
    {"null size pointer for a property", -50,
     [](Unit& u) {
         UInt32 frames;
         return AudioUnitGetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice,
                                     kAudioUnitScope_Global, 0, &frames, nullptr);
     }},
    {"a property buffer too small for its value", -50,
     [](Unit& u) {
         Float64 latency;
         // A Float64 needs 8 bytes and the caller offers 4; the call must refuse rather than write
         // part of the value.
         UInt32 size = 4;
         return AudioUnitGetProperty(u, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                     &latency, &size);
     }},
    {"a non-finite parameter value", -50,
     [](Unit& u) { return AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, NAN, 0); }},
};

TEST(ComponentStatus, EachStatusComesFromARealCall) {
    for (const StatusCase& c : kStatusCases) {
        // A new instance for each row keeps one row's format change from leaking into the next.
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        Unit unit;
        EXPECT_EQ(c.call(unit), c.expected) << c.what;
    }
}

// Formats are set per scope and accepted one at a time; the combination is checked at Initialize.
// Mono may widen to stereo, but stereo to mono and mono to three channels are refused.
TEST(ComponentLifecycle, ChannelConfigurations) {
    struct Config {
        UInt32 in, out;
        OSStatus expected;
    };
    for (const Config c : {Config{1, 1, 0}, Config{1, 2, 0}, Config{2, 2, 0}, Config{2, 1, -10868},
                           Config{1, 3, -10868}}) {
        Unit unit;
        ASSERT_EQ(unit.Configure(c.in, c.out), 0);
        EXPECT_EQ(AudioUnitInitialize(unit), c.expected) << c.in << " in, " << c.out << " out";
        if (c.expected != 0) {
            // Still uninitialised: render refuses, formats can change, then it initialises.
            Output out(c.out, 16);
            // The status is the uninitialised one, not a format error: a failed Initialize must
            // leave the instance as if it had not been called.
            EXPECT_EQ(unit.Render(out.List(), 16), -10867);
            // Were the instance half initialised, this change would be refused, since formats are
            // fixed from Initialize on. Its success and the Initialize after it show that the
            // failure can be recovered from.
            ASSERT_EQ(unit.Configure(2, 2), 0);
            EXPECT_EQ(AudioUnitInitialize(unit), 0);
        }
    }
}

// The engine takes the rate as a float: a rate that is zero, subnormal or infinite as a float
// would give NaN coefficients, so Initialize refuses it as it refuses a channel layout it
// can't run.
TEST(ComponentLifecycle, RatesTheEngineCannotRunAtAreRefused) {
    // As a float, 1e-40 is subnormal (the smallest normal is about 1.2e-38), 1e-300 becomes zero
    // and 1e300 is beyond the range. As a Float64 each is finite and positive, so a check made
    // before narrowing would let them through.
    for (const Float64 rate : {1e-40, 1e-300, 1e300}) {
        Unit unit;
        // Both scopes get the same rate, so a mismatch between input and output can't be the
        // reason for the refusal. Setting the format itself succeeds.
        ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, rate), 0);
        ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Output, 2, rate), 0);
        EXPECT_EQ(AudioUnitInitialize(unit), -10868) << rate;
        // Configure goes back to its default rate of 44100 on both scopes, after which the same
        // instance must initialise.
        ASSERT_EQ(unit.Configure(2, 2), 0);
        EXPECT_EQ(AudioUnitInitialize(unit), 0);
    }
}

TEST(ComponentLifecycle, DefaultFormatsInitialiseAndSecondInitializeChangesNothing) {
    Unit unit;
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof(f);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                   &f, &size),
              0);
    EXPECT_EQ(f.mSampleRate, 44100.0);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(AudioUnitInitialize(unit), 0);

    InputSignal signal = Tone(2, 4 * kFrames);
    ASSERT_EQ(unit.Connect(signal), 0);
    for (int i = 0; i < 3; ++i) {
        unit.RenderBlock(2, kFrames); // the monitor is a block's first frame: give it a start
    }
    // The value has to be above zero for the comparison below to mean something: a cleared monitor
    // would otherwise equal the saved one.
    const float monitor = unit.Monitor();
    ASSERT_GT(monitor, 0.0f);
    // A real second Initialize would clear the monitor value.
    EXPECT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(unit.Monitor(), monitor);

    // Formats are fixed while initialised; the same format again is accepted.
    EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Output, 1), -10849);
    // Hosts may set a format again without checking whether it changed, so the current format is
    // accepted even where a different one is refused.
    EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Output, 2), 0);
    // Starts as true so that the check below passes only if the call really wrote false.
    Boolean writable = 1;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_StreamFormat,
                                       kAudioUnitScope_Output, 0, &size, &writable),
              0);
    EXPECT_FALSE(writable);
}

// Covers an instance before Initialize, while initialised and after Uninitialize. The call on
// output element 5 succeeds too, so Reset doesn't turn down an element that isn't there.
TEST(ComponentLifecycle, ResetSucceedsInEveryState) {
    Unit unit;
    EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
    EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Output, 5), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
    ASSERT_EQ(AudioUnitUninitialize(unit), 0);
    EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
}

// The order matters: the missing callback has to be checked before Connect, and the failing input
// comes last because its status stays set for later pulls.
TEST(ComponentRender, RefusesBadCalls) {
    Unit unit;
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    {
        Output out(2, 64);
        EXPECT_EQ(unit.Render(out.List(), 64), -10876) << "no input callback";
    }
    InputSignal signal = Tone(2, 8192);
    ASSERT_EQ(unit.Connect(signal), 0);
    {
        Output out(2, 1157);
        EXPECT_EQ(unit.Render(out.List(), 1157), -10874) << "past the default 1156 frames";
        Output fits(2, 1156);
        // The limit is inclusive: 1156 frames render where 1157 were refused.
        EXPECT_EQ(unit.Render(fits.List(), 1156), 0);
    }
    {
        Output one(1, 64);
        EXPECT_EQ(unit.Render(one.List(), 64), -50) << "one buffer for two channels";
        // Each buffer states 32 * 4 = 128 bytes, while 64 frames of float need 256. Going on
        // regardless would write past the end of the caller's memory.
        Output small(2, 32);
        EXPECT_EQ(unit.Render(small.List(), 64), -50) << "buffers too small";
    }
    // The callback returns this before it touches the buffers, and the render must hand back the
    // same number rather than a general error of its own.
    signal.status = -1234;
    Output out(2, 64);
    EXPECT_EQ(unit.Render(out.List(), 64), -1234) << "the input's failure passes through";
}

// Walks the limit through default, zero, lowered before Initialize, raised after it and lowered
// again, with a render on either side of the limit where that tells something.
TEST(ComponentRender, MaximumFramesPerSlice) {
    Unit unit;
    UInt32 frames = 0;
    UInt32 size = sizeof(frames);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                   kAudioUnitScope_Global, 0, &frames, &size),
              0);
    EXPECT_EQ(frames, 1156u);
    // Zero frames per slice is refused as a value.
    EXPECT_EQ(unit.SetUInt32(kAudioUnitProperty_MaximumFramesPerSlice, 0), -10851);
    ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_MaximumFramesPerSlice, 512), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    InputSignal signal = Tone(2, 16384);
    ASSERT_EQ(unit.Connect(signal), 0);
    Output over(2, 513);
    EXPECT_EQ(unit.Render(over.List(), 513), -10874);
    // Changed between renders of an initialised instance, with the unit's own buffers too.
    ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_MaximumFramesPerSlice, 4096), 0);
    // With no host memory, the unit must provide 4096 frames of its own, eight times the limit it
    // was initialised with, so raising the limit has to enlarge its buffers as well.
    Output big(2, 4096, false);
    ASSERT_EQ(unit.Render(big.List(), 4096), 0);
    EXPECT_EQ(big.Channel(1, 4096).size(), 4096u);
    // Lowering the limit takes effect at the next render, although the instance has just handled
    // 4096 frames.
    ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_MaximumFramesPerSlice, 128), 0);
    Output small(2, 129);
    EXPECT_EQ(unit.Render(small.List(), 129), -10874);
    // The buffers were made for 129 frames; larger than the request is fine, unlike the too-small
    // ones that get refused.
    EXPECT_EQ(unit.Render(small.List(), 128), 0);
}

// Renders the same signal through an instance configured by setup; returns both channels.
std::vector<std::vector<float>> RenderWith(const std::function<void(Unit&, Output&)>& setup,
                                           UInt32 in = 2, UInt32 out = 2) {
    // The instance lives only inside this function, so samples in memory it owns must be copied
    // out before the return.
    Unit unit;
    EXPECT_EQ(unit.Configure(in, out), 0);
    EXPECT_EQ(AudioUnitInitialize(unit), 0);
    InputSignal signal = Tone(in, 3 * kFrames);
    EXPECT_EQ(unit.Connect(signal), 0);
    unit.SetParameter(7, 0.6f); // some of both dry and wet
    // A first block, its output dropped, puts the instance in mid-signal, so setup changes an
    // instance that is already rendering and the compared block starts at frame 512.
    unit.RenderBlock(out, kFrames);
    // Made before setup runs, so that setup can alter the buffer list as well as the unit.
    Output o(out, kFrames);
    setup(unit, o);
    EXPECT_EQ(unit.Render(o.List(), kFrames), 0);
    std::vector<std::vector<float>> result;
    for (UInt32 c = 0; c < out; ++c) {
        // Channel follows the pointer now in the list, so it finds the samples whether the host's
        // memory or the unit's was used.
        result.push_back(o.Channel(c, kFrames));
    }
    return result;
}

// Where the samples are processed and who owns the output memory must not change a single bit. The
// mono pass also covers one input channel feeding two outputs.
TEST(ComponentRender, InPlaceAndSeparateBuffersAgree) {
    for (const UInt32 in : {1u, 2u}) {
        // An empty setup leaves the in-place property at its default and keeps the host's buffers;
        // this is the reference for the other two.
        const auto inPlace = RenderWith([](Unit&, Output&) {}, in, 2);
        const auto separate = RenderWith(
            [](Unit& u, Output&) {
                EXPECT_EQ(u.SetUInt32(kAudioUnitProperty_InPlaceProcessing, 0), 0);
            },
            in, 2);
        const auto unitBuffers = RenderWith(
            [](Unit&, Output& o) {
                for (UInt32 b = 0; b < o.List().mNumberBuffers; ++b) {
                    o.List().mBuffers[b].mData = nullptr; // the unit hands out its own memory
                }
            },
            in, 2);
        for (UInt32 c = 0; c < 2; ++c) {
            EXPECT_TRUE(BitEqual(inPlace[c], separate[c])) << in << " in, channel " << c;
            EXPECT_TRUE(BitEqual(inPlace[c], unitBuffers[c])) << in << " in, channel " << c;
        }
        // The effect did something: the output is not the input.
        EXPECT_FALSE(BitEqual(inPlace[0], Tone(in, 3 * kFrames).channels[0]));
    }
}

TEST(ComponentRender, BypassCopiesInputAndFreezesTheEngine) {
    // a and b see the same calls except that a also renders two blocks while bypassed;
    // afterwards both render identically, so the bypassed blocks touched no engine state,
    // and the reset request raised before the bypass survives it.
    Unit a, b;
    InputSignal sa = Tone(2, 8 * kFrames), sb = Tone(2, 8 * kFrames);
    // The pairs hold pointers, so the loop works on the instances and signals themselves, not on
    // copies.
    for (auto [unit, signal] : {std::pair{&a, &sa}, std::pair{&b, &sb}}) {
        ASSERT_EQ(AudioUnitInitialize(*unit), 0);
        ASSERT_EQ(unit->Connect(*signal), 0);
        unit->RenderBlock(2, kFrames);
        unit->SetParameter(7, 0.25f);
        // No render follows before the bypass, so both the new balance and the reset are still
        // waiting to be taken up when it starts.
        ASSERT_EQ(AudioUnitReset(*unit, kAudioUnitScope_Global, 0), 0);
    }
    const float monitor = a.Monitor();
    ASSERT_EQ(a.SetUInt32(kAudioUnitProperty_BypassEffect, 1), 0);
    // Bypass has two cases to get right: processing in place, and reading from separate input
    // buffers that must be copied to the output.
    for (const bool inPlace : {true, false}) {
        ASSERT_EQ(a.SetUInt32(kAudioUnitProperty_InPlaceProcessing, inPlace ? 1 : 0), 0);
        // Taken before the render because the callback moves the position on by kFrames.
        const auto at = static_cast<std::ptrdiff_t>(sa.position);
        const auto out = a.RenderBlock(2, kFrames);
        for (UInt32 c = 0; c < 2; ++c) {
            const std::vector<float> input(sa.channels[c].begin() + at,
                                           sa.channels[c].begin() + at + kFrames);
            EXPECT_TRUE(BitEqual(out[c], input)) << "channel " << c;
        }
        // The monitor is the visible sign of engine state: two bypassed blocks of a sounding tone
        // must leave it alone.
        EXPECT_EQ(a.Monitor(), monitor);
    }
    UInt32 value = 0, size = 4;
    ASSERT_EQ(AudioUnitGetProperty(a, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                   &value, &size),
              0);
    EXPECT_EQ(value, 1u);
    // Leave bypass while uninitialised (no reset of its own), initialise again, compare.
    for (Unit* unit : {&a, &b}) {
        // Both instances go through the same calls, though b was never bypassed, so the calls
        // themselves can't account for a difference.
        ASSERT_EQ(AudioUnitUninitialize(*unit), 0);
        ASSERT_EQ(unit->SetUInt32(kAudioUnitProperty_BypassEffect, 0), 0);
        ASSERT_EQ(unit->SetUInt32(kAudioUnitProperty_InPlaceProcessing, 1), 0);
        ASSERT_EQ(AudioUnitInitialize(*unit), 0);
    }
    // By now a has pulled three blocks (1536 frames) and b one (512). Without this the two would
    // read different parts of the tone and could not match.
    sb.position = sa.position; // same input from here on
    const auto outA = a.RenderBlock(2, kFrames);
    const auto outB = b.RenderBlock(2, kFrames);
    EXPECT_TRUE(BitEqual(outA[0], outB[0]));
    EXPECT_TRUE(BitEqual(outA[1], outB[1]));
}

TEST(ComponentRender, LeavingBypassSnapsTheSmoothers) {
    // The second pass is the control: without the bypass the output must differ from the input,
    // which shows that the match in the first pass comes from the snap.
    for (const bool bypassInBetween : {true, false}) {
        Unit unit;
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        InputSignal signal = Tone(2, 4 * kFrames);
        ASSERT_EQ(unit.Connect(signal), 0);
        unit.RenderBlock(2, kFrames);
        unit.SetParameter(7, 0.0f); // all dry
        if (bypassInBetween) {
            // No render happens between switching on and off, so the switch alone has to cause the
            // snap, not a bypassed block.
            ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_BypassEffect, 1), 0);
            ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_BypassEffect, 0), 0);
        }
        const auto at = static_cast<std::ptrdiff_t>(signal.position);
        const auto out = unit.RenderBlock(2, kFrames);
        const std::vector<float> input(signal.channels[0].begin() + at,
                                       signal.channels[0].begin() + at + kFrames);
        // Snapped to 0, the balance gives the input bit for bit; unsnapped it glides down.
        EXPECT_EQ(BitEqual(out[0], input), bypassInBetween);
    }
}

TEST(ComponentRender, ScheduledEventsEqualRenderingTheSlicesByHand) {
    struct Event {
        UInt32 offset;
        AudioUnitParameterID id;
        float value;
    };
    // The ids and values differ and the offsets rise, cutting the 512 frames into slices of 100,
    // 200 and 212. The event at offset 0 must already apply to the first frame.
    const Event events[] = {{0, 5, 0.2f}, {100, 6, 0.7f}, {300, 4, 1.0f}};

    Unit scheduled, byHand;
    InputSignal s1 = Tone(2, 2 * kFrames), s2 = Tone(2, 2 * kFrames);
    ASSERT_EQ(AudioUnitInitialize(scheduled), 0);
    ASSERT_EQ(AudioUnitInitialize(byHand), 0);
    ASSERT_EQ(scheduled.Connect(s1), 0);
    ASSERT_EQ(byHand.Connect(s2), 0);

    std::vector<AudioUnitParameterEvent> list;
    for (const Event& e : events) {
        AudioUnitParameterEvent pe{};
        pe.scope = kAudioUnitScope_Global;
        pe.element = 0;
        pe.parameter = e.id;
        pe.eventType = kParameterEvent_Immediate;
        pe.eventValues.immediate.bufferOffset = e.offset;
        pe.eventValues.immediate.value = e.value;
        list.push_back(pe);
    }
    // Scheduled before the render, with offsets counted from the start of the block that follows.
    ASSERT_EQ(AudioUnitScheduleParameters(scheduled, list.data(), static_cast<UInt32>(list.size())),
              0);
    const auto whole = scheduled.RenderBlock(2, kFrames);

    std::vector<std::vector<float>> pieces(2);
    const UInt32 bounds[] = {0, 100, 300, kFrames};
    for (int i = 0; i < 3; ++i) {
        // Each value is set just before the slice its event opens, which is the behaviour
        // scheduling has to reproduce.
        byHand.SetParameter(events[i].id, events[i].value);
        const auto part = byHand.RenderBlock(2, bounds[i + 1] - bounds[i]);
        for (UInt32 c = 0; c < 2; ++c) {
            pieces[c].insert(pieces[c].end(), part[c].begin(), part[c].end());
        }
    }
    EXPECT_TRUE(BitEqual(whole[0], pieces[0]));
    EXPECT_TRUE(BitEqual(whole[1], pieces[1]));
    // An event's value outlasts its block: reading the parameter afterwards gives what was
    // scheduled.
    EXPECT_EQ(scheduled.Parameter(4), 1.0f);

    // A bad event schedules nothing: the good one before it never lands.
    list[0].eventValues.immediate.value = 0.9f;
    // Only the first two events are passed below. The valid one is at offset 0, so it would take
    // effect at the start of the next render if the list were accepted in part.
    list[1].parameter = kNumberOfParameters;
    EXPECT_EQ(AudioUnitScheduleParameters(scheduled, list.data(), 2), -10878);
    // Gives a wrongly kept event its chance to land; parameter 5 must still read 0.2 from the
    // first list, not 0.9.
    scheduled.RenderBlock(2, 16);
    EXPECT_EQ(scheduled.Parameter(5), 0.2f);
}

TEST(ComponentRender, RenderNotificationsBracketTheCall) {
    // Keeps the flags by value at each call, because the pointer is good only during the
    // notification. It is declared before the unit, so it outlives the registration.
    struct Seen {
        std::vector<AudioUnitRenderActionFlags> flags;
        static OSStatus Note(void* refCon, AudioUnitRenderActionFlags* f, const AudioTimeStamp*,
                             UInt32, UInt32, AudioBufferList*) {
            static_cast<Seen*>(refCon)->flags.push_back(*f);
            return 0;
        }
    } seen;
    Unit unit;
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    InputSignal signal = Tone(2, 1024);
    ASSERT_EQ(unit.Connect(signal), 0);
    ASSERT_EQ(AudioUnitAddRenderNotify(unit, &Seen::Note, &seen), 0);
    unit.RenderBlock(2, 64);
    // One render gives exactly two notifications, before and after, and a successful one carries
    // no error flag.
    ASSERT_EQ(seen.flags.size(), 2u);
    EXPECT_TRUE(seen.flags[0] & kAudioUnitRenderAction_PreRender);
    EXPECT_TRUE(seen.flags[1] & kAudioUnitRenderAction_PostRender);
    EXPECT_FALSE(seen.flags[1] & kAudioUnitRenderAction_PostRenderError);
    ASSERT_EQ(AudioUnitRemoveRenderNotify(unit, &Seen::Note, &seen), 0);
    unit.RenderBlock(2, 64);
    // The count stays at two although another block was rendered, so the removal took effect. It
    // has to name the same function and refCon as the registration.
    EXPECT_EQ(seen.flags.size(), 2u);
}

#if defined(__x86_64__)
TEST(ComponentRender, FlushesDenormalsOnlyInsideRender) {
    // The input callback runs inside render but before processing: it sees the host's mode.
    struct Mode {
        // Pull stores the control register as the callback finds it, then passes the request on to
        // the ordinary signal with its own refCon.
        unsigned seen = 0;
        InputSignal signal = Tone(2, 1024);
        static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags* f, const AudioTimeStamp* t,
                             UInt32 bus, UInt32 n, AudioBufferList* io) {
            auto* self = static_cast<Mode*>(refCon);
            self->seen = _mm_getcsr();
            return InputSignal::Render(&self->signal, f, t, bus, n, io);
        }
    } mode;
    Unit unit;
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    AURenderCallbackStruct cb{&Mode::Pull, &mode};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback,
                                   kAudioUnitScope_Input, 0, &cb, sizeof(cb)),
              0);
    const unsigned before = _mm_getcsr();
    const unsigned flushBits = 0x8040; // FTZ | DAZ
    // Both bits are cleared first so that any found set later must come from the render, whatever
    // mode the test process started in.
    _mm_setcsr(before & ~flushBits);
    unit.RenderBlock(2, 256);
    const unsigned after = _mm_getcsr();
    // Restored before the checks, so a failure can't leave the thread in the altered mode for
    // later tests.
    _mm_setcsr(before);
    EXPECT_EQ(after & flushBits, 0u);
    EXPECT_EQ(mode.seen & flushBits, 0u);

    // Inside processing they are flushed: an all-dry mix of subnormal input comes out as 0.
    Unit dry;
    ASSERT_EQ(AudioUnitInitialize(dry), 0);
    InputSignal tiny;
    // 1e-40 is subnormal as a float. All dry would otherwise pass the samples through unchanged,
    // so zeros in the output show that flushing was on during processing.
    tiny.channels.assign(2, std::vector<float>(256, 1e-40f));
    ASSERT_EQ(dry.Connect(tiny), 0);
    dry.SetParameter(7, 0.0f);
    const auto out = dry.RenderBlock(2, 256);
    EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(out[1], std::vector<float>(256, 0.0f));
}
#endif

// Only a is configured, initialised and rendered; b must keep its default parameter, an empty
// monitor and its uninitialised state, so nothing is shared through the common component.
TEST(ComponentInstances, TwoInstancesAreIndependent) {
    Unit a, b;
    ASSERT_EQ(a.Configure(1, 1), 0);
    ASSERT_EQ(AudioUnitInitialize(a), 0);
    a.SetParameter(5, 0.9f);
    EXPECT_EQ(b.Parameter(5), 0.5f);
    InputSignal signal = Tone(1, 2048);
    ASSERT_EQ(a.Connect(signal), 0);
    a.RenderBlock(1, kFrames);
    // The monitor shows a block's first frame, and the tone starts at sin(0) = 0. The second block
    // starts with signal behind it, so the value can rise above zero.
    a.RenderBlock(1, kFrames);
    EXPECT_GT(a.Monitor(), 0.0f);
    EXPECT_EQ(b.Monitor(), 0.0f);
    Output out(2, 64);
    // Initialising a must not count for b.
    EXPECT_EQ(b.Render(out.List(), 64), -10867);
}

} // namespace
