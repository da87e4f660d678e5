// Writing XML property lists, and the base64 and date forms that reading shares.
#include "Internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cf {

namespace {
// A character's position here is its 6-bit value: 'A' is 0, 'a' is 26, '0' is 52 and '/' is 63.
// The encoder indexes this string and the decoder searches it, so the order must stay as it is.
const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    // Integer division truncates towards zero, so negative years are shifted to get a floor. Year
    // -1 gives era -1 and yoe 399, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. For 1 January the month index is 10, and (153 * 10 + 2) / 5 + 1 - 1 =
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
    // 2001-01-01 has era 5 and doe 306, so it gives 730485 + 306 - 719468 = 11323.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. For the last day of an era, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index with March as 0. Day 306 gives 1532 / 153 = 10, which the lines below turn into
    // January, day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr double kEpochOffset = 978307200.0; // 2001-01-01 in Unix seconds
} // namespace

// Collects six bits per character and emits a byte as soon as eight are there, so "TWFu" gives the
// bytes of "Man". Bytes are appended to what *out already holds, and those decoded before a bad
// character stay there when the result is false.
bool decodeBase64(std::string_view text, std::vector<UInt8>* out) {
    std::uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding) return false; // data after padding
        const char* p = std::strchr(kBase64, c);
        // strchr also matches the terminating null of kBase64, so a null character in the text
        // needs its own test or it would count as 64.
        if (p == nullptr || c == '\0') return false;
        // Bits already emitted are not cleared. They move up and fall off the top of the unsigned
        // value, and the narrowing cast below drops what is left of them.
        acc = (acc << 6) | static_cast<std::uint32_t>(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<UInt8>(acc >> bits));
        }
    }
    // A lone 6-bit tail cannot be a byte; two or more padding signs beyond need are wrong.
    return bits < 6 && padding <= 2;
}

// Turns three bytes into four characters and pads a shorter tail with '=': "Man" gives "TWFu",
// "Ma" gives "TWE=" and "M" gives "TQ==". Empty input gives an empty string.
std::string encodeBase64(const std::vector<UInt8>& bytes) {
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for vectors shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int k = 3; k >= 0; --k)
            out += kBase64[(v >> (6 * k)) & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// "YYYY-MM-DDTHH:MM:SSZ", UTC.
bool parseDate(std::string_view t, double* out) {
    int y, mo, d, h, mi, s;
    char z;
    // The fixed length also keeps the indexes used below, up to 18, inside the view.
    if (t.size() != 20) return false;
    // sscanf's %d would also take a sign or a leading space ("-001", " 999"), which the writer
    // cannot give back: every number position must be a digit, so years stay 0000 to 9999.
    for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        if (t[k] < '0' || t[k] > '9') return false;
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string str(t);
    if (std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
        z != 'Z')
        return false;
    for (std::size_t k : {4u, 7u})
        if (t[k] != '-') return false;
    if (t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    // Second 60 is let through for leap seconds. The sum below carries it over, so 23:59:60
    // becomes 00:00:00 of the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 ||
        s < 0)
        return false;
    // For "2001-01-01T00:00:00Z" this is 11323 days, or 978307200 seconds, so the result after the
    // offset is 0.
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    *out = static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s - kEpochOffset;
    return true;
}

// False for a time outside the years 0 to 9999, which the text form cannot hold.
bool formatDate(double at, std::string* out) {
    // -62167219200 and 253402300800 are 0000-01-01 and 10000-01-01 in Unix seconds.
    const double unix = std::floor(at + kEpochOffset);
    // The condition is a negated "in range" so that NaN, which fails both comparisons, is refused
    // too. It must come before the cast, which is undefined for values an int64 cannot hold.
    if (!(unix >= -62167219200.0 && unix < 253402300800.0)) return false;
    auto secs = static_cast<std::int64_t>(unix);
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    // Division truncates towards zero, so times before 1970 need a borrow. Unix second -1 has days
    // 0 and rem -1, which become day -1 and rem 86399: 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<long long>(y), m, d, static_cast<int>(rem / 3600),
                  static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    *out = buffer;
    return true;
}

} // namespace cf

