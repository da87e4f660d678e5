// The editor window's player: it plays at the input's pace, and stopping it ends its wait
// for the next block at once, however far away that block's moment is.
#include "host/window/EffectPlayer.h"

#include "Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace vrell {
namespace {

Audio silence(double rate, std::size_t frames) {
    Audio a;
    a.sampleRate = rate;
    a.channels.assign(2, std::vector<float>(frames));
    return a;
}

// Waits up to a minute for `done`; a loaded machine gets there long before.
template <typename F> bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// At 1 kHz the second block of 65536 frames (the most the effect takes in one call) is due
// more than a minute after the first: stop() must not wait for it.
TEST(EffectPlayer, StopEndsTheWaitForTheNextBlock) {
    Component component(VRELL_TEST_COMPONENT);
    Instance instance(component);
    const std::uint32_t block = 65536;
    EffectPlayer player(instance, silence(1000, 4096), block);
    player.start();
    ASSERT_TRUE(eventually([&] { return player.framesRendered() >= block; }))
        << "the player rendered no first block within a minute";
    auto stopped = std::async(std::launch::async, [&] { player.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "stop() did not return within 30 s: the player still waits for its next block";
    EXPECT_EQ(player.framesRendered(), block);
    EXPECT_EQ(player.failure(), noErr);
}

TEST(EffectPlayer, RefusesAnInputAtAnAbsurdRate) {
    Component component(VRELL_TEST_COMPONENT);
    Instance instance(component);
    EXPECT_THROW(EffectPlayer(instance, silence(1, 4096)), UserError);
}

} // namespace
} // namespace vrell
