// Values no host should send, through every way a host has into the effect: the component's
// parameter call, a scheduled event and a restored state, and an LV2 control port. One table
// over the eight parameters and the five values. A non-finite value must change nothing: the
// component refuses it with its status, the port keeps its last good value, and either way the
// output equals that of an instance that never saw it. A finite but absurd one is taken, as any
// finite value is; the output must stay finite and come back to what it would have been.
#include "engine/Parameters.h"
#include "lv2meta/Ports.h"
#include "tests/shell/HostFixture.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace vrelltest;

namespace {

using Planar = std::vector<std::vector<float>>;

constexpr UInt32 kBlock = 512;
// A low rate keeps the long runs short; the smoothers' time constants are in seconds anyway.
constexpr double kRate = 8000.0;
constexpr std::size_t kBadBlock = 3; // the value arrives before this block, then normal again
constexpr std::size_t kShortRun = 12;
// Long enough for a smoother that took 1e30 to come back below a float's resolution (about
// 5 s at a 2.5 Hz corner) and for the envelope behind it to settle; the last second is compared.
constexpr std::size_t kLongRun = static_cast<std::size_t>(7 * kRate) / kBlock;
constexpr std::size_t kComparedBlocks = static_cast<std::size_t>(kRate) / kBlock;

// Normal values away from every default, the ring oscillator so that every control matters.
constexpr float kNormal[kNumberOfParameters] = {0.3f, 1.0f, 0.7f, 0.2f, 1.0f, 0.4f, 0.3f, 0.8f};

// A tone per channel whose loudness swells, so that the envelope keeps moving.
Planar Signal(std::size_t frames) {
    Planar x(2, std::vector<float>(frames));
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            x[c][i] = static_cast<float>(
                0.8 * std::sin(2.0 * M_PI * (220.0 + 110.0 * static_cast<double>(c)) * t) *
                (0.5 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t)));
        }
    }
    return x;
}

// One instance of one format, stereo in and out, fed the signal block after block.
class Instance {
  public:
    virtual ~Instance() = default;
    // The value as this format's host hands it over; the status the host got back (0 where the
    // format has none to give).
    virtual OSStatus Set(UInt32 id, float value) = 0;
    // The next block, appended to out.
    virtual void Render(Planar& out) = 0;
};

class ComponentInstance : public Instance {
  public:
    enum class Way { call, event, state };

    ComponentInstance(Way way, const Planar& signal) : mWay(way) {
        mSignal.channels = signal;
        EXPECT_EQ(mUnit.SetFormat(kAudioUnitScope_Input, 2, kRate), 0);
        EXPECT_EQ(mUnit.SetFormat(kAudioUnitScope_Output, 2, kRate), 0);
        EXPECT_EQ(mUnit.Connect(mSignal), 0);
        for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
            mUnit.SetParameter(id, kNormal[id]);
        }
        EXPECT_EQ(AudioUnitInitialize(mUnit), 0);
    }

    OSStatus Set(UInt32 id, float value) override {
        switch (mWay) {
        case Way::call:
            return AudioUnitSetParameter(mUnit, id, kAudioUnitScope_Global, 0, value, 0);
        case Way::event: {
            AudioUnitParameterEvent e{};
            e.scope = kAudioUnitScope_Global;
            e.parameter = id;
            e.eventType = kParameterEvent_Immediate;
            e.eventValues.immediate.value = value;
            return AudioUnitScheduleParameters(mUnit, &e, 1);
        }
        case Way::state:
            return RestoreWith(id, value);
        }
        return -1;
    }

    void Render(Planar& out) override {
        const auto block = mUnit.RenderBlock(2, kBlock);
        for (std::size_t c = 0; c < 2; ++c) {
            out[c].insert(out[c].end(), block[c].begin(), block[c].end());
        }
    }

  private:
    // The instance's own saved state with one value replaced, restored.
    OSStatus RestoreWith(UInt32 id, float value) {
        CFPropertyListRef saved = nullptr;
        UInt32 size = sizeof(saved);
        EXPECT_EQ(AudioUnitGetProperty(mUnit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global,
                                       0, &saved, &size),
                  0);
        CFMutableDictionaryRef state =
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(saved));
        const auto data = static_cast<CFDataRef>(CFDictionaryGetValue(state, CFSTR("data")));
        std::vector<UInt8> bytes(CFDataGetBytePtr(data),
                                 CFDataGetBytePtr(data) + CFDataGetLength(data));
        // Scope, element and count, then an identifier and a big-endian value per parameter.
        const std::size_t at = 4 * (4 + 2 * static_cast<std::size_t>(id));
        UInt32 bits;
        std::memcpy(&bits, &value, sizeof(bits));
        for (std::size_t k = 0; k < 4; ++k) {
            bytes.at(at + k) = static_cast<UInt8>(bits >> (24 - 8 * k));
        }
        CFDataRef patched = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
        CFDictionarySetValue(state, CFSTR("data"), patched);
        CFPropertyListRef restored = state;
        const OSStatus status =
            AudioUnitSetProperty(mUnit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &restored, sizeof(restored));
        CFRelease(patched);
        CFRelease(state);
        CFRelease(saved);
        return status;
    }

    Way mWay;
    InputSignal mSignal;
    Unit mUnit;
};

LilvWorld* World() {
    static LilvWorld* world = [] {
        LilvWorld* w = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(w, nullptr, VRELL_LV2_BUNDLE "/");
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
        return w;
    }();
    return world;
}

