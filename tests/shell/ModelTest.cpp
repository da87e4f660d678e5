// The component as a host drives it, against the frame-by-frame model of the render: the
// parameters it reads, the rate it takes, its channel mapping, the slices of scheduled events,
// reset and bypass must together give the model's monitor value bit for bit and its output
// within the model's tolerance (bypassed blocks: the input, bit for bit).
#include "HostFixture.h"
#include "engine/Parameters.h"
#include "tests/engine/FrameModel.h"

#include <cstdio>
#include <random>
#include <string>

using namespace vrelltest;

namespace {

struct Layout {
    UInt32 in, out;
    Float64 rate;
};

class ComponentModel : public ::testing::TestWithParam<Layout> {};

TEST_P(ComponentModel, RenderMatchesTheFrameModel) {
    const Layout layout = GetParam();
    std::mt19937 rng(20251218u + layout.in * 7u + layout.out);
    std::uniform_real_distribution<float> unit01(0.0f, 1.0f), signed1(-1.0f, 1.0f);

    const std::size_t total = 12000;
    InputSignal signal;
    for (UInt32 c = 0; c < layout.in; ++c) {
        std::vector<float> v(total);
        for (std::size_t i = 0; i < total; ++i) {
            const bool silent = (i / 1500) % 4 == 2;
            v[i] = silent ? 0.0f
                          : static_cast<float>((1.3 + c) * std::sin(0.021 * i * (c + 1))) *
                                    (0.5f + 0.5f * unit01(rng)) -
                                0.1f * c;
        }
        signal.channels.push_back(std::move(v));
    }

    Unit unit;
    ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, layout.in, layout.rate), 0);
    ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Output, layout.out, layout.rate), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(unit.Connect(signal), 0);

    framemodel::Model model;
    model.initialize(static_cast<float>(layout.rate));
    float p[kNumberOfParameters] = {0.5f, 1.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 1.0f};
    bool bypassed = false;
    framemodel::Closeness closeness;

    std::size_t start = 0;
    for (int k = 0; start < total; ++k) {
        const UInt32 n = static_cast<UInt32>(std::min<std::size_t>(
            std::uniform_int_distribution<UInt32>(1, 1156)(rng), total - start));
        // A new value for one parameter now and then, some of them outside their ranges.
        // The number after the last mode stands for every value outside.
        const float modes[] = {0.0f, 1.0f, 2.0f, 1.9f, 2.5f, static_cast<float>(kNumberOfModes),
                               -1.0f};
        const float values[kNumberOfParameters] = {unit01(rng),  k % 2 ? 1.0f : unit01(rng),
                                                   unit01(rng),  signed1(rng) * 1.2f,
                                                   modes[k % 7], unit01(rng),
                                                   signed1(rng), unit01(rng) * 1.1f};
        const AudioUnitParameterID id = static_cast<AudioUnitParameterID>(k % kNumberOfParameters);
        unit.SetParameter(id, values[id]);
        p[id] = values[id];
        if (k % 5 == 3) {
            ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
            model.reset = true;
        }
        if (k == 10) {
            // A new rate the way a host applies it. A refused format on the way changes
            // nothing; the successful Initialize clears the monitor and the parameter
            // smoothers, while the envelopes run on.
            const float before = unit.Monitor();
            ASSERT_EQ(AudioUnitUninitialize(unit), 0);
            EXPECT_EQ(unit.Monitor(), before);
            ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, layout.rate * 2), 0);
            ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Output, 1, layout.rate * 2), 0);
            EXPECT_EQ(AudioUnitInitialize(unit), -10868);
            EXPECT_EQ(unit.Monitor(), before);
            ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, layout.in, layout.rate * 2), 0);
            ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Output, layout.out, layout.rate * 2), 0);
            ASSERT_EQ(AudioUnitInitialize(unit), 0);
            EXPECT_EQ(unit.Monitor(), 0.0f);
            model.initialize(static_cast<float>(layout.rate * 2));
        }
        const bool bypass = k % 9 == 6;
        if (bypass != bypassed) {
            ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_BypassEffect, bypass ? 1 : 0), 0);
            if (bypassed) model.reset = true; // leaving bypass asks for a reset
            bypassed = bypass;
        }

        // Two scheduled events split the block into three slices.
        const UInt32 at1 = n / 3, at2 = (2 * n) / 3;
        const AudioUnitParameterID id1 = (id + 3) % kNumberOfParameters,
                                   id2 = (id + 5) % kNumberOfParameters;
        AudioUnitParameterEvent events[2] = {};
        const UInt32 offsets[2] = {at1, at2};
        const AudioUnitParameterID ids[2] = {id1, id2};
        for (int e = 0; e < 2; ++e) {
            events[e].scope = kAudioUnitScope_Global;
            events[e].parameter = ids[e];
            events[e].eventType = kParameterEvent_Immediate;
            events[e].eventValues.immediate.bufferOffset = offsets[e];
            events[e].eventValues.immediate.value = values[ids[e]];
        }
        const bool schedule = k % 4 == 1 && n >= 3; // three slices of at least a frame
        if (schedule) {
            ASSERT_EQ(AudioUnitScheduleParameters(unit, events, 2), 0);
        }

        const auto got = unit.RenderBlock(layout.out, n);

        std::vector<std::vector<float>> want(layout.out, std::vector<float>(n));
        const float* in[2] = {signal.channels[0].data() + start,
                              signal.channels[layout.in - 1].data() + start};
        if (bypassed) {
            for (UInt32 c = 0; c < layout.out; ++c)
                want[c].assign(in[std::min(c, layout.in - 1)], in[std::min(c, layout.in - 1)] + n);
            if (schedule) {
                p[id1] = values[id1];
                p[id2] = values[id2];
            }
        } else {
            UInt32 from = 0;
            const UInt32 bounds[] = {at1, at2, n};
            for (int slice = 0; slice < (schedule ? 3 : 1); ++slice) {
                const UInt32 to = schedule ? bounds[slice] : n;
                if (schedule && slice > 0) p[ids[slice - 1]] = values[ids[slice - 1]];
                const float* sin[2] = {in[0] + from, in[1] + from};
                float* sout[2] = {want[0].data() + from, want[layout.out - 1].data() + from};
                model.render(p, sin, layout.in, sout, layout.out, to - from);
                from = to;
            }
        }
        for (UInt32 c = 0; c < layout.out; ++c) {
            ASSERT_EQ(got[c].size(), want[c].size());
            closeness.add(got[c].data(), want[c].data(), n);
            if (bypassed) {
                ASSERT_TRUE(BitEqual(got[c], want[c])) << "block " << k;
            }
        }
        ASSERT_LE(closeness.worstUlps, 1) << "block " << k;
        const float monitor = unit.Monitor();
        ASSERT_EQ(std::memcmp(&monitor, &model.monitor, 4), 0) << "block " << k;
        start += n;
    }
    std::printf("%s\n", closeness.report().c_str());
    EXPECT_TRUE(closeness.withinTolerance()) << closeness.report();
}

INSTANTIATE_TEST_SUITE_P(Layouts, ComponentModel,
                         ::testing::Values(Layout{1, 1, 22050.0}, Layout{1, 2, 11025.0},
                                           Layout{2, 2, 96000.3}, Layout{2, 2, 44100.0}),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                             return std::to_string(i.param.in) + "in" +
                                    std::to_string(i.param.out) + "out" +
                                    std::to_string(static_cast<int>(i.param.rate)) + "Hz";
                         });

} // namespace
