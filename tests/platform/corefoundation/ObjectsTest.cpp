// Reference counting, strings, numbers, data, collections and URLs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/support/CFOwned.h"

// Calls the CoreFoundation C interface directly and checks results by value, by pointer and by
// retain count. The helper str makes a string the caller owns, utf8 reads one back, and CFOwned
// releases its object when the scope ends, so raw references appear where a test counts or
// releases by hand. Many tests loop over a table whose rows hold an input and the expected result.
// In this first one each count is the test's own reference plus one for each place in a retaining
// collection, and it must be back at 1 once the inner scope has released the collections.
TEST(CFObjects, CollectionsRetainWhatTheyHoldAndReleaseItOnce) {
    CFStringRef key = str("key");
    CFStringRef value = str("value");
    ASSERT_EQ(CFGetRetainCount(value), 1);
    {
        // A capacity of 0 sets no limit.
        CFOwned dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(dict, key, value);
        EXPECT_EQ(CFGetRetainCount(value), 2);
        CFDictionarySetValue(dict, key, value); // replacing with itself must not free it
        EXPECT_EQ(CFGetRetainCount(value), 2);
        CFOwned array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(array, value);
        CFArrayAppendValue(array, value);
        // One for the test, one for the dictionary and two for the array, which holds the same
        // object twice.
        EXPECT_EQ(CFGetRetainCount(value), 4);
        CFArrayRemoveValueAtIndex(array, 0);
        EXPECT_EQ(CFGetRetainCount(value), 3);
        CFOwned plain(CFArrayCreateMutable(nullptr, 0, nullptr)); // plain pointers: no retain
        CFArrayAppendValue(plain, value);
        EXPECT_EQ(CFGetRetainCount(value), 3);
        EXPECT_EQ(CFRetain(value), value);
        // Balances the retain above, which returned its argument. The count is 3 again when the
        // scope ends.
        CFRelease(value);
    }
    // Back to 1 also shows that the plain array did not release what it had not retained.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    CFRelease(key);
    CFRelease(value);
}

// Equal literals give one object, and releasing a constant changes nothing, so code may release
// one without having retained it.
TEST(CFObjects, ConstantsAreInternedAndImmortal) {
    CFStringRef a = CFSTR("com.orvane.test");
    EXPECT_EQ(a, CFSTR("com.orvane.test"));
    const CFIndex before = CFGetRetainCount(a);
    CFRelease(a);
    CFRelease(kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(a), before);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    CFOwned made(str("com.orvane.test"));
    // A string made at run time is a separate object with the same text, so compare with CFEqual
    // and not by pointer. Equal objects must also hash alike, or a dictionary could not find them.
    EXPECT_NE(made.get(), a);
    EXPECT_TRUE(CFEqual(made, a));
    EXPECT_EQ(CFHash(made), CFHash(a));
    EXPECT_EQ(CFGetTypeID(a), CFStringGetTypeID());
    EXPECT_FALSE(CFEqual(a, kCFBooleanTrue));
}

// The length is neither bytes nor characters. An accented e takes two bytes but one unit, the euro
// sign three bytes and one unit, and the emoji four bytes and a surrogate pair, so with the
// exclamation mark it counts 3.
TEST(CFString, LengthsCountUtf16Units) {
    struct Case {
        const char* text;
        CFIndex length;
    } cases[] = {{"", 0},
                 {"abc", 3},
                 {"\xC3\xA9t\xC3\xA9", 3},
                 {"\xE2\x82\xAC", 1},
                 {"\xF0\x9F\x98\x80!", 3}};
    for (const Case& c : cases) {
        CFOwned s(str(c.text));
        ASSERT_NE(s.get(), nullptr) << c.text;
        EXPECT_EQ(CFStringGetLength(s), c.length) << c.text;
        EXPECT_STREQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), c.text);
    }
}

// In order: a sequence cut short, an overlong form of a slash, an encoded surrogate, a code point
// above U+10FFFF and a byte that UTF-8 does not use. The whole string is refused; the valid "a"
// before the last one is not kept.
TEST(CFString, InvalidTextIsRefused) {
    const char* bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"};
    for (const char* b : bad)
        EXPECT_EQ(str(b), nullptr) << b;
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingASCII), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
}

