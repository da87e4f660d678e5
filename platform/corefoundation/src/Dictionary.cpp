// Key-value collections, in insertion order, with a hash index for lookups.
#include "Internal.h"

namespace {
// Returns the pointer that the dictionary will store, which is why a retain callback may also hand
// back a different object, as copyString does.
const void* retainValue(CFAllocatorRef, const void* v) {
    return CFRetain(v);
}
// Strings are stored as copies and other objects are merely retained. Either way the dictionary
// gains one reference, which releaseValue gives back.
const void* copyString(CFAllocatorRef, const void* v) {
    if (cf::text(static_cast<CFStringRef>(v)))
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(v));
    return CFRetain(v);
}
void releaseValue(CFAllocatorRef, const void* v) {
    CFRelease(v);
}
Boolean equalValues(const void* a, const void* b) {
    return CFEqual(a, b);
}
CFHashCode hashValue(const void* v) {
    return CFHash(v);
}

// Null or an object of another class gives null, which the public functions below answer with
// zero, false, null or no action.
__CFDictionary* dict(CFTypeRef d) {
    return cf::as<__CFDictionary>(d, cf::kDictionaryTypeID);
}
__CFDictionary* mutableDict(CFMutableDictionaryRef d) {
    auto* p = dict(d);
    return p && p->isMutable ? p : nullptr;
}

// Without a hash callback the pointer itself is the hash. This pairs with find, which compares
// pointers when there is no equal callback; the two callbacks must agree, or equal keys land under
// different hashes and are missed.
CFHashCode hashKey(const __CFDictionary* d, const void* key) {
    return d->keyCallbacks.hash ? d->keyCallbacks.hash(key) : reinterpret_cast<CFHashCode>(key);
}

// Callbacks are copied by value, so the caller's structs need not outlive the dictionary. A null
// struct leaves the callbacks zeroed: keys and values are then plain pointers that are neither
// retained nor released.
__CFDictionary* create(const CFDictionaryKeyCallBacks* kc, const CFDictionaryValueCallBacks* vc,
                       bool isMutable) {
    auto* d = new __CFDictionary();
    if (kc) d->keyCallbacks = *kc;
    if (vc) d->valueCallbacks = *vc;
    d->isMutable = isMutable;
    return d;
}

// All insertion goes through here. With replace false an existing entry is kept, as
// CFDictionaryAddValue needs; with add false an absent key is ignored. On replacement only the
// value changes: the key first stored and its position stay.
void set(__CFDictionary* d, const void* key, const void* value, bool replace, bool add) {
    const CFIndex at = d->find(key);
    auto retainV = [&](const void* v) {
        return d->valueCallbacks.retain ? d->valueCallbacks.retain(nullptr, v) : v;
    };
    if (at != kCFNotFound) {
        if (!replace) return;
        // Retain the new value before releasing the old: they may be the same object.
        const void* old = d->values[static_cast<std::size_t>(at)];
        d->values[static_cast<std::size_t>(at)] = retainV(value);
        if (d->valueCallbacks.release) d->valueCallbacks.release(nullptr, old);
        return;
    }
    if (!add) return;
    // The retain callback may return a copy, so the returned pointer is what gets stored, and
    // later released, in place of the caller's key.
    const void* k = d->keyCallbacks.retain ? d->keyCallbacks.retain(nullptr, key) : key;
    d->keys.push_back(k);
    d->values.push_back(retainV(value));
    // The index maps a hash to a position in keys and values, so it is filled after the push. It
    // hashes the stored key, and a copying retain callback must therefore yield a key with the
    // same hash as the original.
    d->index.emplace(hashKey(d, k), d->keys.size() - 1);
}

// Each entry goes through set, so the copy takes its own references under the source's callbacks
// and keeps the insertion order. The values themselves are not cloned beyond what the retain
// callback does.
__CFDictionary* copyInto(const __CFDictionary* src, bool isMutable) {
    auto* d = create(&src->keyCallbacks, &src->valueCallbacks, isMutable);
    for (std::size_t i = 0; i < src->keys.size(); ++i)
        set(d, src->keys[i], src->values[i], true, true);
    return d;
}
} // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, retainValue, releaseValue, CFCopyDescription, equalValues, hashValue};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, copyString, releaseValue, CFCopyDescription, equalValues, hashValue};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainValue, releaseValue,
                                                                    CFCopyDescription, equalValues};

// Gives back the references that set took. The keys and values vectors have the same length
// throughout, so one loop covers both.
__CFDictionary::~__CFDictionary() {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keyCallbacks.release) keyCallbacks.release(nullptr, keys[i]);
        if (valueCallbacks.release) valueCallbacks.release(nullptr, values[i]);
    }
}

