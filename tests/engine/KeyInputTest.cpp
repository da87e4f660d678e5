// The follower's key input and envelope output: a key equal to the input changes nothing, a
// silent key leaves only the dry part, the envelope output is the signal the monitor samples,
// and asking for the envelope changes no output. Against the frame model in FrameModelTest.
#include "EngineTestSupport.h"

#include "engine/EffectCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace enginetest;

namespace {
constexpr std::size_t kFrames = 6000;
constexpr Channels kLayouts[] = {{1, 1}, {1, 2}, {2, 2}};

struct Output {
    std::vector<float> left, right, envelope;
    Output() : left(kFrames), right(kFrames), envelope(kFrames, -5.0f) {}
};

// Settings that keep every stage at work, one per mode, the quantiser on in two.
void configure(float (&p)[kNumberOfParameters], int setting) {
    defaults(p);
    p[kParamOscillatorMode] = static_cast<float>(setting % 3);
    p[kParamEnvelopeCurve] = setting == 1 ? -0.6f : 0.4f;
    p[kParamEnvelopeResolution] = setting == 2 ? 1.0f : 0.35f;
    p[kParamOscillatorEnvDepth] = 0.7f;
    p[kParamDryWetBalance] = 0.8f;
    p[kParamEnvelopeSensitivity] = 0.6f;
}

// kFrames of the inputs through one pipeline in the given block lengths (cycled), with the
// key channels (none: no key) and the envelope output if asked for. The frequency changes
// every third block, so the parameter smoothers glide through some blocks and rest in others.
Output render(int setting, const Channels& c, const std::vector<const std::vector<float>*>& ins,
              const std::vector<const std::vector<float>*>& key, bool envelope,
              const std::vector<std::uint32_t>& lengths, float sampleRate = 44100.0f) {
    Harness h(sampleRate);
    configure(h.params, setting);
    Output o;
    std::size_t start = 0, k = 0;
    while (start < kFrames) {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(lengths[k % lengths.size()], kFrames - start));
        if (k % 3 == 2) h.params[kParamOscillatorFrequency] = k % 2 ? 0.3f : 0.6f;
        const float* in[2] = {ins[0]->data() + start, ins.back()->data() + start};
        float* out[2] = {o.left.data() + start, o.right.data() + start};
        const float* keys[2] = {};
        for (std::size_t j = 0; j < key.size(); ++j)
            keys[j] = key[j]->data() + start;
        const FollowerBuses buses{key.empty() ? nullptr : keys,
                                  static_cast<std::uint32_t>(key.size()),
                                  envelope ? o.envelope.data() + start : nullptr};
        h.engine.render(h.params, in, c.inputs, out, c.outputs, n, buses);
        if (envelope && n > 0) {
            EXPECT_TRUE(sameBits(o.envelope[start], h.engine.monitorValue()));
        }
        start += n;
        ++k;
    }
    return o;
}

const std::vector<std::vector<std::uint32_t>> kSplits = {
    {static_cast<std::uint32_t>(kFrames)}, {64}, {1, 5999}, {2500, 3500}, {257, 0, 513, 31}, {100}};
} // namespace

// The key equal to the input, by layout (a mono key for a mono input, a stereo one for a
// stereo input), in each mode and over block splits, gives the plain output bit for bit, with
// and without the envelope output.
TEST(KeyInput, KeyEqualToTheInputGivesThePlainOutput) {
    const std::vector<float> left = testSignal(kFrames, testSeed());
    const std::vector<float> right = testSignal(kFrames, testSeed() + 1, 0.6f);
    for (const Channels& c : kLayouts) {
        std::vector<const std::vector<float>*> ins = {&left};
        if (c.inputs == 2) ins.push_back(&right);
        for (int setting = 0; setting < 3; ++setting) {
            SCOPED_TRACE(testing::Message()
                         << c.inputs << " in, " << c.outputs << " out, setting " << setting);
            for (const auto& split : kSplits) {
                SCOPED_TRACE(split[0]);
                const Output plain = render(setting, c, ins, {}, false, split);
                for (bool envelope : {false, true}) {
                    const Output keyed = render(setting, c, ins, ins, envelope, split);
                    ASSERT_EQ(firstDifference(keyed.left, plain.left), -1);
                    if (c.outputs == 2) {
                        ASSERT_EQ(firstDifference(keyed.right, plain.right), -1);
                    }
                }
                const Output enveloped = render(setting, c, ins, {}, true, split);
                ASSERT_EQ(firstDifference(enveloped.left, plain.left), -1);
            }
        }
    }
}

