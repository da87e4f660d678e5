// Progress bar drawing.
#include "host/commands/Progress.h"

#include "host/StandardError.h"

#include <cstdio>
#include <unistd.h>

namespace vrell {

Progress::Progress(std::string label, size_t total, bool quiet)
    : label_(std::move(label)), total_(total), enabled_(!quiet && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
    // Until the first draw shown_ is still -1, so there is no bar to erase.
    if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\r\033[K");
}

void Progress::update(size_t done) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    draw(done);
}

void Progress::draw(size_t done) {
    constexpr int kWidth = 30;
    // A total of zero counts as complete, which also avoids dividing by zero. Division rounds
    // down: 499 of 1000 gives 49 percent, and 49 * 30 / 100 then fills 14 of the 30 cells.
    const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    if (percent == shown_) return;
    shown_ = percent;
    const int filled = percent * kWidth / 100;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    char line[64];
    std::snprintf(line, sizeof line, "\r[%s] %3d%%  ", bar, percent);
    printToStandardError(line + label_ + "\033[K");
}

} // namespace vrell
