// Strings: UTF-8 inside, UTF-16 lengths outside, constants interned for the process's life.
#include "Internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

// Checks the text and counts its UTF-16 units in one pass. *utf16Length is written just on
// success, so callers set it to 0 beforehand.
bool cf::validUtf8(std::string_view text, CFIndex* utf16Length) {
    CFIndex units = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            ++units;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes must all fit in what is left. A lone 0xC3 at
        // the end has n - i = 1 and extra = 1, so it fails before the loop can read past the text.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each number of extra bytes. It rejects overlong forms: C0
        // 80 decodes to 0, which is below 0x80. Surrogates and values above 0x10FFFF are refused
        // as well.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points from 0x10000 up take a surrogate pair in UTF-16. E2 82 AC (U+20AC) counts 1,
        // F0 9F 98 80 (U+1F600) counts 2.
        units += cp >= 0x10000 ? 2 : 1;
        i += extra + 1;
    }
    if (utf16Length) *utf16Length = units;
    return true;
}

// Does not refuse invalid UTF-8: the bytes are kept and the length stays 0. Text that has not been
// checked belongs in makeStringChecked.
CFStringRef cf::makeString(std::string text) {
    CFIndex length = 0;
    validUtf8(text, &length);
    return new __CFString(std::move(text), length);
}

CFStringRef cf::makeStringChecked(std::string text) {
    CFIndex length = 0;
    if (!validUtf8(text, &length)) return nullptr;
    return new __CFString(std::move(text), length);
}

namespace {
// ASCII text has the same bytes in UTF-8, so text that passes here can be copied without
// conversion.
bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Text in the given encoding to UTF-8; false when it is not valid there.
bool decode(const char* bytes, std::size_t size, CFStringEncoding encoding, std::string* out) {
    std::string_view in(bytes, size);
    switch (encoding) {
    case kCFStringEncodingUTF8:
        if (!cf::validUtf8(in, nullptr)) return false;
        *out = std::string(in);
        return true;
    case kCFStringEncodingASCII:
        if (!isAscii(in)) return false;
        *out = std::string(in);
        return true;
    case kCFStringEncodingMacRoman:
        // Only the ASCII half is needed; the rest becomes '?' rather than failing.
        out->assign(in);
        for (char& c : *out)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        return true;
    default:
        return false;
    }
}
} // namespace

CFTypeID CFStringGetTypeID(void) {
    return cf::kStringTypeID;
}

// Equal texts give the same pointer, from any thread. The table is allocated with new and not
// deleted, so constants stay usable while other static objects are being destroyed at exit.
CFStringRef __CFStringMakeConstantString(const char* cStr) {
    static std::mutex mutex;
    static auto* table = new std::unordered_map<std::string, __CFString*>();
    if (cStr == nullptr) cStr = "";
    std::lock_guard lock(mutex);
    auto [it, inserted] = table->try_emplace(cStr, nullptr);
    if (inserted) {
        CFIndex length = 0;
        cf::validUtf8(it->first, &length);
        it->second = new __CFString(it->first, length);
        // Set under the lock, before the pointer is handed out, so that no CFRelease can delete a
        // string the table still points to.
        it->second->cfImmortal = true;
    }
    return it->second;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) return nullptr;
    std::string text;
    if (!decode(cStr, std::strlen(cStr), encoding, &text)) return nullptr;
    return cf::makeString(std::move(text));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean) {
    // A null pointer is accepted with a count of 0 and gives an empty string. Unlike
    // CFStringCreateWithCString, this call takes its size from the caller, so null bytes inside
    // the text are kept.
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) return nullptr;
    std::string text;
    if (!decode(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes), encoding,
                &text))
        return nullptr;
    return cf::makeString(std::move(text));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    if (!cf::text(theString)) return nullptr;
    return static_cast<CFStringRef>(CFRetain(theString)); // immutable: a copy is the same
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFDictionaryRef, CFStringRef format, ...) {
    const std::string* fmt = cf::text(format);
    if (!fmt) return nullptr;
    va_list args;
    va_start(args, format);
    // A va_list can be walked just once, and the text is formatted twice: first to measure it,
    // then to write it. Each list needs its own va_end on every path.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, fmt->c_str(), args);
    va_end(args);
    if (size < 0) {
        va_end(again);
        return nullptr;
    }
    // vsnprintf also writes a terminating null, so the buffer is one larger than the text and the
    // resize below cuts it off. For "abc", size is 3 and the buffer 4.
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt->c_str(), again);
    va_end(again);
    out.resize(static_cast<std::size_t>(size));
    // The arguments can bring in bytes that are not UTF-8, so the result is checked and may be
    // null.
    return cf::makeStringChecked(std::move(out));
}