// With a silent key the follower hears nothing: no level, no envelope, and each output frame
// is (1 - w) * dry, at every wet weight and in every mode.
TEST(KeyInput, SilentKeyLeavesOnlyTheDryPart) {
    const std::vector<float> left = testSignal(kFrames, testSeed() + 2);
    const std::vector<float> right = testSignal(kFrames, testSeed() + 3, 0.6f);
    const std::vector<float> silence(kFrames, 0.0f);
    for (const Channels& c : kLayouts) {
        std::vector<const std::vector<float>*> ins = {&left};
        if (c.inputs == 2) ins.push_back(&right);
        for (std::uint32_t numKey : {1u, 2u}) {
            const std::vector<const std::vector<float>*> key(numKey, &silence);
            for (float w : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out, "
                                                << numKey << " key channels, w " << w);
                Harness h;
                configure(h.params, static_cast<int>(numKey + c.outputs));
                h.params[kParamDryWetBalance] = w;
                Output o;
                for (std::size_t start = 0; start < kFrames; start += 1000) {
                    const float* in[2] = {ins[0]->data() + start, ins.back()->data() + start};
                    float* out[2] = {o.left.data() + start, o.right.data() + start};
                    const float* keys[2] = {key[0]->data(), key.back()->data()};
                    h.engine.render(h.params, in, c.inputs, out, c.outputs, 1000,
                                    {keys, numKey, o.envelope.data() + start});
                }
                const double dryWeight = 1.0 - static_cast<double>(w);
                for (std::size_t i = 0; i < kFrames; ++i) {
                    ASSERT_EQ(o.envelope[i], 0.0f) << "frame " << i;
                    const float dryL = ins[0]->at(i);
                    const float dryR = c.inputs == 2 ? ins[1]->at(i) : dryL;
                    // The wet part is a zero of either sign, so only the value is compared.
                    ASSERT_EQ(o.left[i], static_cast<float>(dryWeight * dryL)) << "frame " << i;
                    if (c.outputs == 2) {
                        ASSERT_EQ(o.right[i], static_cast<float>(dryWeight * dryR))
                            << "frame " << i;
                    }
                }
            }
        }
    }
}

