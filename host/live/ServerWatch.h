// The JACK server's health, watched from a thread of its own. A server that stops answering
// (stopped, swapped out, hung) blocks every request to it; on this thread that blocks only
// the watch, so the command goes on taking signals and closing its window, and a request that
// stays unanswered for too long counts as a server that went away.
#pragma once

#include "LiveClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vrell::live {

class ServerWatch {
  public:
    // Starts watching an activated client; a probe unanswered after `answerWithin` is a stall.
    ServerWatch(Client& client, std::chrono::milliseconds answerWithin);
    // Ends the watch; a thread still waiting for the server is left to the process's end.
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // True once a request to the server has gone unanswered for longer than answerWithin.
    bool stalled() const;
    // Asks the thread to end; ended() says when it has.
    void stop();
    bool ended() const { return shared_->ended.load(); }

  private:
    // What the thread touches, kept alive by the thread itself so that a thread left behind
    // in a request never outlives what it writes to.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool quit = false;
        std::atomic<bool> ended{false};
        // When the call in progress began (steady clock), or 0 between calls.
        std::atomic<std::int64_t> callSince{0};
    };

    std::shared_ptr<Shared> shared_;
    std::chrono::milliseconds answerWithin_;
    std::thread thread_;
};

} // namespace vrell::live
