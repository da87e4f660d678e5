// Byte buffers.
#include "Internal.h"

#include <cstring>

namespace {
// A null reference or an object of another class yields null, so the functions below treat a bad
// reference as absent data rather than reading it under the wrong layout.
__CFData* data(CFTypeRef d) {
    return cf::as<__CFData>(d, cf::kDataTypeID);
}
// The flag is tested at run time because a cast can turn an immutable reference into a
// CFMutableDataRef; the setters then do nothing.
__CFData* mutableData(CFMutableDataRef d) {
    auto* p = data(d);
    return p && p->isMutable ? p : nullptr;
}
} // namespace

CFTypeID CFDataGetTypeID(void) {
    return cf::kDataTypeID;
}

// Null bytes are accepted with length 0 and give an empty object; null with a positive length, or
// a negative length, gives null.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    auto* d = new __CFData();
    if (length > 0) d->bytes.assign(bytes, bytes + length);
    return d;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    auto* src = data(theData);
    if (!src) return nullptr;
    auto* d = new __CFData();
    // The vector is copied, so later changes to the source do not show here. The mutable flag and
    // the capacity are left behind.
    d->bytes = src->bytes;
    return d;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    if (capacity < 0) return nullptr;
    auto* d = new __CFData();
    d->isMutable = true;
    d->capacity = capacity;
    return d;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData) {
    auto* src = data(theData);
    // Capacity 0 means no limit. Otherwise the source must fit: 5 bytes with a capacity of 4 give
    // null, not a truncated copy.
    if (!src || capacity < 0 ||
        (capacity > 0 && static_cast<CFIndex>(src->bytes.size()) > capacity))
        return nullptr;
    auto* d = new __CFData();
    d->bytes = src->bytes;
    d->isMutable = true;
    d->capacity = capacity;
    return d;
}

CFIndex CFDataGetLength(CFDataRef theData) {
    auto* d = data(theData);
    return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

// The pointer is borrowed from the vector and can dangle once CFDataSetLength or CFDataAppendBytes
// resizes it.
const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    auto* d = data(theData);
    return d ? d->bytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    auto* d = mutableData(theData);
    return d ? d->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    auto* d = data(theData);
    // Length is compared with what remains after location, since adding the two could overflow.
    // With 10 bytes and location 8, a length up to 2 passes; otherwise the buffer stays untouched.
    if (!d || buffer == nullptr || range.location < 0 || range.length < 0 ||
        range.location > static_cast<CFIndex>(d->bytes.size()) ||
        range.length > static_cast<CFIndex>(d->bytes.size()) - range.location)
        return;
    if (range.length > 0) std::memcpy(buffer, d->bytes.data() + range.location, range.length);
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    auto* d = mutableData(theData);
    if (!d || length < 0 || (d->capacity > 0 && length > d->capacity)) return;
    // Growing fills the new bytes with zeros; shrinking drops the tail.
    d->bytes.resize(static_cast<std::size_t>(length), 0);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    auto* d = mutableData(theData);
    if (!d || length <= 0 || bytes == nullptr) return;
    // An append is all or nothing: with capacity 8 and 6 bytes held, adding 3 leaves the data
    // unchanged.
    if (d->capacity > 0 && static_cast<CFIndex>(d->bytes.size()) + length > d->capacity) return;
    d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}
