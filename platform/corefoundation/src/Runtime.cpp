// Reference counting, type ids and the generic calls every object answers.
#include "Internal.h"

#include <atomic>
#include <cstdio>

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorNull = nullptr;

namespace {
// Next id to hand out. It is atomic, so classes can be registered from several threads without a
// lock.
std::atomic<CFTypeID> sNextTypeID{cf::kFirstDynamicTypeID};

const __CFRuntimeBase* base(CFTypeRef cf) {
    return static_cast<const __CFRuntimeBase*>(cf);
}
} // namespace

// The post-increment is one atomic step that returns the old value, so two callers cannot get the
// same id.
CFTypeID _CFRuntimeRegisterClass(const char* /*className*/) {
    return sNextTypeID++;
}

CFHashCode cf::hashBytes(const void* data, std::size_t size) {
    // FNV-1a: tiny, and good enough for the small tables property lists make.
    std::uint64_t h = 1469598103934665603ull;
    auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return static_cast<CFHashCode>(h);
}

CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf == nullptr) return nullptr;
    auto* b = const_cast<__CFRuntimeBase*>(base(cf));
    // Relaxed order is enough: the caller already holds a reference, and adding another publishes
    // no data.
    if (!b->cfImmortal) b->cfRetainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (cf == nullptr) return;
    auto* b = const_cast<__CFRuntimeBase*>(base(cf));
    if (b->cfImmortal) return;
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference. Acquire-release order makes other threads' earlier writes to the object visible
    // before it is deleted.
    if (b->cfRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (cf == nullptr) return 0;
    auto* b = base(cf);
    // Constants report a count no balanced use can bring down.
    if (b->cfImmortal) return 0x7FFFFFFF;
    return b->cfRetainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf ? base(cf)->cfTypeID : 0;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    if (cf1 == cf2) return true;
    if (cf1 == nullptr || cf2 == nullptr) return false;
    // Comparing type ids first means that cfEqual is called just with an object of the same type
    // id.
    if (base(cf1)->cfTypeID != base(cf2)->cfTypeID) return false;
    return base(cf1)->cfEqual(base(cf2));
}

CFHashCode CFHash(CFTypeRef cf) {
    return cf ? base(cf)->cfHash() : 0;
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (cf == nullptr) return cf::makeString("(null)");
    // A string is described by its own text; other objects get their class name and address.
    if (auto* s = cf::text(static_cast<CFStringRef>(cf))) return cf::makeString(*s);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "<%s %p>", base(cf)->cfClassName(), cf);
    return cf::makeString(buffer);
}
