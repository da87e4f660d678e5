// XML property lists: what is written reads back equal, and malformed input is refused.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "tests/support/CFOwned.h"

namespace {

// Copies s into a new data object that the caller has to release. The length comes from size(), so
// an empty string or one with zero bytes inside passes through whole.
CFDataRef bytes(const std::string& s) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                        static_cast<CFIndex>(s.size()));
}

// Copies the bytes out by length, since CFData has no terminating zero. The caller keeps its
// reference to d.
std::string text(CFDataRef d) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                       static_cast<std::size_t>(CFDataGetLength(d)));
}

// Returns a tree the caller owns, or null on refusal. The input data is let go on return, before
// the caller looks at the result.
CFPropertyListRef parse(const std::string& xml, CFErrorRef* error = nullptr,
                        CFOptionFlags options = kCFPropertyListImmutable) {
    CFOwned data(bytes(xml));
    return CFPropertyListCreateWithData(nullptr, data, options, nullptr, error);
}

std::string wrap(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
           "\n</plist>\n";
}

// CFNumberCreate reads v through an untyped pointer, as many bytes as type says, so T must have
// exactly that size and kind. That is why callers pass 0.3f for Float32 but 0.1 for Float64, and a
// plain int for SInt32.
template <class T> CFNumberRef number(CFNumberType type, T v) {
    return CFNumberCreate(nullptr, type, &v);
}

// A tree with every kind of value and the awkward corners of each.
CFDictionaryRef sampleTree() {
    // The standard callbacks retain keys and values, so the tree keeps its contents alive by
    // itself. The caller owns the returned root.
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Takes over the caller's reference: the dictionary retains the value, then the extra
    // reference is dropped. Each value must therefore arrive with a reference to give away, as a
    // Create function returns it.
    auto put = [&](const char* key, CFTypeRef value) {
        CFOwned k(str(key));
        CFDictionarySetValue(root, k, value);
        CFRelease(value);
    };
    // Key and value both hold markup characters. The raw carriage return and U+0001 are the hard
    // part: XML parsers normally turn a carriage return into a newline, and XML 1.0 does not allow
    // U+0001 at all.
    put("escaped <&> \"quotes\"", str("a < b && c > d ]]> \t tab\nline\r\x01 end"));
    // Two-byte characters around a plain letter, then U+1F3B5, which takes four bytes in UTF-8 and
    // a surrogate pair in UTF-16.
    put("unicode", str("\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5"));
    put("empty", str(""));
    put("  spaces  ", str("  kept  "));
    // The magnitude of LLONG_MIN is one more than LLONG_MAX, so reading the digits as a positive
    // number and then negating would overflow.
    put("min", number(kCFNumberSInt64Type, LLONG_MIN));
    put("max", number(kCFNumberSInt64Type, LLONG_MAX));
    put("zero", number(kCFNumberSInt32Type, 0));
    // 0.1 has no exact binary form. It reads back equal only if enough digits are written, up to
    // 17 for a double.
    put("tenth", number(kCFNumberFloat64Type, 0.1));
    put("float", number(kCFNumberFloat32Type, 0.3f));
    // The smallest positive double, a subnormal; the next entry is the finite double furthest
    // below zero.
    put("tiny", number(kCFNumberFloat64Type, 4.9e-324));
    put("huge", number(kCFNumberFloat64Type, -1.7976931348623157e308));
    // Infinity has to survive the round trip, although a decimal that overflows, such as 1e999, is
    // refused when read.
    put("infinite", number(kCFNumberFloat64Type, HUGE_VAL));
    put("integral real", number(kCFNumberFloat64Type, 2.0));
    // The constants are shared and not created here, so they are retained to give put a reference
    // to release.
    put("yes", CFRetain(kCFBooleanTrue));
    put("no", CFRetain(kCFBooleanFalse));
    // A whole number of seconds after the start of 2001, in November 2004. The XML date ends at
    // the seconds, so a fraction would be lost and the trees would differ.
    put("date", CFDateCreate(nullptr, 123456789.0));
    put("before 2001", CFDateCreate(nullptr, -978307200.0)); // 1970-01-01
    CFMutableArrayRef datas = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Base64 works in groups of three bytes. Lengths 0 to 5 cover no data and each possible
    // remainder, and 300 bytes give 400 characters of output.
    for (int n : {0, 1, 2, 3, 4, 5, 300}) {
        std::vector<UInt8> b(static_cast<std::size_t>(n));
        // Because 37 is odd, the products run through all 256 byte values before repeating, so the
        // 300-byte item contains each one. At i = 7 the sum is 270, stored as 14.
        for (int i = 0; i < n; ++i)
            b[static_cast<std::size_t>(i)] = static_cast<UInt8>(i * 37 + 11);
        CFOwned d(CFDataCreate(nullptr, b.data(), n));
        CFArrayAppendValue(datas, d);
    }
    put("datas", datas);
    CFMutableArrayRef nested = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFOwned inner(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    CFOwned emptyDict(CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                         &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks));
    CFArrayAppendValue(nested, inner);
    CFArrayAppendValue(nested, emptyDict);
    put("nested", nested);
    return root;
}

} // namespace