namespace {

// Deepest level that Writer::value and isValid accept, with the root at 0. It also ends the
// recursion for a container that holds itself.
constexpr int kMaxDepth = 256;

// Carries the reason from any depth of the Writer's recursion to CFPropertyListCreateData, which
// catches it and turns it into a CFError.
struct Unwritable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Works byte by byte. Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole.
void escape(std::string* out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '<':
            *out += "&lt;";
            break;
        case '>':
            *out += "&gt;";
            break;
        case '&':
            *out += "&amp;";
            break;
        default:
            // The cast matters where char is signed: UTF-8 bytes would be negative there and pass
            // for control characters. A carriage return is written as "&#13;" because XML parsers
            // turn a raw one into a newline.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                *out += "&#" + std::to_string(static_cast<int>(c)) + ";";
            } else {
                *out += c;
            }
        }
    }
}

// Appends text to out while walking the value tree. When a method throws, out is left holding a
// partial document, so the caller must discard it.
class Writer {
  public:
    std::string out;

    // Writes one value as complete lines, indented by one tab per level. Arrays and dictionaries
    // come back here for their contents with depth + 1.
    void value(CFTypeRef v, int depth) {
        if (depth > kMaxDepth) throw Unwritable("nesting too deep (a container inside itself?)");
        const std::string indent(static_cast<std::size_t>(depth), '\t');
        switch (CFGetTypeID(v)) {
        case cf::kStringTypeID:
            out += indent + "<string>";
            escape(&out, *cf::text(static_cast<CFStringRef>(v)));
            out += "</string>\n";
            break;
        case cf::kBooleanTypeID:
            out += indent +
                   (CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "<true/>\n" : "<false/>\n");
            break;
        case cf::kNumberTypeID:
            number(static_cast<const __CFNumber*>(v), indent);
            break;
        case cf::kDateTypeID: {
            std::string date;
            if (!cf::formatDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)), &date))
                throw Unwritable("a date outside the years 0 to 9999");
            out += indent + "<date>" + date + "</date>\n";
            break;
        }
        case cf::kDataTypeID:
            data(static_cast<const __CFData*>(v), indent);
            break;
        case cf::kArrayTypeID: {
            auto* a = static_cast<const __CFArray*>(v);
            if (a->values.empty()) {
                out += indent + "<array/>\n";
                break;
            }
            out += indent + "<array>\n";
            for (const void* e : a->values)
                value(e, depth + 1);
            out += indent + "</array>\n";
            break;
        }
        case cf::kDictionaryTypeID:
            dictionary(static_cast<const __CFDictionary*>(v), depth);
            break;
        // CFGetTypeID gives 0 for null, so a null value also ends here and the message has to tell
        // the two cases apart.
        default:
            throw Unwritable(v ? "a value that has no property-list form" : "a null value");
        }
    }

  private:
    void number(const __CFNumber* n, const std::string& indent) {
        if (!n->isFloat) {
            out += indent + "<integer>" + std::to_string(n->i) + "</integer>\n";
            return;
        }
        std::string text;
        // NaN and the infinities are spelled out here because to_chars would write the infinities
        // as "inf" and "-inf".
        if (std::isnan(n->d)) {
            text = "nan";
        } else if (std::isinf(n->d)) {
            text = n->d > 0 ? "+infinity" : "-infinity";
        } else {
            // Shortest text that reads back as the same double.
            char buffer[64];
            // to_chars ignores the locale, so the decimal sign is a point everywhere. It writes no
            // terminating null, hence the assign up to r.ptr.
            auto r = std::to_chars(buffer, buffer + sizeof buffer, n->d);
            text.assign(buffer, r.ptr);
        }
        out += indent + "<real>" + text + "</real>\n";
    }

    void data(const __CFData* d, const std::string& indent) {
        if (d->bytes.empty()) {
            out += indent + "<data></data>\n";
            return;
        }
        const std::string b64 = cf::encodeBase64(d->bytes);
        out += indent + "<data>\n";
        // Lines hold 76 characters, or 57 bytes; substr shortens the last one. 100 bytes make 136
        // characters, split into 76 and 60. decodeBase64 skips the tabs and newlines this adds.
        for (std::size_t i = 0; i < b64.size(); i += 76)
            out += indent + b64.substr(i, 76) + "\n";
        out += indent + "</data>\n";
    }

    void dictionary(const __CFDictionary* d, int depth) {
        const std::string indent(static_cast<std::size_t>(depth), '\t');
        if (d->keys.empty()) {
            out += indent + "<dict/>\n";
            return;
        }
        // Sorts indexes rather than the entries: keys and values are parallel arrays, so one index
        // keeps each pair together and the dictionary itself is untouched.
        std::vector<std::size_t> order(d->keys.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
            // Every key is checked before sorting, because the comparison and the loop below
            // dereference keyText without a test.
            if (!cf::text(static_cast<CFStringRef>(d->keys[i])))
                throw Unwritable("a dictionary key that is not a string");
        }
        auto keyText = [&](std::size_t i) {
            return cf::text(static_cast<CFStringRef>(d->keys[i]));
        };
        // Byte order of the keys makes the output independent of the order in which they are
        // stored. Keys "b", "a" give the order 1, 0, and "B" comes before "a".
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return *keyText(a) < *keyText(b); });
        out += indent + "<dict>\n";
        for (std::size_t i : order) {
            out += indent + "\t<key>";
            escape(&out, *keyText(i));
            out += "</key>\n";
            value(d->values[i], depth + 1);
        }
        out += indent + "</dict>\n";
    }
};