// Five letters and the terminator need 6 bytes. With 5 the call fails and leaves an empty string,
// not a shortened one.
TEST(CFString, CopyOutNeedsRoomForTheTerminator) {
    CFOwned s(str("Vrell"));
    char buffer[6];
    EXPECT_FALSE(CFStringGetCString(s, buffer, 5, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(CFStringGetCString(s, buffer, 6, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "Vrell");
    CFOwned accented(str("\xC3\xA9"));
    // Size is not the reason here, as two bytes and a terminator fit in 6: the letter has no ASCII
    // form.
    EXPECT_FALSE(CFStringGetCString(accented, buffer, 6, kCFStringEncodingASCII));
    EXPECT_EQ(CFStringGetCStringPtr(accented, kCFStringEncodingASCII), nullptr);
}

// Without flags characters are compared by code, so capitals come before small letters and "preset
// 10" before "preset 9", since 1 is less than 9. With the numeric flag runs of digits count as
// numbers: 10 is above 9, and 007 equals 7.
TEST(CFString, Compare) {
    struct Case {
        const char* a;
        const char* b;
        CFStringCompareFlags flags;
        CFComparisonResult expected;
    } cases[] = {
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abc", "abc", 0, kCFCompareEqualTo},
        {"abcd", "abc", 0, kCFCompareGreaterThan},
        {"ABC", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"Abd", "abc", kCFCompareCaseInsensitive, kCFCompareGreaterThan},
        {"preset 10", "preset 9", 0, kCFCompareLessThan},
        {"preset 10", "preset 9", kCFCompareNumerically, kCFCompareGreaterThan},
        {"preset 007", "preset 7", kCFCompareNumerically, kCFCompareEqualTo},
    };
    for (const Case& c : cases) {
        CFOwned a(str(c.a)), b(str(c.b));
        EXPECT_EQ(CFStringCompare(a, b, c.flags), c.expected) << c.a << " vs " << c.b;
    }
}

// The call returns whether the value survived intact, and writes a converted value either way.
// Fractions are cut towards zero, so -3.5 becomes -3. Integers keep their low bits: 40000 in 16
// bits is 40000 - 65536 = -25536, and 2^40 has 32 zero bits at the bottom.
TEST(CFNumber, ConversionsReportLoss) {
    struct Case {
        double value;
        // Chooses how the number is stored, as a double or as a 64-bit integer; to is the type it
        // is read back as.
        bool isFloat;
        CFNumberType to;
        bool exact;
        double expected;
    } cases[] = {
        {3, false, kCFNumberSInt32Type, true, 3},
        {3.5, true, kCFNumberSInt32Type, false, 3},
        {-3.5, true, kCFNumberSInt64Type, false, -3},
        {1099511627776.0, false, kCFNumberSInt32Type, false, 0}, // 2^40: cut to 32 bits
        {40000, false, kCFNumberSInt16Type, false, -25536},
        {0.1, true, kCFNumberFloat32Type, false, static_cast<double>(0.1f)},
        {0.5, true, kCFNumberFloat32Type, true, 0.5},
        {0.1, true, kCFNumberFloat64Type, true, 0.1},
        {9007199254740993.0, false, kCFNumberFloat64Type, false, 9007199254740992.0},
        {7, false, kCFNumberFloat64Type, true, 7},
    };
    for (const Case& c : cases) {
        CFNumberRef n;
        if (c.isFloat) {
            n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.value);
        } else {
            // 2^53 + 1 has no double form, so the table entry has already been rounded to 2^53.
            // The exact integer is put in here, or the conversion would have no loss to report.
            const SInt64 i =
                c.value == 9007199254740993.0 ? 9007199254740993ll : static_cast<SInt64>(c.value);
            n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &i);
        }
        CFOwned owned(n);
        double got = 0;
        bool exact = false;
        // The call writes through an untyped pointer, so each case needs a variable of exactly the
        // type it asks for. A double then holds each result without further rounding in these
        // rows.
        switch (c.to) {
        case kCFNumberSInt16Type: {
            SInt16 v = 0;
            exact = CFNumberGetValue(n, c.to, &v);
            got = v;
            break;
        }
        case kCFNumberSInt32Type: {
            SInt32 v = 0;
            exact = CFNumberGetValue(n, c.to, &v);
            got = v;
            break;
        }
        case kCFNumberSInt64Type: {
            SInt64 v = 0;
            exact = CFNumberGetValue(n, c.to, &v);
            got = static_cast<double>(v);
            break;
        }
        case kCFNumberFloat32Type: {
            Float32 v = 0;
            exact = CFNumberGetValue(n, c.to, &v);
            got = v;
            break;
        }
        default: {
            Float64 v = 0;
            exact = CFNumberGetValue(n, c.to, &v);
            got = v;
        }
        }
        EXPECT_EQ(exact, c.exact) << c.value << " to type " << c.to;
        EXPECT_EQ(got, c.expected) << c.value << " to type " << c.to;
    }
}

// An integer 2 and a float 2.0 are equal and so must share a hash, yet each still remembers
// whether it was made as a float.
TEST(CFNumber, EqualValuesAreEqualWhateverTheirKind) {
    const SInt32 two = 2;
    const Float32 twoF = 2.0f;
    const Float64 half = 0.5;
    CFOwned a(CFNumberCreate(nullptr, kCFNumberSInt32Type, &two));
    CFOwned b(CFNumberCreate(nullptr, kCFNumberFloat32Type, &twoF));
    CFOwned c(CFNumberCreate(nullptr, kCFNumberFloat64Type, &half));
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, c));
    EXPECT_EQ(CFNumberCompare(c, a, nullptr), kCFCompareLessThan);
    EXPECT_TRUE(CFNumberIsFloatType(b));
    EXPECT_FALSE(CFNumberIsFloatType(a));
    // An unknown number type gives null instead of a guess at how to read the bytes.
    EXPECT_EQ(CFNumberCreate(nullptr, 999, &two), nullptr);
}