TEST(CFPropertyList, WrittenTreeReadsBackEqual) {
    CFOwned tree(sampleTree());
    CFErrorRef error = nullptr;
    CFOwned data(CFPropertyListCreateData(nullptr, tree, kCFPropertyListXMLFormat_v1_0, 0, &error));
    ASSERT_NE(data.get(), nullptr);
    EXPECT_EQ(error, nullptr);
    CFPropertyListFormat format = 0;
    // The same error variable serves both calls, which works because it was just checked to be
    // null.
    CFOwned back(
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, &format, &error));
    // The streamed message is evaluated only when the assertion fails, so no description is asked
    // for on success.
    ASSERT_NE(back.get(), nullptr) << utf8(CFErrorCopyDescription(error));
    EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
    EXPECT_TRUE(CFEqual(back, tree)) << text(data);
    // Writing again gives the same bytes: the output is deterministic (keys sorted).
    CFOwned again(
        CFPropertyListCreateData(nullptr, back, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    EXPECT_EQ(text(again), text(data));
    const std::string xml = text(data);
    // A space sorts before a letter. The search also shows that spaces at both ends of a key are
    // written as they are.
    EXPECT_LT(xml.find("<key>  spaces  </key>"), xml.find("<key>date</key>"));
    EXPECT_NE(xml.find("<date>1970-01-01T00:00:00Z</date>"), std::string::npos);
    // Integers stay integers and reals stay reals.
    auto root = static_cast<CFDictionaryRef>(back.get());
    EXPECT_FALSE(
        CFNumberIsFloatType(static_cast<CFNumberRef>(CFDictionaryGetValue(root, CFSTR("zero")))));
    EXPECT_TRUE(CFNumberIsFloatType(
        static_cast<CFNumberRef>(CFDictionaryGetValue(root, CFSTR("integral real")))));
}

TEST(CFPropertyList, ReadsTheFormsOtherWritersUse) {
    // A byte order mark, a doctype and a comment all come before the plist element, and the reader
    // must get past each of them.
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"http://example.com/x.dtd\">\n"
        "<!-- a comment -->\n"
        "<plist version=\"1.0\"><dict>\n"
        "  <key>hex</key><integer> 0x1F </integer>\n"
        "  <key>negative</key><integer>-42</integer>\n"
        "  <key>entities</key><string>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x1F3B5;</string>\n"
        "  <key>cdata</key><string><![CDATA[<raw> & ]]>tail</string>\n"
        "  <key>empty</key><string/>\n"
        "  <key>nothing</key><array/>\n"
        "  <key>truth</key><true></true>\n"
        "  <key>real</key><real>-1.5e3</real>\n"
        "  <key>data</key><data>\n    AAEC\n    /w==\n  </data>\n"
        "  <key>dup</key><integer>1</integer><key>dup</key><integer>2</integer>\n"
        "</dict></plist>";
    CFErrorRef error = nullptr;
    CFOwned plist(parse(xml, &error));
    ASSERT_NE(plist.get(), nullptr) << utf8(CFErrorCopyDescription(error));
    auto d = static_cast<CFDictionaryRef>(plist.get());
    // The temporary key lives until the end of the full expression, long enough for the lookup.
    // The number it finds still belongs to the dictionary.
    auto integer = [&](const char* key) {
        SInt64 v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFOwned(str(key)))),
                         kCFNumberSInt64Type, &v);
        return v;
    };
    // Hexadecimal is accepted and the spaces around it are ignored: 0x1F is 31.
    EXPECT_EQ(integer("hex"), 31);
    EXPECT_EQ(integer("negative"), -42);
    // A repeated key is no error; the later value replaces the earlier one.
    EXPECT_EQ(integer("dup"), 2);
    // Named entities come first, then decimal 65 for A, hexadecimal 42 for B, and a code point
    // that needs four UTF-8 bytes.
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("entities")))),
              "<&>\"'AB\xF0\x9F\x8E\xB5");
    // Markup inside the CDATA section is plain text, and the characters after it join the same
    // string.
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("cdata")))),
              "<raw> & tail");
    EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("empty")))),
              0);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("nothing")))),
              0);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("truth")), kCFBooleanTrue);
    double real = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("real"))),
                     kCFNumberFloat64Type, &real);
    EXPECT_EQ(real, -1500.0);
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("data")));
    // Line breaks and indentation inside the element are skipped. AAEC decodes to 00 01 02 and
    // /w== to FF, four bytes in all; the assertion must hold before index 3 is read.
    ASSERT_EQ(CFDataGetLength(data), 4);
    EXPECT_EQ(CFDataGetBytePtr(data)[3], 0xFF);
}

