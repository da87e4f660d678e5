// The object layouts behind the opaque references, shared by the library's sources only.
#pragma once

#include <CoreFoundation/CFRuntime.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cf {

// Fixed ids of the library's own classes; other stand-ins register theirs at run time.
enum : CFTypeID {
    kStringTypeID = 7,
    kDictionaryTypeID = 18,
    kArrayTypeID = 19,
    kDataTypeID = 20,
    kBooleanTypeID = 21,
    kNumberTypeID = 22,
    kErrorTypeID = 23,
    kDateTypeID = 24,
    kURLTypeID = 29,
    kBundleTypeID = 31,
    kFirstDynamicTypeID = 64,
};

// The object as T when cf is non-null and of type id, else null.
template <class T> inline T* as(CFTypeRef ref, CFTypeID id) {
    if (ref == nullptr) return nullptr;
    auto* base = static_cast<const __CFRuntimeBase*>(ref);
    if (base->cfTypeID != id) return nullptr;
    return const_cast<T*>(static_cast<const T*>(base));
}

CFHashCode hashBytes(const void* data, std::size_t size);

// Checks UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF); yields the length in
// UTF-16 units.
bool validUtf8(std::string_view text, CFIndex* utf16Length);

} // namespace cf

struct __CFString : __CFRuntimeBase {
    __CFString(std::string text, CFIndex utf16Length)
        : __CFRuntimeBase(cf::kStringTypeID), utf8(std::move(text)), length(utf16Length) {}
    bool cfEqual(const __CFRuntimeBase* other) const override {
        return utf8 == static_cast<const __CFString*>(other)->utf8;
    }
    CFHashCode cfHash() const override { return cf::hashBytes(utf8.data(), utf8.size()); }
    const char* cfClassName() const override { return "CFString"; }
    const std::string utf8;
    const CFIndex length;
};

namespace cf {
// A new string from UTF-8 that the caller has already checked.
CFStringRef makeString(std::string text);
// A new string, or null if the text is not UTF-8.
CFStringRef makeStringChecked(std::string text);
inline const std::string* text(CFStringRef s) {
    auto* str = as<const __CFString>(s, kStringTypeID);
    return str ? &str->utf8 : nullptr;
}
} // namespace cf

struct __CFNumber : __CFRuntimeBase {
    __CFNumber() : __CFRuntimeBase(cf::kNumberTypeID) {}
    bool cfEqual(const __CFRuntimeBase* other) const override;
    CFHashCode cfHash() const override;
    const char* cfClassName() const override { return "CFNumber"; }
    bool isFloat = false;
    std::int64_t i = 0;
    double d = 0.0;
};

struct __CFBoolean : __CFRuntimeBase {
    explicit __CFBoolean(bool v) : __CFRuntimeBase(cf::kBooleanTypeID), value(v) {
        cfImmortal = true;
    }
    bool cfEqual(const __CFRuntimeBase* other) const override { return this == other; }
    CFHashCode cfHash() const override { return value ? 1 : 0; }
    const char* cfClassName() const override { return "CFBoolean"; }
    const bool value;
};

struct __CFDate : __CFRuntimeBase {
    explicit __CFDate(double at) : __CFRuntimeBase(cf::kDateTypeID), time(at) {}
    bool cfEqual(const __CFRuntimeBase* other) const override {
        return time == static_cast<const __CFDate*>(other)->time;
    }
    CFHashCode cfHash() const override { return static_cast<CFHashCode>(time); }
    const char* cfClassName() const override { return "CFDate"; }
    const double time;
};

struct __CFData : __CFRuntimeBase {
    __CFData() : __CFRuntimeBase(cf::kDataTypeID) {}
    bool cfEqual(const __CFRuntimeBase* other) const override {
        return bytes == static_cast<const __CFData*>(other)->bytes;
    }
    CFHashCode cfHash() const override { return cf::hashBytes(bytes.data(), bytes.size()); }
    const char* cfClassName() const override { return "CFData"; }
    std::vector<UInt8> bytes;
    bool isMutable = false;
    CFIndex capacity = 0; // 0: unlimited
};

struct __CFArray : __CFRuntimeBase {
    __CFArray() : __CFRuntimeBase(cf::kArrayTypeID) {}
    ~__CFArray() override;
    bool cfEqual(const __CFRuntimeBase* other) const override;
    CFHashCode cfHash() const override { return values.size(); }
    const char* cfClassName() const override { return "CFArray"; }
    std::vector<const void*> values;
    CFArrayCallBacks callbacks{};
    bool isMutable = false;
};

struct __CFDictionary : __CFRuntimeBase {
    __CFDictionary() : __CFRuntimeBase(cf::kDictionaryTypeID) {}
    ~__CFDictionary() override;
    bool cfEqual(const __CFRuntimeBase* other) const override;
    CFHashCode cfHash() const override { return keys.size(); }
    const char* cfClassName() const override { return "CFDictionary"; }

    CFIndex find(const void* key) const;
    void rebuildIndex();

    std::vector<const void*> keys;
    std::vector<const void*> values;
    std::unordered_multimap<CFHashCode, std::size_t> index;
    CFDictionaryKeyCallBacks keyCallbacks{};
    CFDictionaryValueCallBacks valueCallbacks{};
    bool isMutable = false;
};

struct __CFURL : __CFRuntimeBase {
    __CFURL(std::string p, bool dir);
    ~__CFURL() override;
    bool cfEqual(const __CFRuntimeBase* other) const override {
        auto* o = static_cast<const __CFURL*>(other);
        return path == o->path && isDirectory == o->isDirectory;
    }
    CFHashCode cfHash() const override { return cf::hashBytes(path.data(), path.size()); }
    const char* cfClassName() const override { return "CFURL"; }
    const std::string path; // absolute, no trailing '/' except for the root
    const bool isDirectory;
    CFStringRef string = nullptr;
};

namespace cf {
CFURLRef makeFileURL(const std::string& path, bool isDirectory);
inline const __CFURL* url(CFURLRef u) {
    return as<const __CFURL>(u, kURLTypeID);
}
} // namespace cf

struct __CFError : __CFRuntimeBase {
    __CFError() : __CFRuntimeBase(cf::kErrorTypeID) {}
    ~__CFError() override;
    const char* cfClassName() const override { return "CFError"; }
    CFStringRef domain = nullptr;
    CFIndex code = 0;
    CFDictionaryRef userInfo = nullptr;
};

namespace cf {
// A new error whose user info holds description under kCFErrorDescriptionKey.
CFErrorRef makeError(CFErrorDomain domain, CFIndex code, const std::string& description);
// Stores a new error in *out when out is non-null.
void setError(CFErrorRef* out, CFErrorDomain domain, CFIndex code, const std::string& description);
} // namespace cf