// Different keys can share a hash, so each candidate with the hash is confirmed by the equal
// callback or by pointer. The result is a position valid for both vectors, until an entry is
// removed.
CFIndex __CFDictionary::find(const void* key) const {
    auto [first, last] = index.equal_range(hashKey(this, key));
    for (auto it = first; it != last; ++it) {
        const void* k = keys[it->second];
        if (keyCallbacks.equal ? keyCallbacks.equal(k, key) : k == key)
            return static_cast<CFIndex>(it->second);
    }
    return kCFNotFound;
}

// Needed after a removal because later positions shift. With A, B and C at 0, 1 and 2, erasing B
// moves C to 1 while the index would still say 2. The cost is one hash per remaining key.
void __CFDictionary::rebuildIndex() {
    index.clear();
    for (std::size_t i = 0; i < keys.size(); ++i)
        index.emplace(hashKey(this, keys[i]), i);
}

// Order does not matter. Keys are unique within a dictionary, so equal counts plus a match in the
// other for each key here are enough. Lookup uses the other dictionary's key callbacks, value
// comparison this one's.
bool __CFDictionary::cfEqual(const __CFRuntimeBase* other) const {
    auto* o = static_cast<const __CFDictionary*>(other);
    if (keys.size() != o->keys.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const CFIndex at = o->find(keys[i]);
        if (at == kCFNotFound) return false;
        const void* mine = values[i];
        const void* theirs = o->values[static_cast<std::size_t>(at)];
        if (!(valueCallbacks.equal ? valueCallbacks.equal(mine, theirs) : mine == theirs))
            return false;
    }
    return true;
}

CFTypeID CFDictionaryGetTypeID(void) {
    return cf::kDictionaryTypeID;
}

// Repeated keys are allowed: the last value wins, at the position of the first occurrence. The
// pairs a=1, b=2, a=3 give a=3, b=2.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) return nullptr;
    auto* d = create(keyCallBacks, valueCallBacks, false);
    for (CFIndex i = 0; i < numValues; ++i)
        set(d, keys[i], values[i], true, true);
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    auto* src = dict(theDict);
    return src ? copyInto(src, false) : nullptr;
}

// Capacity is only checked for being negative. Unlike in mutable data, it is not stored and sets
// no limit.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    if (capacity < 0) return nullptr;
    return create(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict) {
    auto* src = dict(theDict);
    if (!src || capacity < 0) return nullptr;
    return copyInto(src, true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    auto* d = dict(theDict);
    return d ? static_cast<CFIndex>(d->keys.size()) : 0;
}

// The result tells an absent key from one whose stored value is null. The value handed out is
// borrowed, with no reference added.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key,
                                      const void** value) {
    auto* d = dict(theDict);
    if (!d) return false;
    const CFIndex at = d->find(key);
    if (at == kCFNotFound) return false;
    if (value) *value = d->values[static_cast<std::size_t>(at)];
    return true;
}

// Null can mean either an absent key or a stored null; CFDictionaryGetValueIfPresent tells them
// apart.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const void* value = nullptr;
    return CFDictionaryGetValueIfPresent(theDict, key, &value) ? value : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
}

// The caller's arrays need room for CFDictionaryGetCount entries. Either may be null to skip that
// half, and position i in both belongs to the same pair.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    auto* d = dict(theDict);
    if (!d) return;
    for (std::size_t i = 0; i < d->keys.size(); ++i) {
        if (keys) keys[i] = d->keys[i];
        if (values) values[i] = d->values[i];
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = mutableDict(theDict)) set(d, key, value, true, true);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = mutableDict(theDict)) set(d, key, value, false, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    auto* d = mutableDict(theDict);
    if (!d) return;
    const CFIndex at = d->find(key);
    if (at == kCFNotFound) return;
    const void* k = d->keys[static_cast<std::size_t>(at)];
    const void* v = d->values[static_cast<std::size_t>(at)];
    // The entry is taken out and the index rebuilt before any release callback runs, so a callback
    // that reaches this dictionary finds it consistent. The pointers were saved above because
    // erasing drops them.
    d->keys.erase(d->keys.begin() + at);
    d->values.erase(d->values.begin() + at);
    d->rebuildIndex();
    if (d->keyCallbacks.release) d->keyCallbacks.release(nullptr, k);
    if (d->valueCallbacks.release) d->valueCallbacks.release(nullptr, v);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    auto* d = mutableDict(theDict);
    if (!d) return;
    // The contents are swapped into locals first, so release callbacks run against a dictionary
    // that is already empty.
    std::vector<const void*> keys, values;
    keys.swap(d->keys);
    values.swap(d->values);
    d->index.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (d->keyCallbacks.release) d->keyCallbacks.release(nullptr, keys[i]);
        if (d->valueCallbacks.release) d->valueCallbacks.release(nullptr, values[i]);
    }
}
