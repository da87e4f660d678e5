// Small conveniences over Core Foundation: an owning reference and string conversions.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <utility>

namespace vrell {

// Owns one reference (from a Create or Copy call) and releases it.
template <typename Ref> class CFOwned {
  public:
    CFOwned() = default;
    explicit CFOwned(Ref ref) : ref_(ref) {}
    ~CFOwned() { reset(); }
    CFOwned(CFOwned&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFOwned& operator=(CFOwned&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    CFOwned(const CFOwned&) = delete;
    CFOwned& operator=(const CFOwned&) = delete;

    Ref get() const { return ref_; }
    Ref* out() {
        reset();
        return &ref_;
    }
    explicit operator bool() const { return ref_ != nullptr; }
    void reset() {
        if (ref_) CFRelease(ref_);
        ref_ = nullptr;
    }

  private:
    Ref ref_ = nullptr;
};

std::string toStdString(CFStringRef s); // "" for null
CFOwned<CFStringRef> makeCFString(const std::string& s);
std::string urlPath(CFURLRef url);
std::string errorText(CFErrorRef error);

} // namespace vrell