TEST(CFPropertyList, MutabilityFollowsTheOptions) {
    const std::string xml = wrap("<dict><key>a</key><array><data>AA==</data></array></dict>");
    CFOwned frozen(parse(xml));
    // The cast only satisfies the compiler, as the object itself is immutable. The call must leave
    // it as it was, with one entry.
    CFDictionarySetValue(
        const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(frozen.get())), CFSTR("b"),
        kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(frozen.get())), 1);

    // This option has to reach every level, so the test changes the dictionary, the array inside
    // it and the data inside that. The inner objects are borrowed and live as long as the root.
    CFOwned open(parse(xml, nullptr, kCFPropertyListMutableContainersAndLeaves));
    auto d = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(open.get()));
    CFDictionarySetValue(d, CFSTR("b"), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    auto a =
        const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("a"))));
    auto leaf = const_cast<CFMutableDataRef>(static_cast<CFDataRef>(CFArrayGetValueAtIndex(a, 0)));
    const UInt8 more = 7;
    CFDataAppendBytes(leaf, &more, 1);
    // AA== is a single zero byte, so one appended byte makes two.
    EXPECT_EQ(CFDataGetLength(leaf), 2);
    CFArrayAppendValue(a, kCFBooleanFalse);
    EXPECT_EQ(CFArrayGetCount(a), 2);
}

