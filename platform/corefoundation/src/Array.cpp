// Ordered collections.
#include "Internal.h"

namespace {
const void* retainValue(CFAllocatorRef, const void* v) {
    return CFRetain(v);
}
void releaseValue(CFAllocatorRef, const void* v) {
    CFRelease(v);
}
Boolean equalValues(const void* a, const void* b) {
    return CFEqual(a, b);
}

__CFArray* array(CFTypeRef a) {
    return cf::as<__CFArray>(a, cf::kArrayTypeID);
}
// Null both for a non-array and for an array created immutable, so the mutating functions below
// silently do nothing on such input.
__CFArray* mutableArray(CFMutableArrayRef a) {
    auto* p = array(a);
    return p && p->isMutable ? p : nullptr;
}

// Yields the pointer to store, which is whatever the retain callback returns and may differ from
// v. Without a callback the raw pointer is stored and the array holds no reference. Each value
// must pass through here once when it goes in, to pair with one release() when it leaves.
const void* retained(const __CFArray* a, const void* v) {
    return a->callbacks.retain ? a->callbacks.retain(nullptr, v) : v;
}
void release(const __CFArray* a, const void* v) {
    if (a->callbacks.release) a->callbacks.release(nullptr, v);
}
bool same(const __CFArray* a, const void* x, const void* y) {
    return a->callbacks.equal ? a->callbacks.equal(x, y) : x == y;
}

// A null callBacks keeps the callbacks the object was constructed with. They must be settled
// before the first value goes in, since retained() reads them from the array.
__CFArray* create(const CFArrayCallBacks* callBacks, bool isMutable) {
    auto* a = new __CFArray();
    if (callBacks) a->callbacks = *callBacks;
    a->isMutable = isMutable;
    return a;
}

// Compares length with the room left after location instead of adding the two, which could
// overflow. With 5 values, {3, 2} passes because 2 <= 5 - 3, {3, 3} fails, and the empty range {5,
// 0} passes.
bool validRange(const __CFArray* a, CFRange r) {
    return r.location >= 0 && r.length >= 0 &&
           r.location <= static_cast<CFIndex>(a->values.size()) &&
           r.length <= static_cast<CFIndex>(a->values.size()) - r.location;
}
} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainValue, releaseValue, CFCopyDescription,
                                                equalValues};

__CFArray::~__CFArray() {
    for (const void* v : values)
        release(this, v);
}

// Order matters, and only this array's equal callback is consulted, not the other's. The cast is
// unchecked, so other must already be known to be an array.
bool __CFArray::cfEqual(const __CFRuntimeBase* other) const {
    auto* o = static_cast<const __CFArray*>(other);
    if (values.size() != o->values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!same(this, values[i], o->values[i])) return false;
    return true;
}

CFTypeID CFArrayGetTypeID(void) {
    return cf::kArrayTypeID;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (values == nullptr && numValues > 0)) return nullptr;
    auto* a = create(callBacks, false);
    a->values.reserve(static_cast<std::size_t>(numValues));
    for (CFIndex i = 0; i < numValues; ++i)
        a->values.push_back(retained(a, values[i]));
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
    auto* src = array(theArray);
    if (!src) return nullptr;
    // The copy takes over the source's callbacks and retains each value again through them, so
    // either array can be destroyed first.
    auto* a = create(&src->callbacks, false);
    for (const void* v : src->values)
        a->values.push_back(retained(a, v));
    return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks) {
    // The capacity is only tested for being negative; it neither reserves storage nor limits
    // growth.
    if (capacity < 0) return nullptr;
    return create(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) {
    auto* src = array(theArray);
    if (!src || capacity < 0) return nullptr;
    auto* a = create(&src->callbacks, true);
    for (const void* v : src->values)
        a->values.push_back(retained(a, v));
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    auto* a = array(theArray);
    return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    auto* a = array(theArray);
    if (!a || idx < 0 || idx >= static_cast<CFIndex>(a->values.size())) return nullptr;
    return a->values[static_cast<std::size_t>(idx)];
}

// The result counts from the start of the array, not of the range: with range {2, 3}, a match in
// the range's second slot returns 3.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    auto* a = array(theArray);
    if (!a || !validRange(a, range)) return kCFNotFound;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        if (same(a, a->values[static_cast<std::size_t>(i)], value)) return i;
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    if (auto* a = mutableArray(theArray)) a->values.push_back(retained(a, value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    auto* a = mutableArray(theArray);
    // An idx equal to the count is allowed and appends.
    if (!a || idx < 0 || idx > static_cast<CFIndex>(a->values.size())) return;
    a->values.insert(a->values.begin() + idx, retained(a, value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    auto* a = mutableArray(theArray);
    if (!a || idx < 0 || idx > static_cast<CFIndex>(a->values.size())) return;
    if (idx == static_cast<CFIndex>(a->values.size())) {
        a->values.push_back(retained(a, value));
        return;
    }
    const void* old = a->values[static_cast<std::size_t>(idx)];
    // The new value is retained before the old one is released, so storing the same object again
    // cannot drop its last reference in between.
    a->values[static_cast<std::size_t>(idx)] = retained(a, value);
    release(a, old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    auto* a = mutableArray(theArray);
    if (!a || idx < 0 || idx >= static_cast<CFIndex>(a->values.size())) return;
    const void* old = a->values[static_cast<std::size_t>(idx)];
    // The slot goes before the release, because the callback may run other code that must not find
    // the released pointer in the array.
    a->values.erase(a->values.begin() + idx);
    release(a, old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    auto* a = mutableArray(theArray);
    if (!a) return;
    std::vector<const void*> old;
    // Swapping empties the array before the first release, so a callback that reads or changes
    // this array cannot disturb the loop.
    old.swap(a->values);
    for (const void* v : old)
        release(a, v);
}
