// Instances opened from several threads at once, and render racing control calls. Built and
// run under ThreadSanitizer in CI as well.
#include "HostFixture.h"
#include "engine/Parameters.h"

#include <atomic>
#include <thread>

using namespace vrelltest;

namespace {

// Two stress tests drive the component through the host-side calls. Their worker threads count
// failures instead of asserting, so a worker runs to its end and the main thread judges the totals
// after the joins. The first test opens, writes, reads and disposes separate instances in
// parallel. The second shares one instance between a rendering thread and a control loop on the
// main thread, which goes on until the renderer sets the atomic done flag after its last block.
TEST(ComponentThreads, InstancesOpenedFromManyThreads) {
    AudioComponent component = LoadComponent();
    ASSERT_NE(component, nullptr);
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                AudioComponentInstance unit = nullptr;
                if (AudioComponentInstanceNew(component, &unit) != 0) {
                    ++failures;
                    continue;
                }
                // Each thread and round has a value of its own: thread 2 in round 3 writes 0.01 *
                // 11 = 0.11, and the largest is 0.31. A value leaking from another instance would
                // show up as back != mine.
                const float mine = 0.01f * static_cast<float>(t * 4 + round);
                float back = -1, freq = -1;
                // Parameter 5 is never written here, so it must still read 0.5. The chain stops at
                // the first failure, so this check adds at most one per round.
                if (AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, mine, 0) != 0 ||
                    AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &back) != 0 ||
                    AudioUnitGetParameter(unit, 5, kAudioUnitScope_Global, 0, &freq) != 0 ||
                    back != mine || freq != 0.5f) {
                    ++failures;
                }
                if (AudioComponentInstanceDispose(unit) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST(ComponentThreads, RenderWhileAnotherThreadControls) {
    Unit unit;
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    constexpr UInt32 kBlock = 256;
    constexpr int kBlocks = 600;
    InputSignal signal = Tone(2, kBlock * kBlocks);
    ASSERT_EQ(unit.Connect(signal), 0);

    std::atomic<bool> done{false};
    std::atomic<int> renderFailures{0};
    std::thread audio([&] {
        Output out(2, kBlock);
        AudioTimeStamp ts{};
        for (int b = 0; b < kBlocks; ++b) {
            AudioUnitRenderActionFlags flags = 0;
            if (AudioUnitRender(unit, &flags, &ts, 0, kBlock, &out.List()) != 0) {
                ++renderFailures;
            }
            for (UInt32 c = 0; c < 2; ++c) {
                for (float x : out.Channel(c, kBlock)) {
                    if (!std::isfinite(x)) {
                        ++renderFailures;
                    }
                }
            }
        }
        done = true;
    });

    int controlFailures = 0;
    float monitorSeen = 0;
    for (int i = 0; !done; ++i) {
        // The counter walks through the parameter ids in turn. The oscillator mode gets a whole
        // mode index, the others a step from 0 to 0.9: i = 13 gives 0.3.
        const AudioUnitParameterID id = static_cast<AudioUnitParameterID>(i % kNumberOfParameters);
        const float value = id == kParamOscillatorMode ? static_cast<float>(i % kNumberOfModes)
                                                       : 0.1f * static_cast<float>(i % 10);
        controlFailures +=
            AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0) != 0;
        float back;
        controlFailures += AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &back) != 0;
        if (i % 16 == 0) {
            controlFailures += AudioUnitReset(unit, kAudioUnitScope_Global, 0) != 0;
        }
        float monitor = -1;
        UInt32 size = sizeof(monitor);
        controlFailures +=
            AudioUnitGetProperty(unit, 65000, kAudioUnitScope_Global, 0, &monitor, &size) != 0;
        monitorSeen = std::max(monitorSeen, monitor);
        std::this_thread::yield();
    }
    // Nothing between the start of the thread and this join may return early: destroying a
    // joinable std::thread ends the whole program.
    audio.join();
    EXPECT_EQ(renderFailures.load(), 0);
    EXPECT_EQ(controlFailures, 0);
    EXPECT_GE(monitorSeen, 0.0f);
}

} // namespace
