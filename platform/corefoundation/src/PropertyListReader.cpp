// Reading XML property lists. The input is untrusted (presets, Info.plist files from disk),
// so the reader checks everything, bounds its nesting, and on any fault frees what it built
// and reports the fault with its line.
#include "Internal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cf {
bool parseDate(std::string_view text, double* out);
bool decodeBase64(std::string_view text, std::vector<UInt8>* out);
} // namespace cf

namespace {

// Nested containers recurse through value and valueNamed, so this bounds stack use. The root value
// has depth 1: 256 levels are accepted and the 257th fails.
constexpr int kMaxDepth = 256;

// Thrown by Reader::fail and caught in CFPropertyListCreateWithData. The unwinding in between
// destroys the Ref objects, which frees the partly built tree.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Owns one reference until released to the caller.
struct Ref {
    CFTypeRef p = nullptr;
    Ref() = default;
    // Takes over the caller's reference without retaining, so it suits the result of a Create
    // function.
    explicit Ref(CFTypeRef r) : p(r) {}
    // The source is emptied so that just one Ref releases the object.
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    // After the swap, the reference formerly held here is released when the other Ref is
    // destroyed.
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Ref() { CFRelease(p); }
    // Hands the reference over and clears the pointer, so the destructor does not release what the
    // caller now owns.
    CFTypeRef release() {
        CFTypeRef r = p;
        p = nullptr;
        return r;
    }
};

// A recursive-descent parser with one forward-moving cursor, pos_. Each parsing method expects the
// cursor at the start of its construct and leaves it just past the end; any fault leaves by
// exception. The input is not copied, so the buffer must outlive the reader.
class Reader {
  public:
    // Options are compared as whole values, not as bits: anything other than immutable makes
    // containers mutable, while leaves need the exact third option. Among leaves, just data
    // elements heed it.
    Reader(const char* data, std::size_t size, CFOptionFlags options)
        : s_(data), n_(size), mutableContainers_(options != kCFPropertyListImmutable),
          mutableLeaves_(options == kCFPropertyListMutableContainersAndLeaves) {}

    // Accepts a plist element holding one value, or a bare value as the root. The caller owns the
    // result.
    CFTypeRef read() {
        skipBom();
        skipMisc();
        if (atEnd()) fail("no property list");
        Ref root;
        std::string name;
        bool empty = false;
        openTag(&name, &empty);
        if (name == "plist") {
            if (!empty) {
                skipMisc();
                // A closing tag here means the element holds nothing; root then stays empty and
                // the check below reports it.
                if (!lookingAt("</")) {
                    root = value(1);
                    skipMisc();
                }
                closeTag("plist");
            }
            if (!root.p) fail("empty plist element");
        } else {
            root = valueNamed(name, empty, 1);
        }
        // Comments and whitespace may follow the root, but a second element or stray text is a
        // fault.
        skipMisc();
        if (!atEnd()) fail("content after the property list");
        return root.release();
    }

    // Counted from the start on demand, so normal parsing pays nothing for it. The line is where
    // the cursor stopped, which for a bad number is after its closing tag, since the text is
    // consumed before it is checked.
    int line() const {
        int l = 1;
        for (std::size_t i = 0; i < pos_ && i < n_; ++i)
            if (s_[i] == '\n') ++l;
        return l;
    }

  private:
    // Being noreturn lets callers use it in branches that would otherwise have to return or assign
    // something, such as the digit parsing below.
    [[noreturn]] void fail(const std::string& what) { throw Fault(what); }
    bool atEnd() const { return pos_ >= n_; }
    bool lookingAt(std::string_view t) const {
        return n_ - pos_ >= t.size() && std::memcmp(s_ + pos_, t.data(), t.size()) == 0;
    }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipBom() {
        if (lookingAt("\xEF\xBB\xBF")) pos_ += 3;
    }

    // Stops at the first occurrence of end and moves past it. The second argument serves just the
    // error message.
    void skipPast(std::string_view end, const char* what) {
        while (!atEnd() && !lookingAt(end))
            ++pos_;
        if (atEnd()) fail(std::string("unterminated ") + what);
        pos_ += end.size();
    }