class Lv2Instance : public Instance {
  public:
    explicit Lv2Instance(const Planar& signal) : mSignal(signal) {
        const vrell::lv2::Variant& v = vrell::lv2::kVariants[2];
        LilvNode* uri = lilv_new_uri(World(), v.uri);
        const LilvPlugin* plugin =
            lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), uri);
        lilv_node_free(uri);
        mInstance = plugin != nullptr ? lilv_plugin_instantiate(plugin, kRate, nullptr) : nullptr;
        EXPECT_NE(mInstance, nullptr);
        if (mInstance == nullptr) return;
        for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
            mControls[id] = kNormal[id];
            lilv_instance_connect_port(mInstance, vrell::lv2::controlPort(v, id), &mControls[id]);
        }
        lilv_instance_connect_port(mInstance, vrell::lv2::kMonitorPort, &mMonitor);
        lilv_instance_activate(mInstance);
    }
    ~Lv2Instance() override {
        if (mInstance != nullptr) {
            lilv_instance_deactivate(mInstance);
            lilv_instance_free(mInstance);
        }
    }

    OSStatus Set(UInt32 id, float value) override {
        mControls[id] = value;
        return 0;
    }

    void Render(Planar& out) override {
        const vrell::lv2::Variant& v = vrell::lv2::kVariants[2];
        for (std::size_t c = 0; c < 2; ++c) {
            out[c].resize(mAt + kBlock);
            lilv_instance_connect_port(mInstance, vrell::lv2::inputPort(v, c),
                                       const_cast<float*>(mSignal[c].data() + mAt));
            lilv_instance_connect_port(mInstance, vrell::lv2::outputPort(v, c),
                                       out[c].data() + mAt);
        }
        lilv_instance_run(mInstance, kBlock);
        mAt += kBlock;
    }

  private:
    const Planar& mSignal;
    LilvInstance* mInstance = nullptr;
    float mControls[kNumberOfParameters] = {};
    float mMonitor = 0.0f;
    std::size_t mAt = 0;
};

enum class Format { componentCall, componentEvent, componentState, lv2Port };

struct Case {
    Format format;
    UInt32 id;
    float value;
};

std::unique_ptr<Instance> Make(Format f, const Planar& signal) {
    switch (f) {
    case Format::componentCall:
        return std::make_unique<ComponentInstance>(ComponentInstance::Way::call, signal);
    case Format::componentEvent:
        return std::make_unique<ComponentInstance>(ComponentInstance::Way::event, signal);
    case Format::componentState:
        return std::make_unique<ComponentInstance>(ComponentInstance::Way::state, signal);
    case Format::lv2Port:
        return std::make_unique<Lv2Instance>(signal);
    }
    return nullptr;
}

// What the component answers for a value it refuses: the call and the event a parameter error,
// the state a bad property value. A port has no answer.
OSStatus Refusal(Format f) {
    switch (f) {
    case Format::componentCall:
    case Format::componentEvent:
        return kAudio_ParamError;
    case Format::componentState:
        return kAudioUnitErr_InvalidPropertyValue;
    case Format::lv2Port:
        return 0;
    }
    return -1;
}

double Rms(const Planar& x, std::size_t from) {
    double sum = 0.0;
    std::size_t n = 0;
    for (const auto& channel : x) {
        for (std::size_t i = from; i < channel.size(); ++i, ++n) {
            sum += static_cast<double>(channel[i]) * channel[i];
        }
    }
    return std::sqrt(sum / static_cast<double>(n));
}

class HostValues : public ::testing::TestWithParam<Case> {};

TEST_P(HostValues, NeverPoisonTheEffect) {
    const Case c = GetParam();
    const bool finite = std::isfinite(c.value);
    const std::size_t blocks = finite ? kLongRun : kShortRun;
    const Planar signal = Signal(blocks * kBlock);

    const auto reference = Make(c.format, signal);
    const auto subject = Make(c.format, signal);
    Planar expected(2), got(2);
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b == kBadBlock) {
            EXPECT_EQ(subject->Set(c.id, c.value), finite ? 0 : Refusal(c.format));
        } else if (b == kBadBlock + 1) {
            EXPECT_EQ(subject->Set(c.id, kNormal[c.id]), 0);
        }
        reference->Render(expected);
        subject->Render(got);
    }

    for (const auto& channel : got) {
        for (std::size_t i = 0; i < channel.size(); ++i) {
            ASSERT_TRUE(std::isfinite(channel[i])) << "frame " << i;
        }
    }
    if (!finite) {
        EXPECT_TRUE(BitEqual(got[0], expected[0]) && BitEqual(got[1], expected[1]));
    } else {
        // The oscillator's phase keeps what the absurd block did to it, so the samples differ
        // for good; the sound comes back: the level of the last second is the reference's.
        const std::size_t from = (blocks - kComparedBlocks) * kBlock;
        EXPECT_NEAR(Rms(got, from), Rms(expected, from), 0.01 * Rms(expected, from));
    }
}

std::vector<Case> AllCases() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Case> cases;
    for (Format f :
         {Format::componentCall, Format::componentEvent, Format::componentState, Format::lv2Port})
        for (UInt32 id = 0; id < kNumberOfParameters; ++id)
            for (float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f})
                cases.push_back({f, id, v});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const kFormats[] = {"call", "event", "state", "lv2"};
    const float v = info.param.value;
    const char* value = std::isnan(v)                                  ? "nan"
                        : v == std::numeric_limits<float>::infinity()  ? "inf"
                        : v == -std::numeric_limits<float>::infinity() ? "minus_inf"
                        : v > 0                                        ? "1e30"
                                                                       : "minus_1e30";
    return std::string(kFormats[static_cast<int>(info.param.format)]) + "_" +
           kParameters[info.param.id].symbol + "_" + value;
}

INSTANTIATE_TEST_SUITE_P(EveryWayIn, HostValues, ::testing::ValuesIn(AllCases()), CaseName);

} // namespace
