// The log: printf-style messages to standard error, or to a sink that tests install.
#pragma once

#include <functional>
#include <string>
#include <vector>

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Our own: replaces where messages go (null restores standard error); returns the old sink.
using NSLogSink = std::function<void(const std::string& message)>;
NSLogSink NSLogSetSink(NSLogSink sink);

// Our own: collects every message logged while it lives (nests; restores the previous sink).
class NSLogCapture {
  public:
    NSLogCapture();
    ~NSLogCapture();
    NSLogCapture(const NSLogCapture&) = delete;
    NSLogCapture& operator=(const NSLogCapture&) = delete;
    const std::vector<std::string>& messages() const { return messages_; }

  private:
    std::vector<std::string> messages_;
    NSLogSink previous_;
};