// The key and the envelope buffers may be the input's or the output's memory, as a host
// working in place hands them: a key that is the input buffer rendered in place, and an
// envelope written over the key, give the out-of-place results.
TEST(KeyInput, BuffersSharedWithTheInputAndOutput) {
    const std::vector<float> source = testSignal(kFrames, testSeed() + 4);
    const std::vector<float> key = testSignal(kFrames, testSeed() + 5, 0.5f);
    for (std::uint32_t n : {64u, 700u, 6000u}) {
        SCOPED_TRACE(n);
        Harness apart, shared;
        configure(apart.params, 0);
        configure(shared.params, 0);
        Output expected;
        std::vector<float> inPlace = source, keyThenEnvelope = key, inAsKey = source;
        std::vector<float> keyedInPlace = source;
        for (std::size_t start = 0; start + n <= kFrames; start += n) {
            const float* in[1] = {source.data() + start};
            float* out[1] = {expected.left.data() + start};
            const float* k[1] = {key.data() + start};
            apart.engine.render(apart.params, in, 1, out, 1, n,
                                {k, 1, expected.envelope.data() + start});
            // In place, the envelope written over the key's own memory.
            float* io = inPlace.data() + start;
            const float* sharedIn[1] = {io};
            float* sharedOut[1] = {io};
            const float* sharedKey[1] = {keyThenEnvelope.data() + start};
            shared.engine.render(shared.params, sharedIn, 1, sharedOut, 1, n,
                                 {sharedKey, 1, keyThenEnvelope.data() + start});
        }
        const std::size_t done = kFrames / n * n;
        for (std::size_t i = 0; i < done; ++i) {
            ASSERT_TRUE(sameBits(inPlace[i], expected.left[i])) << "frame " << i;
            ASSERT_TRUE(sameBits(keyThenEnvelope[i], expected.envelope[i])) << "frame " << i;
        }
        // The input's own buffer as the key, in place: the plain in-place result.
        Harness plain, keyed;
        configure(plain.params, 1);
        configure(keyed.params, 1);
        for (std::size_t start = 0; start + n <= kFrames; start += n) {
            float* a = inAsKey.data() + start;
            float* b = keyedInPlace.data() + start;
            const float* inA[1] = {a};
            const float* inB[1] = {b};
            plain.engine.render(plain.params, inA, 1, &a, 1, n);
            keyed.engine.render(keyed.params, inB, 1, &b, 1, n, {inB, 1, nullptr});
        }
        ASSERT_EQ(firstDifference(keyedInPlace, inAsKey), -1);
    }
}

// Through the core: the key and the envelope follow the split at parameter events; while
// bypassed the input passes and the envelope output is silent.
TEST(KeyInput, EffectCoreSlicesTheBusesAndSilencesTheEnvelopeInBypass) {
    constexpr std::uint32_t kBlock = 900;
    const std::vector<float> left = testSignal(kBlock * 4, testSeed() + 6);
    const std::vector<float> right = testSignal(kBlock * 4, testSeed() + 7, 0.7f);
    EffectCore plain, keyed;
    plain.start(48000.0f);
    keyed.start(48000.0f);
    std::vector<float> plainL(kBlock), plainR(kBlock), keyedL(kBlock), keyedR(kBlock);
    std::vector<float> envelope(kBlock);
    for (std::uint32_t b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        const bool bypassed = b == 2;
        plain.setBypass(bypassed);
        keyed.setBypass(bypassed);
        ParameterEvent events[] = {{kBlock / 3, kParamOscillatorMode, 2.0f},
                                   {100, kParamEnvelopeResolution, 0.3f},
                                   {kBlock / 2, kParamDryWetBalance, 0.6f + 0.1f * b}};
        ParameterEvent sameEvents[3];
        std::copy(events, events + 3, sameEvents);
        const float* in[2] = {left.data() + b * kBlock, right.data() + b * kBlock};
        float* outP[2] = {plainL.data(), plainR.data()};
        float* outK[2] = {keyedL.data(), keyedR.data()};
        plain.process(in, 2, outP, 2, kBlock, events, 3);
        keyed.process(in, 2, outK, 2, kBlock, sameEvents, 3, {in, 2, envelope.data()});
        ASSERT_EQ(firstDifference(keyedL, plainL), -1);
        ASSERT_EQ(firstDifference(keyedR, plainR), -1);
        ASSERT_EQ(keyed.monitorValue(), plain.monitorValue());
        if (bypassed) {
            ASSERT_EQ(firstDifference(keyedL, std::vector<float>(in[0], in[0] + kBlock)), -1);
            for (float e : envelope)
                ASSERT_EQ(e, 0.0f);
        } else {
            // The monitor is the envelope at the first frame of the block's last slice.
            ASSERT_TRUE(sameBits(envelope[kBlock / 2], keyed.monitorValue()));
            ASSERT_GT(*std::max_element(envelope.begin(), envelope.end()), 0.0f);
        }
    }
}
