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

    // Thread-safe; the bar first appears with the first update (so that warnings printed
    // before the work starts keep their own lines) and redraws only when its step changes.
    void update(size_t done);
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
