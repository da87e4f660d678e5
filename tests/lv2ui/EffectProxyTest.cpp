// The stand-in effect behind the LV2 UI, driven through the host-side services exactly as the
// view drives it, without a window: what reading answers, what reaches the host and when.
#include "lv2ui/EffectProxy.h"
#include "lv2meta/Ports.h"

#include <AudioToolbox/AUListenerCounts.h>
#include <CoreFoundation/CFRunLoop.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vrell::kEnvelopeMonitorProperty;
using vrell::lv2::kMonitorPort;
using vrell::lv2ui::EffectProxy;

struct Recorder {
    std::vector<std::string> log;
    vrell::lv2ui::HostPort port(bool withTouch) {
        vrell::lv2ui::HostPort p;
        p.write = [this](std::uint32_t i, float v) {
            log.push_back("write " + std::to_string(i) + "=" + std::to_string(v));
        };
        if (withTouch) {
            p.touch = [this](std::uint32_t i, bool g) {
                log.push_back((g ? "grab " : "release ") + std::to_string(i));
            };
        }
        return p;
    }
};

void pass() {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

void gesture(AudioUnit unit, AudioUnitEventType type, UInt32 id) {
    AudioUnitEvent e{};
    e.mEventType = type;
    e.mArgument.mParameter = {unit, id, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUEventListenerNotify(nullptr, nullptr, &e), noErr);
}

void send(EffectProxy& proxy, std::uint32_t port, float value, std::uint32_t format = 0) {
    proxy.portEvent(port, sizeof value, format, &value);
}

float read(AudioUnit unit, UInt32 id) {
    AudioUnitParameterValue v = -99;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
}

TEST(EffectProxy, AnswersFromThePortsAndRefusesWhatItDoesNotHave) {
    Recorder host;
    EffectProxy proxy(vrell::lv2::kVariants[0], host.port(true));
    AudioUnit unit = proxy.unit();
    EXPECT_EQ(read(unit, kParamDryWetBalance), kParameters[kParamDryWetBalance].defaultValue);
    send(proxy, kParamDryWetBalance, 0.25f);
    send(proxy, kMonitorPort, 0.7f);
    // Not the float protocol, a wrong size, a port the UI does not know, a value the effect
    // refuses: ignored.
    send(proxy, kParamDryWetBalance, 0.9f, 1);
    send(proxy, kParamDryWetBalance, std::nanf(""));
    send(proxy, kParamDryWetBalance, -HUGE_VALF);
    const double wide = 0.5;
    proxy.portEvent(kParamDryWetBalance, sizeof wide, 0, &wide);
    send(proxy, 99, 0.5f);
    EXPECT_EQ(read(unit, kParamDryWetBalance), 0.25f);

    Float32 m = 0;
    UInt32 size = sizeof m;
    EXPECT_EQ(
        AudioUnitGetProperty(unit, kEnvelopeMonitorProperty, kAudioUnitScope_Global, 0, &m, &size),
        noErr);
    EXPECT_EQ(m, 0.7f);
    EXPECT_EQ(size, sizeof m);

    AudioUnitParameterValue v = 0;
    UInt32 small = 2;
    struct Case {
        const char* what;
        OSStatus status;
        OSStatus expected;
    } cases[] = {
        {"parameter past the table",
         AudioUnitGetParameter(unit, kNumberOfParameters, kAudioUnitScope_Global, 0, &v),
         kAudioUnitErr_InvalidParameter},
        {"parameter in the input scope",
         AudioUnitGetParameter(unit, 0, kAudioUnitScope_Input, 0, &v), kAudioUnitErr_InvalidScope},
        {"set past the table",
         AudioUnitSetParameter(unit, kNumberOfParameters, kAudioUnitScope_Global, 0, 1, 0),
         kAudioUnitErr_InvalidParameter},
        {"another property", AudioUnitGetProperty(unit, 31, kAudioUnitScope_Global, 0, &m, &size),
         kAudioUnitErr_InvalidProperty},
        {"monitor into two bytes",
         AudioUnitGetProperty(unit, kEnvelopeMonitorProperty, kAudioUnitScope_Global, 0, &m,
                              &small),
         kAudioUnitErr_InvalidPropertyValue},
        {"render", AudioUnitRender(unit, nullptr, nullptr, 0, 1, nullptr),
         kAudioComponentErr_BadSelector},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    pass();
    EXPECT_TRUE(host.log.empty());
}

TEST(EffectProxy, WritesReachTheHostInsideTheirGestureInTheOrderMade) {
    Recorder host;
    {
        EffectProxy proxy(vrell::lv2::kVariants[0], host.port(true));
        AudioUnit unit = proxy.unit();
        const AudioUnitParameter p{unit, kParamOscillatorFrequency, kAudioUnitScope_Global, 0};
        // As the view does: a begin before each write, one end; the begin is delivered a pass
        // later than the set, yet the host must hear it first.
        gesture(unit, kAudioUnitEvent_BeginParameterChangeGesture, p.mParameterID);
        ASSERT_EQ(AUParameterSet(nullptr, nullptr, &p, 0.2f, 0), noErr);
        EXPECT_EQ(read(unit, p.mParameterID), 0.2f); // reading answers at once
        EXPECT_TRUE(host.log.empty());
        pass();
        gesture(unit, kAudioUnitEvent_BeginParameterChangeGesture, p.mParameterID);
        ASSERT_EQ(AUParameterSet(nullptr, nullptr, &p, 0.3f, 0), noErr);
        pass();
        // The host echoes an older write while the control is held: it must not move it.
        send(proxy, p.mParameterID, 0.2f);
        EXPECT_EQ(read(unit, p.mParameterID), 0.3f);
        gesture(unit, kAudioUnitEvent_EndParameterChangeGesture, p.mParameterID);
        pass();
        // A set that nobody announces still reaches the host, at the end of the idle pass.
        ASSERT_EQ(
            AudioUnitSetParameter(unit, kParamEnvelopeTime, kAudioUnitScope_Global, 0, 0.9f, 0),
            noErr);
        proxy.flush();
        // Closed in the middle of a gesture: the host gets its port back.
        gesture(unit, kAudioUnitEvent_BeginParameterChangeGesture, kParamEnvelopeCurve);
        pass();
    }
    const std::vector<std::string> expected = {"grab 5",    "write 5=0.200000", "write 5=0.300000",
                                               "release 5", "write 0=0.900000", "grab 3",
                                               "release 3"};
    EXPECT_EQ(host.log, expected);
    const AUListenerCounts counts = AUListenerGetCounts();
    EXPECT_EQ(counts.listeners + counts.registrations + counts.pending, 0u);
}

TEST(EffectProxy, HostChangesReachOtherListenersButAreNotWrittenBack) {
    Recorder host;
    EffectProxy proxy(vrell::lv2::kVariants[0], host.port(false)); // a host without ui:touch
    struct Heard {
        int count = 0;
        float value = 0;
    } heard;
    AUParameterListenerRef listener = nullptr;
    ASSERT_EQ(AUListenerCreate(
                  [](void* data, void*, const AudioUnitParameter*, AudioUnitParameterValue v) {
                      auto* h = static_cast<Heard*>(data);
                      ++h->count;
                      h->value = v;
                  },
                  &heard, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, 0.0f, &listener),
              noErr);
    const AudioUnitParameter p{proxy.unit(), kParamEnvelopeCurve, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUListenerAddParameter(listener, nullptr, &p), noErr);

    send(proxy, kParamEnvelopeCurve, -0.5f);
    pass();
    send(proxy, kParamEnvelopeCurve, -0.5f); // the same value again announces nothing
    pass();
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.value, -0.5f);

    gesture(proxy.unit(), kAudioUnitEvent_BeginParameterChangeGesture, p.mParameterID);
    ASSERT_EQ(AUParameterSet(listener, nullptr, &p, 0.5f, 0), noErr);
    gesture(proxy.unit(), kAudioUnitEvent_EndParameterChangeGesture, p.mParameterID);
    pass();
    proxy.flush();
    EXPECT_EQ(host.log, std::vector<std::string>{"write 3=0.500000"});

    AUListenerRemoveParameter(listener, nullptr, &p);
    AUListenerDispose(listener);
}

} // namespace
