// Bytes, with an atomic write to a file.
#pragma once

#include <Foundation/NSString.h>

#include <cstdint>
#include <vector>

class NSData {
  public:
    NSData() = default;
    explicit NSData(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    static NSData dataWithContentsOfFile(const NSString& path); // empty when unreadable

    const std::uint8_t* bytes() const { return bytes_.data(); }
    std::size_t length() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& vector() const { return bytes_; }

    // atomically: written to a temporary file beside the target, then renamed over it, so a
    // reader never sees half a file. False on any failure (nothing is left behind then).
    bool writeToFile(const NSString& path, bool atomically) const;

  private:
    std::vector<std::uint8_t> bytes_;
};
