// Saved state: the class-info dictionary, its round trip and what restoring refuses.
#include "HostFixture.h"
#include "engine/Parameters.h"

#include <functional>
#include <string>

using namespace vrelltest;

namespace {

// Saves a unit's state as a class-info dictionary, checks its layout, sends it through property
// list XML into a second unit, and feeds damaged copies back to see them refused. Save and Restore
// wrap the property calls, while Number, Name and Words pick a dictionary apart. The parameters
// travel under "data" as big-endian 32-bit words: scope, element, count, then an identifier and
// the float's bits for each parameter. These values all differ, so two parameters that changed
// places would be noticed.
const float kValues[kNumberOfParameters] = {0.1f, 0.2f, 0.3f, -0.4f, 2.0f, 0.6f, -0.7f, 0.8f};

// The caller owns the returned dictionary and has to release it.
CFDictionaryRef Save(Unit& unit) {
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof(state);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                   &state, &size),
              0);
    EXPECT_NE(state, nullptr);
    return static_cast<CFDictionaryRef>(state);
}

// The property's value is the reference itself, so the address and size of the pointer are passed.
// The status is returned unchecked because some tests expect a refusal; the caller still releases
// state afterwards.
OSStatus Restore(Unit& unit, CFPropertyListRef state) {
    return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                &state, sizeof(state));
}

SInt64 Number(CFDictionaryRef dict, const char* key) {
    // CFSTR accepts only string literals, so a key held in a variable goes through the function
    // behind that macro.
    auto n =
        static_cast<CFNumberRef>(CFDictionaryGetValue(dict, __CFStringMakeConstantString(key)));
    // A missing key fails the expectation and returns -1, which cannot pass for the version number
    // 0.
    SInt64 v = -1;
    EXPECT_NE(n, nullptr) << key;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberSInt64Type, &v);
    }
    return v;
}

std::string Name(CFDictionaryRef dict) {
    auto s = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("name")));
    char buffer[128] = {};
    if (s == nullptr || !CFStringGetCString(s, buffer, sizeof(buffer), kCFStringEncodingUTF8)) {
        return "<none>";
    }
    return buffer;
}

// Takes the bytes as big-endian whatever the machine's own order: 00 00 00 08 becomes 8. One to
// three bytes left over at the end are dropped, and a missing entry gives an empty list.
std::vector<UInt32> Words(CFDictionaryRef dict) {
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("data")));
    std::vector<UInt32> words;
    if (data == nullptr) {
        return words;
    }
    const UInt8* p = CFDataGetBytePtr(data);
    for (CFIndex i = 0; i + 4 <= CFDataGetLength(data); i += 4) {
        // Each byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or
        // more moved up by 24 would reach the sign bit.
        words.push_back((UInt32{p[i]} << 24) | (UInt32{p[i + 1]} << 16) | (UInt32{p[i + 2]} << 8) |
                        UInt32{p[i + 3]});
    }
    return words;
}

// Copies the bit pattern, so values are compared exactly: 1.0f gives 0x3F800000.
UInt32 Bits(float f) {
    UInt32 b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(ComponentSavedState, DictionaryLayout) {
    Unit unit;
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        unit.SetParameter(id, kValues[id]);
    }
    CFDictionaryRef state = Save(unit);
    EXPECT_EQ(Number(state, "version"), 0);
    EXPECT_EQ(Number(state, "type"), 0x61756678);         // 'aufx'
    EXPECT_EQ(Number(state, "subtype"), 0x5672656C);      // 'Vrel'
    EXPECT_EQ(Number(state, "manufacturer"), 0x4F72766E); // 'Orvn'
    EXPECT_EQ(Name(state), "Untitled");
    // These keys must not be written; a state with a "part" key is even refused on restore, as a
    // case below shows.
    for (const char* absent : {"render-quality", "cpu-load", "element-name", "part"}) {
        EXPECT_FALSE(CFDictionaryContainsKey(state, __CFStringMakeConstantString(absent)))
            << absent;
    }
    // Scope 0, element 0 and the count, then one pair per parameter in identifier order. Eight
    // parameters make 3 + 16 = 19 words.
    std::vector<UInt32> expected = {0, 0, kNumberOfParameters};
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        expected.push_back(id);
        expected.push_back(Bits(kValues[id]));
    }
    EXPECT_EQ(Words(state), expected);
    CFRelease(state);
}

TEST(ComponentSavedState, RoundTripThroughAPropertyListFile) {
    Unit source, target;
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        source.SetParameter(id, kValues[id]);
    }
    CFDictionaryRef saved = Save(source);
    // The saved dictionary is not ours to edit, so the name is changed in a mutable copy; a
    // capacity of 0 sets no limit.
    CFMutableDictionaryRef named = CFDictionaryCreateMutableCopy(nullptr, 0, saved);
    CFDictionarySetValue(named, CFSTR("name"), CFSTR("Slow Ring"));
    // As a preset file would carry it.
    CFDataRef xml =
        CFPropertyListCreateData(nullptr, named, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    ASSERT_NE(xml, nullptr);
    CFPropertyListRef read = CFPropertyListCreateWithData(nullptr, xml, 0, nullptr, nullptr);
    ASSERT_NE(read, nullptr);

    EXPECT_EQ(Restore(target, read), 0);
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        // Exact equality holds because the XML carries the data as encoded bytes, with no float
        // turned into decimal text.
        EXPECT_EQ(target.Parameter(id), kValues[id]) << id;
    }
    CFDictionaryRef again = Save(target);
    // A name other than the default shows that restoring takes the name over as well.
    EXPECT_EQ(Name(again), "Slow Ring");
    for (CFTypeRef r : {static_cast<CFTypeRef>(saved), static_cast<CFTypeRef>(named),
                        static_cast<CFTypeRef>(xml), read, static_cast<CFTypeRef>(again)}) {
        CFRelease(r);
    }
}