TEST(CFPropertyList, MalformedInputIsRefusedWithAnError) {
    std::string deepArrays, deepDicts;
    // Deep nesting must end in an ordinary error and not in an exhausted stack. The tags are never
    // closed, so these inputs are malformed at any depth.
    for (int i = 0; i < 5000; ++i) {
        deepArrays += "<array>";
        deepDicts += "<dict><key>k</key>";
    }
    // Several cases sit just past a limit: 9223372036854775808 is one above the largest 64-bit
    // integer, -9223372036854775809 one below the smallest, and 0x10000000000000000 is 2 to the
    // 64th. Among the strings, \xC3 lacks its continuation byte, D800 is half a surrogate pair and
    // 110000 is one past the last code point.
    const std::string cases[] = {
        "",
        "just text",
        wrap("<dict><key>a</key><string>x</string>"),
        wrap("<dict><key>a</key></dict>"),
        wrap("<dict><string>no key</string></dict>"),
        wrap("<dict><key>a</key><string>x</dict></string>"),
        wrap("<array><string>x</array>"),
        wrap("<blob>1</blob>"),
        wrap("<key>a</key>"),
        wrap("<integer>12x</integer>"),
        wrap("<integer></integer>"),
        wrap("<integer>9223372036854775808</integer>"),
        wrap("<integer>-9223372036854775809</integer>"),
        wrap("<integer>0x10000000000000000</integer>"),
        wrap("<real>1.5.2</real>"),
        wrap("<real>1e999</real>"),
        wrap("<data>AA=A</data>"),
        wrap("<data>A</data>"),
        wrap("<data>!!!!</data>"),
        wrap("<string>\xC3(</string>"),
        wrap("<string>&bogus;</string>"),
        wrap("<string>&#xD800;</string>"),
        wrap("<string>&#x110000;</string>"),
        wrap("<string>&amp</string>"),
        wrap("<string><b>x</b></string>"),
        wrap("<date>2001-13-01T00:00:00Z</date>"),
        wrap("<date>yesterday</date>"),
        wrap("<date>-001-01-01T00:00:00Z</date>"), // the writer has no form for it
        wrap("<date>+001-01-01T00:00:00Z</date>"),
        wrap("<date>2001-01-01T00:00:-1Z</date>"),
        wrap("<true>x</true>"),
        wrap("<string>one</string><string>two</string>"),
        wrap("<string>x</string>") + "<string>after</string>",
        "<plist><string>x</string>",
        "<plist></plist>",
        "<!-- never closed <plist/>",
        "<!DOCTYPE plist [ <plist/>",
        "<plist version=\"1.0><string>x</string></plist>",
        "bplist00\x01\x02",
        wrap(deepArrays),
        wrap(deepDicts),
    };
    for (const std::string& xml : cases) {
        CFErrorRef error = nullptr;
        CFPropertyListRef plist = parse(xml, &error);
        // The message is cut to 200 bytes because the deep cases run to tens of thousands. A
        // failure here does not stop the loop.
        EXPECT_EQ(plist, nullptr) << xml.substr(0, 200);
        CFRelease(plist);
        // Stops the test if there is no error, since the lines below read from it.
        ASSERT_NE(error, nullptr) << xml.substr(0, 200);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError);
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainCocoa));
        CFOwned why(CFErrorCopyDescription(error));
        EXPECT_FALSE(utf8(why).empty());
        CFRelease(error);
    }
    // Passing no error pointer is fine too.
    EXPECT_EQ(parse("<plist>"), nullptr);
    // Null data is refused in the same way, here with neither a format nor an error pointer.
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(CFPropertyList, EveryTruncationOfAValidDocumentIsRefused) {
    CFOwned tree(sampleTree());
    CFOwned data(
        CFPropertyListCreateData(nullptr, tree, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    const std::string xml = text(data);
    // The offset just past the closing tag. The newline after it is left out, because a document
    // lacking only that is still complete.
    const std::size_t end = xml.rfind("</plist>") + std::string("</plist>").size();
    // Starts at the empty prefix and ends with the one that lacks only the last ">".
    for (std::size_t n = 0; n < end; ++n) {
        CFPropertyListRef plist = parse(xml.substr(0, n));
        EXPECT_EQ(plist, nullptr) << "prefix of " << n << " bytes was accepted";
        CFRelease(plist);
    }
}

TEST(CFPropertyList, ErrorsNameTheLine) {
    CFErrorRef error = nullptr;
    CFOwned plist(
        parse("<plist>\n<dict>\n<key>a</key>\n<integer>x</integer>\n</dict>\n</plist>", &error));
    ASSERT_NE(error, nullptr);
    CFOwned why(CFErrorCopyDescription(error));
    EXPECT_NE(utf8(why).find("line 4"), std::string::npos) << utf8(why);
    CFRelease(error);
}

TEST(CFPropertyList, WriterRefusesWhatHasNoXmlForm) {
    // A valid object, but of a type property lists do not have. It is tried on its own and,
    // further down, inside an array.
    CFOwned url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true));
    CFOwned numberKey(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks));
    // The key is a Boolean, despite the variable's name. Only strings can be keys.
    CFDictionarySetValue(numberKey, kCFBooleanTrue, CFSTR("value"));
    const void* urlItem = url.get();
    CFOwned urlValue(CFArrayCreate(nullptr, &urlItem, 1, &kCFTypeArrayCallBacks));
    // An array inside itself (held without retaining, so it can be freed).
    CFOwned loop(CFArrayCreateMutable(nullptr, 0, nullptr));
    // The writer must notice the cycle, or it would descend for ever.
    CFArrayAppendValue(loop, loop.get());
    // Over 31 million years ahead, far beyond a four-digit year. The NaN date below matches no
    // calendar day at all.
    CFOwned farFuture(CFDateCreate(nullptr, 1e15));
    CFOwned noTime(CFDateCreate(nullptr, std::nan("")));
    // These are borrowed pointers; the owners above must outlive the loop.
    CFTypeRef cases[] = {url.get(),       numberKey.get(), urlValue.get(), loop.get(),
                         farFuture.get(), noTime.get(),    nullptr};
    for (CFTypeRef plist : cases) {
        CFErrorRef error = nullptr;
        EXPECT_EQ(
            CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, &error),
            nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListWriteInvalidError);
        CFRelease(error);
        EXPECT_FALSE(CFPropertyListIsValid(plist, kCFPropertyListXMLFormat_v1_0));
    }
    // The counterpart to the refusals: a good tree passes the same validity check. It is still
    // refused in the binary format, which this writer does not produce.
    CFOwned tree(sampleTree());
    EXPECT_TRUE(CFPropertyListIsValid(tree, kCFPropertyListXMLFormat_v1_0));
    EXPECT_EQ(CFPropertyListCreateData(nullptr, tree, kCFPropertyListBinaryFormat_v1_0, 0, nullptr),
              nullptr);
}
