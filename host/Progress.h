// A one-line progress bar on standard error, drawn only when standard error is a terminal
// (and not under --quiet), so that logs and pipes stay clean.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace vrell {

class Progress {
public:
    Progress(std::string label, size_t total, bool quiet);
    ~Progress(); // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(size_t done); // thread-safe; redraws only when the shown step changes
    bool visible() const { return enabled_; }

private:
    void draw(size_t done);

    std::string label_;
    size_t total_;
    bool enabled_;
    int shown_ = -1;
    std::mutex mutex_;
};

} // namespace vrell
