// The one owner of a Core Foundation reference in vrell and its tests: the reference a Create
// or Copy call (or a property) hands over, released once when the owner goes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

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
    // Passes as the reference itself to the Core Foundation calls (and tests as one).
    operator Ref() const { return ref_; }
    void reset() {
        if (ref_) CFRelease(ref_);
        ref_ = nullptr;
    }

  private:
    Ref ref_ = nullptr;
};

} // namespace vrell
