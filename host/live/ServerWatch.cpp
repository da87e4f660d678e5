// The watching thread: Client::watchServer() twenty times a second, each call timed.
#include "ServerWatch.h"

namespace vrell::live {
namespace {

std::int64_t now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

ServerWatch::ServerWatch(Client& client, std::chrono::milliseconds answerWithin)
    : shared_(std::make_shared<Shared>()), answerWithin_(answerWithin) {
    thread_ = std::thread([shared = shared_, &client] {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (!shared->wake.wait_for(lock, std::chrono::milliseconds(50),
                                      [&] { return shared->quit; })) {
            lock.unlock();
            shared->callSince.store(now());
            client.watchServer();
            shared->callSince.store(0);
            lock.lock();
        }
        shared->ended.store(true);
    });
}

ServerWatch::~ServerWatch() {
    stop();
    // The command waits for the end itself and leaves the process when it does not come; this
    // wait serves the way out on an exception.
    const auto end = std::chrono::steady_clock::now() + answerWithin_;
    while (!ended() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended()) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

bool ServerWatch::stalled() const {
    const std::int64_t since = shared_->callSince.load();
    return since != 0 && std::chrono::steady_clock::duration(now() - since) > answerWithin_;
}

void ServerWatch::stop() {
    {
        const std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
}

} // namespace vrell::live
