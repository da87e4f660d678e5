// Waiting for something another process or thread does: the condition is polled until it
// holds or the time-out passes, never a fixed sleep that guesses when it has happened. The
// time-outs are generous (a loaded two-core machine), and the caller's failure message says
// what was waited for.
#pragma once

#include <chrono>
#include <thread>

namespace vrelltest {

// Long enough for anything a test waits for on a slow, busy machine.
constexpr double kPatience = 30;

// Polls `done` every `poll` until it returns true (true) or `seconds` pass (false).
template <typename Condition>
bool waitUntil(Condition&& done, double seconds = kPatience,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace vrelltest