// The reverse of Words: the highest byte goes first, so 0x01020304 becomes 01 02 03 04. The caller
// releases the result.
CFDataRef DataOf(const std::vector<UInt32>& words) {
    std::vector<UInt8> bytes;
    for (UInt32 w : words) {
        for (int s = 24; s >= 0; s -= 8) {
            bytes.push_back(static_cast<UInt8>(w >> s));
        }
    }
    return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

TEST(ComponentSavedState, MalformedStateIsRefusedAndChangesNothing) {
    std::vector<UInt32> good = {0, 0, kNumberOfParameters};
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        good.push_back(id);
        // 0.9 appears nowhere in kValues, so even one parameter taken from a refused state would
        // be seen.
        good.push_back(Bits(0.9f));
    }
    using Edit = std::function<void(CFMutableDictionaryRef)>;
    // Returns an edit to be run later, so the value is captured by copy. The dictionary keeps its
    // own reference to the number, which is why it can be released at once.
    auto setNumber = [](const char* key, SInt32 v) {
        return [key, v](CFMutableDictionaryRef d) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
            CFDictionarySetValue(d, __CFStringMakeConstantString(key), n);
            CFRelease(n);
        };
    };
    // The words are captured by copy because the list from withWord is gone when the edit runs.
    // Dropping 4 bytes takes the value off the last pair; dropping 2 leaves half a word.
    auto setData = [](const std::vector<UInt32>& words, int dropBytes = 0) {
        return [words, dropBytes](CFMutableDictionaryRef d) {
            CFDataRef whole = DataOf(words);
            CFDataRef data =
                CFDataCreate(nullptr, CFDataGetBytePtr(whole), CFDataGetLength(whole) - dropBytes);
            CFDictionarySetValue(d, CFSTR("data"), data);
            CFRelease(data);
            CFRelease(whole);
        };
    };
    // Word 0 is the scope, 1 the element and 2 the count; the pair for parameter i sits at 3 + 2i
    // and 4 + 2i. With eight parameters the last identifier is word 17.
    auto withWord = [&good](std::size_t at, UInt32 value) {
        std::vector<UInt32> w = good;
        w[at] = value;
        return w;
    };
    struct Case {
        const char* what;
        Edit edit;
    };
    // Each case spoils one thing in an otherwise good state. The huge count also tests the size
    // arithmetic: 12 + 8 * 0xFFFFFFFF wraps round to 4 in 32 bits.
    const Case cases[] = {
        {"version 1", setNumber("version", 1)},
        {"another subtype", setNumber("subtype", 0x41424344)},
        {"another manufacturer", setNumber("manufacturer", 0x41424344)},
        {"a part key", setNumber("part", 0)},
        {"no version",
         [](CFMutableDictionaryRef d) { CFDictionaryRemoveValue(d, CFSTR("version")); }},
        {"data cut inside a pair", setData(good, 4)},
        {"data cut inside a word", setData(good, 2)},
        {"a count that does not fit", setData(withWord(2, kNumberOfParameters + 1))},
        {"a huge count", setData(withWord(2, 0xFFFFFFFF))},
        {"the identifier after the last in the last pair",
         setData(withWord(3 + 2 * (kNumberOfParameters - 1), kNumberOfParameters))},
        {"a missing element", setData(withWord(1, 1))},
        {"a scope the effect lacks", setData(withWord(0, 7))},
        {"a NaN value", setData(withWord(4, 0x7FC00000))},
        {"data that is a string",
         [](CFMutableDictionaryRef d) { CFDictionarySetValue(d, CFSTR("data"), CFSTR("abc")); }},
        {"a name that is a number",
         [](CFMutableDictionaryRef d) {
             SInt32 v = 3;
             CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
             CFDictionarySetValue(d, CFSTR("name"), n);
             CFRelease(n);
         }},
    };

    // One unit goes through all the cases without being set again, so damage from any of them
    // would show.
    Unit unit;
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        unit.SetParameter(id, kValues[id]);
    }
    CFDictionaryRef base = Save(unit);
    // The good data is accepted, so each refusal below is the edit's doing.
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutableCopy(nullptr, 0, base);
        setData(good)(d);
        // A separate unit takes the good state, which leaves kValues in place in the one under
        // test.
        Unit other;
        EXPECT_EQ(Restore(other, d), 0);
        EXPECT_EQ(other.Parameter(3), 0.9f);
        CFRelease(d);
    }
    for (const Case& c : cases) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutableCopy(nullptr, 0, base);
        setData(good)(d);
        CFDictionarySetValue(d, CFSTR("name"), CFSTR("Half"));
        // The edit comes last so that it can replace the good data or the name set just before.
        c.edit(d);
        EXPECT_EQ(Restore(unit, d), -10851) << c.what;
        for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
            EXPECT_EQ(unit.Parameter(id), kValues[id]) << c.what << ", parameter " << id;
        }
        CFRelease(d);
    }
    CFDictionaryRef after = Save(unit);
    // Most cases carried the valid name "Half"; the default name here shows that no refused state
    // left its name behind.
    EXPECT_EQ(Name(after), "Untitled");
    EXPECT_EQ(Restore(unit, CFSTR("not a dictionary")), -10851);
    CFRelease(after);
    CFRelease(base);
}

} // namespace