CFIndex CFStringGetLength(CFStringRef theString) {
    auto* s = cf::as<const __CFString>(theString, cf::kStringTypeID);
    return s ? s->length : 0;
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    if (buffer == nullptr || bufferSize <= 0) return false;
    // Set before the other checks, so a failure after this point leaves an empty string in the
    // buffer.
    buffer[0] = '\0';
    const std::string* s = cf::text(theString);
    if (!s) return false;
    if (encoding != kCFStringEncodingUTF8 && !isAscii(*s)) return false;
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII &&
        encoding != kCFStringEncodingMacRoman)
        return false;
    // A text that does not fit is refused, not cut short. Five bytes need a bufferSize of at least
    // 6 for the terminating null.
    if (static_cast<CFIndex>(s->size()) + 1 > bufferSize) return false;
    std::memcpy(buffer, s->c_str(), s->size() + 1);
    return true;
}

// The pointer leads into the string's own storage, so it is good just while the string is alive
// and must not be freed. Null means that the text is not available this way in that encoding.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    const std::string* s = cf::text(theString);
    if (!s) return nullptr;
    if (encoding == kCFStringEncodingUTF8) return s->c_str();
    if ((encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingMacRoman) &&
        isAscii(*s))
        return s->c_str();
    return nullptr;
}

// The terminating null is not included; a caller sizing a buffer for CFStringGetCString has to add
// 1.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) return kCFNotFound;
    // One UTF-16 unit is at most three UTF-8 bytes (a pair of units makes four).
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

namespace {
// Walks both texts together and compares runs of digits by value, the rest byte by byte. "file9"
// comes before "file10", since a run of one digit is a smaller number than a run of two.
int compareNumerically(const std::string& a, const std::string& b, bool caseless) {
    std::size_t i = 0, j = 0;
    auto lower = [&](char c) {
        return caseless && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            // Leading zeros are skipped, so "a007" and "a7" compare equal. A run of zeros alone
            // leaves an empty run.
            while (ie < a.size() && a[ie] == '0')
                ++ie;
            while (je < b.size() && b[je] == '0')
                ++je;
            std::size_t is = ie, js = je;
            while (ie < a.size() && digit(a[ie]))
                ++ie;
            while (je < b.size() && digit(b[je]))
                ++je;
            // Without leading zeros the longer run is the larger number, and equal lengths can be
            // compared as text. Nothing is converted to an integer, so long runs cannot overflow.
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const auto ca = static_cast<unsigned char>(lower(a[i]));
        const auto cb = static_cast<unsigned char>(lower(b[j]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
} // namespace

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    const std::string* a = cf::text(theString1);
    const std::string* b = cf::text(theString2);
    // Anything that is not a string, null included, sorts before a string, and two such values are
    // equal.
    if (!a || !b) return a ? kCFCompareGreaterThan : (b ? kCFCompareLessThan : kCFCompareEqualTo);
    const bool caseless = compareOptions & kCFCompareCaseInsensitive;
    int c;
    if (compareOptions & kCFCompareNumerically) {
        c = compareNumerically(*a, *b, caseless);
    } else if (caseless) {
        // Folds the ASCII letters A to Z and no others. If the common part is equal, the shorter
        // text comes first.
        const std::size_t n = std::min(a->size(), b->size());
        c = 0;
        for (std::size_t k = 0; k < n && c == 0; ++k) {
            auto ca = static_cast<unsigned char>((*a)[k]);
            auto cb = static_cast<unsigned char>((*b)[k]);
            if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
            if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
            if (ca != cb) c = ca < cb ? -1 : 1;
        }
        if (c == 0 && a->size() != b->size()) c = a->size() < b->size() ? -1 : 1;
    } else {
        // Byte order of UTF-8 is code point order.
        c = a->compare(*b);
    }
    return c < 0 ? kCFCompareLessThan : (c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    const std::string* s = cf::text(theString);
    const std::string* p = cf::text(prefix);
    // compare clips the range to the length of s, so a prefix longer than the text simply compares
    // unequal.
    return s && p && s->compare(0, p->size(), *p) == 0 && s->size() >= p->size();
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    const std::string* s = cf::text(theString);
    const std::string* p = cf::text(suffix);
    // The size test must come first: with a longer suffix the subtraction would wrap round and
    // compare would throw std::out_of_range.
    return s && p && s->size() >= p->size() &&
           s->compare(s->size() - p->size(), p->size(), *p) == 0;
}