// Three copied bytes and two appended make 5, and setting the length to 7 fills the last two with
// zeros. The data copied from keeps its 3 bytes.
TEST(CFData, MutableDataGrowsAndZeroFills) {
    const UInt8 bytes[] = {1, 2, 3};
    CFOwned fixed(CFDataCreate(nullptr, bytes, 3));
    CFOwned data(CFDataCreateMutableCopy(nullptr, 0, fixed));
    CFDataAppendBytes(data, bytes, 2);
    CFDataSetLength(data, 7);
    ASSERT_EQ(CFDataGetLength(data), 7);
    const UInt8 expected[] = {1, 2, 3, 1, 2, 0, 0};
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), expected, 7), 0);
    EXPECT_EQ(CFDataGetLength(fixed), 3);
    // The immutable one cannot be written through the mutable calls.
    CFDataAppendBytes(const_cast<CFMutableDataRef>(fixed.get()), bytes, 3);
    EXPECT_EQ(CFDataGetLength(fixed), 3);
    EXPECT_EQ(CFDataGetMutableBytePtr(const_cast<CFMutableDataRef>(fixed.get())), nullptr);
    CFOwned capped(CFDataCreateMutable(nullptr, 2));
    CFDataAppendBytes(capped, bytes, 3);
    // A capacity above 0 is a hard limit, and an append that does not fit is refused whole: 3
    // bytes into 2 leaves 0, not 2.
    EXPECT_EQ(CFDataGetLength(capped), 0);
}

// A thousand entries, enough to make the dictionary grow on the way, with each key found by its
// text.
TEST(CFDictionary, KeysCompareByValueAndKeepTheirOrder) {
    CFOwned dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks));
    for (int i = 0; i < 1000; ++i) {
        // Key and value are released at the end of each round, so the dictionary's own references
        // keep them alive.
        CFOwned key(str(("key" + std::to_string(i)).c_str()));
        CFOwned value(CFNumberCreate(nullptr, kCFNumberIntType, &i));
        CFDictionarySetValue(dict, key, value);
    }
    ASSERT_EQ(CFDictionaryGetCount(dict), 1000);
    CFOwned probe(str("key777")); // a different object with the same text
    int found = -1;
    ASSERT_TRUE(CFDictionaryContainsKey(dict, probe));
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, probe)), kCFNumberIntType,
                     &found);
    EXPECT_EQ(found, 777);
    CFDictionaryRemoveValue(dict, probe);
    EXPECT_FALSE(CFDictionaryContainsKey(dict, probe));
    EXPECT_EQ(CFDictionaryGetCount(dict), 999);
    CFOwned key778(str("key778"));
    EXPECT_TRUE(CFDictionaryContainsKey(dict, key778)); // the index survives a removal

    // Sized for the 999 entries left after the removal; the call fills both arrays in matching
    // order.
    std::vector<const void*> keys(999), values(999);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    EXPECT_EQ(utf8(static_cast<CFStringRef>(keys[0])), "key0");
    // Keys come out in the order they were added. With key777 removed, later ones move up by one,
    // so position 777 holds key778.
    EXPECT_EQ(utf8(static_cast<CFStringRef>(keys[777])), "key778");
    EXPECT_EQ(CFDictionaryGetValue(dict, keys[500]), values[500]);
}