    // Whitespace, comments, processing instructions and the document type.
    void skipMisc() {
        // Loops because whitespace, comments and instructions may alternate in any number; it
        // returns at the first thing that is none of them.
        for (;;) {
            while (!atEnd() && space(s_[pos_]))
                ++pos_;
            if (lookingAt("<!--")) {
                pos_ += 4;
                skipPast("-->", "comment");
            } else if (lookingAt("<?")) {
                pos_ += 2;
                skipPast("?>", "processing instruction");
            } else if (lookingAt("<!DOCTYPE")) {
                pos_ += 9;
                // A '>' ends the declaration only outside quotes and brackets, because an internal
                // subset contains declarations with their own '>'. The content is skipped, so
                // entities declared there stay unknown to entity().
                int bracket = 0;
                char quote = 0;
                for (;;) {
                    if (atEnd()) fail("unterminated document type");
                    const char c = s_[pos_++];
                    // Inside quotes just the same quote character matters, so brackets and '>' in
                    // a literal are not counted.
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    } else if (c == '[') {
                        ++bracket;
                    } else if (c == ']') {
                        --bracket;
                    } else if (c == '>' && bracket <= 0) {
                        break;
                    }
                }
            } else {
                return;
            }
        }
    }

    // "<name attr='v' ...>" or "<name .../>"; attributes are skipped.
    void openTag(std::string* name, bool* empty) {
        // A closing tag is refused here, so callers that may meet one test for it first.
        if (!lookingAt("<") || lookingAt("</")) fail("expected an element");
        ++pos_;
        const std::size_t start = pos_;
        while (!atEnd() && !space(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/')
            ++pos_;
        if (pos_ == start) fail("element without a name");
        name->assign(s_ + start, pos_ - start);
        char quote = 0;
        for (;;) {
            if (atEnd()) fail("unterminated tag <" + *name + ">");
            const char c = s_[pos_];
            // Within an attribute value, '>', '/' and '<' are ordinary characters until the
            // matching quote.
            if (quote) {
                if (c == quote) quote = 0;
                ++pos_;
            } else if (c == '"' || c == '\'') {
                quote = c;
                ++pos_;
            } else if (c == '/' && n_ - pos_ >= 2 && s_[pos_ + 1] == '>') {
                // Just "/>" ends the tag as empty. A lone '/' falls through to the last branch and
                // is skipped.
                pos_ += 2;
                *empty = true;
                return;
            } else if (c == '>') {
                ++pos_;
                *empty = false;
                return;
            } else if (c == '<') {
                // Catches a tag whose '>' is missing before it swallows the next element.
                fail("'<' inside tag <" + *name + ">");
            } else {
                ++pos_;
            }
        }
    }

    void closeTag(const std::string& name) {
        if (!lookingAt("</")) fail("expected </" + name + ">");
        pos_ += 2;
        // This matches a prefix only; the '>' required below, after optional whitespace, rejects a
        // longer name such as "dictx" for "dict".
        if (!lookingAt(name)) fail("expected </" + name + ">");
        pos_ += name.size();
        while (!atEnd() && space(s_[pos_]))
            ++pos_;
        if (!lookingAt(">")) fail("expected </" + name + ">");
        ++pos_;
    }

    // Character data up to the closing tag, with entities, CDATA and comments resolved.
    std::string text(const std::string& name) {
        std::string out;
        for (;;) {
            if (atEnd()) fail("unterminated <" + name + ">");
            // Any closing tag ends the loop; closeTag then checks that it is the right one.
            if (lookingAt("</")) break;
            if (lookingAt("<![CDATA[")) {
                pos_ += 9;
                const std::size_t start = pos_;
                skipPast("]]>", "CDATA section");
                // The cursor is already past the three-character terminator, so those 3 are taken
                // off the length. The section is copied raw: an '&' in it is no entity.
                out.append(s_ + start, pos_ - 3 - start);
            } else if (lookingAt("<!--")) {
                pos_ += 4;
                skipPast("-->", "comment");
            } else if (s_[pos_] == '<') {
                fail("element inside <" + name + ">");
            } else if (s_[pos_] == '&') {
                entity(&out);
            } else {
                out += s_[pos_++];
            }
        }
        closeTag(name);
        return out;
    }

    void entity(std::string* out) {
        // The search covers 12 bytes from the '&', enough for the longest needed reference such as
        // &#x10FFFF; and short enough that a stray '&' does not scan the whole input.
        const std::size_t semi =
            std::string_view(s_ + pos_, std::min<std::size_t>(n_ - pos_, 12)).find(';');
        if (semi == std::string_view::npos) fail("unterminated entity");
        // For &#x41; semi is 5, so the name is the 4 characters "#x41" and the cursor advances by
        // 6.
        const std::string_view e(s_ + pos_ + 1, semi - 1);
        pos_ += semi + 1;
        if (e == "lt")
            *out += '<';
        else if (e == "gt")
            *out += '>';
        else if (e == "amp")
            *out += '&';
        else if (e == "quot")
            *out += '"';
        else if (e == "apos")
            *out += '\'';
        else if (!e.empty() && e[0] == '#') {
            const bool hex = e.size() > 1 && (e[1] == 'x' || e[1] == 'X');
            const std::string_view digits = e.substr(hex ? 2 : 1);
            if (digits.empty()) fail("bad character reference");
            std::uint32_t cp = 0;
            for (char c : digits) {
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    fail("bad character reference");
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                // Checking after each digit, not at the end, keeps the value far below 32 bits, so
                // a long digit string cannot wrap round into the valid range.
                if (cp > 0x10FFFF) fail("character reference out of range");
            }
            // Surrogates are not characters on their own and have no valid UTF-8 form.
            if (cp >= 0xD800 && cp <= 0xDFFF) fail("character reference to a surrogate");
            appendUtf8(out, cp);
        } else {
            fail("unknown entity &" + std::string(e) + ";");
        }
    }

    // Encodes without checking; entity() has already excluded surrogates and values above
    // 0x10FFFF. For example, 0xE9 takes the two-byte branch and gives 0xC3 0xA9.
    static void appendUtf8(std::string* out, std::uint32_t cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The view points into t, so it must not be used after that string is gone.
    static std::string_view trimmed(const std::string& t) {
        std::size_t a = 0, b = t.size();
        while (a < b && space(t[a]))
            ++a;
        while (b > a && space(t[b - 1]))
            --b;
        return std::string_view(t).substr(a, b - a);
    }

    Ref value(int depth) {
        std::string name;
        bool empty = false;
        openTag(&name, &empty);
        return valueNamed(name, empty, depth);
    }

    // Text is kept as written, with its whitespace. The UTF-8 check happens here because text()
    // copies bytes without looking at them.
    Ref stringValue(std::string t) {
        CFStringRef s = cf::makeStringChecked(std::move(t));
        if (!s) fail("text is not UTF-8");
        return Ref(s);
    }

    // Expects the opening tag to be consumed already, which lets read() pass on a root whose tag
    // it had to inspect. Unless empty is set, the matching closing tag is consumed too.
    Ref valueNamed(const std::string& name, bool empty, int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        if (name == "dict") return dictionary(empty, depth);
        if (name == "array") return array(empty, depth);
        if (name == "string") return stringValue(empty ? std::string() : text(name));
        if (name == "true" || name == "false") {
            if (!empty) {
                // The long form of a boolean may contain whitespace or comments but nothing else.
                skipMisc();
                closeTag(name);
            }
            // The shared boolean is wrapped without a retain, which relies on booleans being
            // marked immortal.
            return Ref(name == "true" ? kCFBooleanTrue : kCFBooleanFalse);
        }
        if (name == "integer") return integer(empty ? std::string() : text(name));
        if (name == "real") return real(empty ? std::string() : text(name));
        if (name == "data") {
            std::vector<UInt8> bytes;
            // An empty element skips decoding and gives data of zero length.
            if (!empty && !cf::decodeBase64(text(name), &bytes)) fail("bad base64 in <data>");
            // Capacity 0 means unlimited, so the append below is not refused for size.
            CFDataRef d = mutableLeaves_ ? CFDataCreateMutable(nullptr, 0)
                                         : CFDataCreate(nullptr, bytes.data(),
                                                        static_cast<CFIndex>(bytes.size()));
            if (mutableLeaves_)
                CFDataAppendBytes(const_cast<CFMutableDataRef>(d), bytes.data(),
                                  static_cast<CFIndex>(bytes.size()));
            return Ref(d);
        }
        if (name == "date") {
            double at = 0;
            // The temporary string lives until the end of this full expression, long enough for
            // the trimmed view passed to parseDate.
            if (empty || !cf::parseDate(trimmed(text(name)), &at)) fail("bad <date>");
            return Ref(CFDateCreate(nullptr, at));
        }
        if (name == "key") fail("<key> outside a dictionary");
        fail("unknown element <" + name + ">");
    }

    Ref integer(const std::string& raw) {
        std::string_view t = trimmed(raw);
        if (t.empty()) fail("empty <integer>");
        bool negative = false;
        // One sign is allowed, before any hex prefix: "-0x10" is -16, while "-+5" fails on the
        // '+'.
        if (t[0] == '-' || t[0] == '+') {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        int base = 10;
        // At least one character must follow the prefix. A bare "0x" stays decimal and fails on
        // the 'x'.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            t.remove_prefix(2);
        }
        // Reached with nothing left when the text was a sign alone.
        if (t.empty()) fail("bad <integer>");
        // Magnitude up to 2^63, which only a negative value may reach.
        constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
        std::uint64_t v = 0;
        for (char c : t) {
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad <integer>");
            // Tested before multiplying, so v cannot wrap. At v = 922337203685477580 in base 10, a
            // digit 8 reaches exactly 2^63 and passes, while 9 is out of range.
            if (v > (kLimit - d) / static_cast<unsigned>(base)) fail("<integer> out of range");
            v = v * static_cast<unsigned>(base) + d;
        }
        if (!negative && v == kLimit) fail("<integer> out of range");
        // Negating in unsigned arithmetic is defined even for 2^63, which becomes the smallest
        // int64; negating as signed would overflow there.
        const std::int64_t i =
            negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        return Ref(CFNumberCreate(nullptr, kCFNumberSInt64Type, &i));
    }

    Ref real(const std::string& raw) {
        // A copy is made because strtod needs a terminated string, which a view does not
        // guarantee.
        const std::string t(trimmed(raw));
        double d;
        // The special values are matched by name here, since a NaN or infinity coming out of
        // strtod is refused below.
        if (t == "nan" || t == "NaN")
            d = std::nan("");
        else if (t == "+infinity" || t == "infinity" || t == "inf" || t == "+inf")
            d = HUGE_VAL;
        else if (t == "-infinity" || t == "-inf")
            d = -HUGE_VAL;
        else {
            if (t.empty() || space(t[0])) fail("bad <real>");
            char* end = nullptr;
            errno = 0;
            // The whole text must be consumed, so "1.5x" fails. "1e999" overflows to infinity and
            // fails too.
            d = std::strtod(t.c_str(), &end);
            // Underflow to a tiny value is fine; only garbage is refused.
            if (end != t.c_str() + t.size() || std::isnan(d) || std::isinf(d)) fail("bad <real>");
        }
        return Ref(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
    }

    // Elements are gathered in a mutable array, which is returned as it is or copied into an
    // immutable one. If an element faults, the Ref frees the array and what it holds.
    Ref array(bool empty, int depth) {
        Ref a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        if (!empty) {
            for (;;) {
                skipMisc();
                if (lookingAt("</")) break;
                Ref v = value(depth + 1);
                // The array retains the element through its callbacks; the reference held by v
                // goes at the end of this pass.
                CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(a.p)), v.p);
            }
            closeTag("array");
        }
        if (mutableContainers_) return a;
        // The copy shares the elements, and the mutable original is released on return.
        return Ref(CFArrayCreateCopy(nullptr, static_cast<CFArrayRef>(a.p)));
    }

    Ref dictionary(bool empty, int depth) {
        Ref d(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks));
        if (!empty) {
            for (;;) {
                skipMisc();
                if (lookingAt("</")) break;
                std::string name;
                bool emptyKey = false;
                openTag(&name, &emptyKey);
                if (name != "key") fail("expected <key> in <dict>, found <" + name + ">");
                // The key is held in a Ref because parsing the value can throw before the
                // dictionary retains it.
                Ref key = stringValue(emptyKey ? std::string() : text(name));
                skipMisc();
                // Checked here for a clear message; value() would only say that it expected an
                // element.
                if (lookingAt("</")) fail("<key> without a value");
                Ref v = value(depth + 1);
                // A repeated key is not a fault: the later value replaces the earlier one, at the
                // earlier position.
                CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(d.p)),
                                     key.p, v.p);
            }
            closeTag("dict");
        }
        if (mutableContainers_) return d;
        return Ref(CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(d.p)));
    }

    const char* s_;
    std::size_t n_;
    // Does not exceed n_, because each step forward follows an end or match test. lookingAt
    // depends on this when it subtracts the two unsigned values.
    std::size_t pos_ = 0;
    bool mutableContainers_;
    bool mutableLeaves_;
};

} // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error) {
    // Cleared first so that the caller sees null on success; setError later overwrites it without
    // releasing.
    if (error) *error = nullptr;
    auto* d = cf::as<const __CFData>(data, cf::kDataTypeID);
    if (!d) {
        cf::setError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError,
                     "Cannot parse a property list: no data");
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const char*>(d->bytes.data());
    if (d->bytes.size() >= 6 && std::memcmp(bytes, "bplist", 6) == 0) {
        cf::setError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError,
                     "Cannot parse a property list: the binary format is not supported");
        return nullptr;
    }
    // Declared outside the try block so that the handler can still ask it for the line.
    Reader reader(bytes, d->bytes.size(), options);
    try {
        CFPropertyListRef result = reader.read();
        // Written on success only; after a failure the caller's variable keeps its old value.
        if (format) *format = kCFPropertyListXMLFormat_v1_0;
        return result;
    } catch (const Fault& fault) {
        cf::setError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError,
                     std::string("Malformed property list on line ") +
                         std::to_string(reader.line()) + ": " + fault.what());
    } catch (const std::bad_alloc&) {
        cf::setError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError,
                     "Cannot parse a property list: out of memory");
    }
    return nullptr;
}