// Answers whether Writer::value would accept the tree, without building the document. The two must
// change together: a kind or limit added to one needs the same in the other.
bool isValid(CFTypeRef v, int depth) {
    if (depth > kMaxDepth) return false;
    switch (CFGetTypeID(v)) {
    case cf::kStringTypeID:
    case cf::kBooleanTypeID:
    case cf::kNumberTypeID:
    case cf::kDataTypeID:
        return true;
    // The range test lives in formatDate, so the date is formatted and the text thrown away.
    case cf::kDateTypeID: {
        std::string ignored;
        return cf::formatDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)), &ignored);
    }
    case cf::kArrayTypeID:
        for (const void* e : static_cast<const __CFArray*>(v)->values)
            if (!isValid(e, depth + 1)) return false;
        return true;
    case cf::kDictionaryTypeID: {
        auto* d = static_cast<const __CFDictionary*>(v);
        for (std::size_t i = 0; i < d->keys.size(); ++i)
            if (CFGetTypeID(d->keys[i]) != cf::kStringTypeID || !isValid(d->values[i], depth + 1))
                return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// Returns a new object that the caller must release, or null with *error filled in when the caller
// passed a place for it. Clearing *error first means that a success leaves it null.
CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    if (error) *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0) {
        cf::setError(error, kCFErrorDomainCocoa, kCFPropertyListWriteInvalidError,
                     "Only the XML property-list format can be written");
        return nullptr;
    }
    Writer w;
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    try {
        w.value(propertyList, 0);
    } catch (const Unwritable& e) {
        cf::setError(error, kCFErrorDomainCocoa, kCFPropertyListWriteInvalidError,
                     std::string("Cannot write a property list: ") + e.what());
        return nullptr;
    }
    w.out += "</plist>\n";
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(w.out.data()),
                        static_cast<CFIndex>(w.out.size()));
}

// Formats other than XML are reported as invalid because CFPropertyListCreateData refuses them
// too.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    return format == kCFPropertyListXMLFormat_v1_0 && isValid(plist, 0);
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption) {
    // Through the XML form: simple, and the copy is exactly what a save and a load give.
    CFDataRef data =
        CFPropertyListCreateData(nullptr, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    // Null here means that the writer refused something in the tree; the reason is not passed on.
    // Dates that do get through lose their fraction of a second, since formatDate rounds down.
    if (!data) return nullptr;
    CFPropertyListRef copy =
        CFPropertyListCreateWithData(nullptr, data, mutabilityOption, nullptr, nullptr);
    // The XML was needed just for the parse, so this function's reference goes whether or not a
    // copy was made.
    CFRelease(data);
    return copy;
}