// The first two hold the same pairs added in opposite order. The third has the same keys with the
// values swapped, so equality has to look at values too.
TEST(CFDictionary, EqualityIgnoresOrder) {
    const void* k[] = {CFSTR("a"), CFSTR("b")};
    const void* v[] = {kCFBooleanTrue, kCFBooleanFalse};
    const void* k2[] = {CFSTR("b"), CFSTR("a")};
    const void* v2[] = {kCFBooleanFalse, kCFBooleanTrue};
    CFOwned d1(CFDictionaryCreate(nullptr, k, v, 2, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks));
    CFOwned d2(CFDictionaryCreate(nullptr, k2, v2, 2, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks));
    EXPECT_TRUE(CFEqual(d1, d2));
    CFOwned d3(CFDictionaryCreate(nullptr, k, v2, 2, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks));
    EXPECT_FALSE(CFEqual(d1, d3));
    // Immutable: the mutable calls leave it alone.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(d1.get()), CFSTR("c"), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(d1), 2);
}

// The path form drops doubled and trailing slashes, except for the root. The string form keeps a
// trailing slash as the mark of a folder and escapes what a URL cannot hold: a space becomes %20,
// and a percent sign %25 so that it is not read as an escape.
TEST(CFURL, FilePathsAreTidiedAndEscaped) {
    struct Case {
        const char* path;
        bool dir;
        const char* tidy;
        const char* string;
    } cases[] = {
        {"/a//b/", true, "/a/b", "file:///a/b/"},
        {"/", true, "/", "file:///"},
        {"/x/My Preset.aupreset", false, "/x/My Preset.aupreset", "file:///x/My%20Preset.aupreset"},
        {"/x/%", false, "/x/%", "file:///x/%25"},
    };
    for (const Case& c : cases) {
        CFOwned path(str(c.path));
        CFOwned url(CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, c.dir));
        CFOwned back(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
        EXPECT_EQ(utf8(back), c.tidy);
        EXPECT_EQ(utf8(CFURLGetString(url)), c.string);
        EXPECT_EQ(CFURLHasDirectoryPath(url), c.dir);
    }
    CFOwned url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/b/Thing.bundle"),
                                              kCFURLPOSIXPathStyle, true));
    UInt8 buffer[32];
    // The path has 15 characters, so the terminator is the sixteenth byte.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, 15)); // needs 16
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, 16));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "/b/Thing.bundle");
    CFOwned ext(CFURLCopyPathExtension(url));
    EXPECT_EQ(utf8(ext), "bundle");
    // Taking off the last part and putting it back must give an equal URL. The final true matters,
    // since a folder URL ends in a slash and a file URL does not.
    CFOwned parent(CFURLCreateCopyDeletingLastPathComponent(nullptr, url));
    CFOwned child(
        CFURLCreateCopyAppendingPathComponent(nullptr, parent, CFSTR("Thing.bundle"), true));
    EXPECT_TRUE(CFEqual(child, url));
    CFOwned relative(
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("rel"), kCFURLPOSIXPathStyle, false));
    CFOwned relPath(CFURLCopyFileSystemPath(relative, kCFURLPOSIXPathStyle));
    // A relative path is made absolute when it is read back.
    EXPECT_EQ(utf8(relPath).front(), '/');
    // An empty path names no file, so no URL is made.
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, CFSTR(""), kCFURLPOSIXPathStyle, false),
              nullptr);
}
