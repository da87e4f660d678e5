// Parameters, metadata and the effect's own properties, as a host reads them.
#include "HostFixture.h"
#include "engine/Parameters.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vrelltest;

namespace {

// Reads the effect's parameters, metadata and own properties through the AudioUnit C calls, with a
// fresh Unit for every test. Output variables are often filled beforehand with a value the right
// answer cannot be, so a call that returns success without writing is caught. The size argument
// works both ways, capacity in and bytes written out, and so is set again before a get that
// depends on it. TestBundle puts a small bundle on disk for the Cocoa view test, and String turns
// Core Foundation names into std::string for comparison.
std::string String(CFStringRef s) {
    // Holds 255 bytes of UTF-8 and the terminator; a longer string makes the conversion return
    // false and fails the expectation.
    char buffer[256] = {};
    EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof(buffer), kCFStringEncodingUTF8));
    return buffer;
}

TEST(ComponentParameters, DefaultsAndUnclampedValues) {
    Unit unit;
    const float defaults[] = {0.5f, 1.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 1.0f};
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) {
        // Today's eight are published; a later parameter starts at its table default.
        const float expected =
            id < std::size(defaults) ? defaults[id] : kParameters[id].defaultValue;
        // Exact comparison is right here: both sides are the same float, with no arithmetic in
        // between.
        EXPECT_EQ(unit.Parameter(id), expected) << "parameter " << id;
    }
    // 1.5 and -3 lie outside the ranges published for parameters 7 and 6, and 1.7 falls between
    // two modes. All three must read back exactly, so neither clamping nor rounding may happen in
    // the stored value.
    unit.SetParameter(7, 1.5f);
    unit.SetParameter(4, 1.7f);
    unit.SetParameter(6, -3.0f);
    EXPECT_EQ(unit.Parameter(7), 1.5f);
    EXPECT_EQ(unit.Parameter(4), 1.7f);
    EXPECT_EQ(unit.Parameter(6), -3.0f);
}

TEST(ComponentParameters, ParameterInfoForAllEight) {
    // The mode's range is as wide as the mode table.
    constexpr float kLastMode = static_cast<float>(kNumberOfModes - 1);
    struct Expected {
        const char* name;
        UInt32 unit;
        float min, max, def;
    };
    // The row index is the parameter identifier, so the order of the rows matters.
    const Expected table[] = {
        {"Envelope Time", 14, 0, 1, 0.5f},        {"Envelope Resolution", 14, 0, 1, 1},
        {"Envelope Sensitivity", 14, 0, 1, 0.5f}, {"Envelope Curve", 14, -1, 1, 0},
        {"Oscillator Mode", 1, 0, kLastMode, 0},  {"Oscillator Frequency", 14, 0, 1, 0.5f},
        {"Oscillator Env. Depth", 14, -1, 1, 0},  {"Dry/Wet Balance", 14, 0, 1, 1},
    };
    Unit unit;
    for (UInt32 id = 0; id < std::size(table); ++id) {
        AudioUnitParameterInfo info;
        // The 0xAB fill makes a field the call leaves unwritten show up as garbage; unitName, for
        // instance, passes only if it was really set to null.
        std::memset(&info, 0xAB, sizeof(info));
        UInt32 size = sizeof(info);
        ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo,
                                       kAudioUnitScope_Global, id, &info, &size),
                  0);
        EXPECT_EQ(size, sizeof(info));
        EXPECT_STREQ(info.name, table[id].name);
        // The same name is given twice, as a char array and as a CFString, and both must agree
        // with the table. The CFString is not released here, unlike the view's URL and class name
        // further down.
        EXPECT_EQ(String(info.cfNameString), table[id].name);
        EXPECT_EQ(info.unit, table[id].unit) << id;
        EXPECT_EQ(info.minValue, table[id].min) << id;
        EXPECT_EQ(info.maxValue, table[id].max) << id;
        EXPECT_EQ(info.defaultValue, table[id].def) << id;
        // 0xC8000000 is the readable and writable pair 0xC0000000 with 0x08000000 added; the
        // refused queries below must return the pair alone.
        EXPECT_EQ(info.flags, 0xC8000000u) << id;
        EXPECT_EQ(info.unitName, nullptr);
    }

    // Outside the global scope, or past the last identifier: -10878, flags still readable
    // and writable.
    for (const auto& [scope, id] :
         {std::pair<UInt32, UInt32>{kAudioUnitScope_Input, 0},
          std::pair<UInt32, UInt32>{kAudioUnitScope_Global, kNumberOfParameters}}) {
        // Zeroed first, so the flags checked after the refusal can only come from the call, which
        // writes them even though it returns an error.
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof(info);
        EXPECT_EQ(
            AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, scope, id, &info, &size),
            -10878);
        EXPECT_EQ(info.flags, 0xC0000000u);
    }
}

TEST(ComponentProperties, ParameterListAndFixedAnswers) {
    Unit unit;
    AudioUnitParameterID ids[16];
    UInt32 size = sizeof(ids);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                   0, ids, &size),
              0);
    // The size comes back in bytes: eight parameters of four bytes give 32, well within the 16
    // slots offered.
    ASSERT_EQ(size, kNumberOfParameters * sizeof(AudioUnitParameterID));
    for (UInt32 i = 0; i < kNumberOfParameters; ++i) {
        EXPECT_EQ(ids[i], i);
    }
    // The other scopes have no parameters, which counts as a success with an empty list and not as
    // an error.
    for (const UInt32 scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        size = sizeof(ids);
        EXPECT_EQ(
            AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, scope, 0, ids, &size), 0);
        EXPECT_EQ(size, 0u);
    }

    // One slot more than the three expected pairs, so a fourth pair would show as 16 bytes where
    // 12 are wanted (3 pairs of two 2-byte numbers).
    AUChannelInfo channels[4];
    size = sizeof(channels);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels,
                                   kAudioUnitScope_Global, 0, channels, &size),
              0);
    ASSERT_EQ(size, 12u);
    // Inputs first, then outputs. Stereo into mono is not offered, and the order of the pairs is
    // checked too.
    const SInt16 expected[3][2] = {{1, 1}, {1, 2}, {2, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(channels[i].inChannels, expected[i][0]);
        EXPECT_EQ(channels[i].outChannels, expected[i][1]);
    }
    // Unlike the parameter list, this property refuses a scope other than global.
    size = sizeof(channels);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels,
                                   kAudioUnitScope_Output, 0, channels, &size),
              -10866);

    // Starts at -1 so that a latency of zero has to be written by the call.
    Float64 latency = -1;
    size = sizeof(latency);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                   &latency, &size),
              0);
    EXPECT_EQ(latency, 0.0);

    Float64 tail;
    size = sizeof(tail);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0,
                                   &tail, &size),
              -10879);
    // A marker address that is never dereferenced. It must still be there after the refusal, which
    // shows that the call left the output alone. Element 4 is the identifier of the mode
    // parameter, the one whose values a host might want names for.
    CFArrayRef strings = reinterpret_cast<CFArrayRef>(0x1);
    size = sizeof(CFArrayRef);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueStrings,
                                   kAudioUnitScope_Global, 4, &strings, &size),
              -10879);
    EXPECT_EQ(strings, reinterpret_cast<CFArrayRef>(0x1));

    UInt32 inPlace = 0;
    size = sizeof(inPlace);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_InPlaceProcessing,
                                   kAudioUnitScope_Global, 0, &inPlace, &size),
              0);
    EXPECT_EQ(inPlace, 1u);
    // The set is accepted but has no visible effect: 7 goes in and the next read still gives 1.
    EXPECT_EQ(unit.SetUInt32(kAudioUnitProperty_InPlaceProcessing, 7), 0);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_InPlaceProcessing,
                                   kAudioUnitScope_Global, 0, &inPlace, &size),
              0);
    EXPECT_EQ(inPlace, 1u);
}

// Property 65000 is a four-byte float in the global scope. Its info says writable, yet setting it
// is refused, and so is reading it from another scope.
TEST(ComponentProperties, EnvelopeMonitor) {
    Unit unit;
    UInt32 size = 0;
    Boolean writable = 0;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, 65000, kAudioUnitScope_Global, 0, &size, &writable),
              0);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(writable);
    float value = 0.25f;
    EXPECT_EQ(AudioUnitSetProperty(unit, 65000, kAudioUnitScope_Global, 0, &value, 4), -10879);
    size = 4;
    EXPECT_EQ(AudioUnitGetProperty(unit, 65000, kAudioUnitScope_Output, 0, &value, &size), -10879);
    // Property 31 is the Cocoa view, which the last test finds in the global scope; here the input
    // scope must refuse it.
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, 31, kAudioUnitScope_Input, 0, &size, &writable),
              -10879);

    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    // Nothing has been rendered since Initialize, so the monitor must read exactly zero; the
    // blocks below then have to move it above zero.
    EXPECT_EQ(unit.Monitor(), 0.0f);
    InputSignal signal = Tone(2, 8 * 512);
    ASSERT_EQ(unit.Connect(signal), 0);
    for (int i = 0; i < static_cast<int>(kNumberOfParameters); ++i) {
        unit.RenderBlock(2, 512);
    }
    EXPECT_GT(unit.Monitor(), 0.0f);
}

TEST(ComponentProperties, PropertyListenersHearChanges) {
    // Stands in for a host's listener. Note is static because the C interface takes a plain
    // function pointer, and the object itself travels through refCon.
    struct Heard {
        int count = 0;
        AudioUnit unit = nullptr;
        static void Note(void* refCon, AudioUnit unit, AudioUnitPropertyID, AudioUnitScope,
                         AudioUnitElement) {
            auto* self = static_cast<Heard*>(refCon);
            ++self->count;
            self->unit = unit;
        }
    } heard;
    // Declared after heard and therefore destroyed before it, so the listener's storage outlives
    // the unit.
    Unit unit;
    ASSERT_EQ(
        AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, &Heard::Note, &heard),
        0);
    ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_BypassEffect, 1), 0);
    // The listener is registered for bypass alone, so this change must leave the count at 1.
    ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_InPlaceProcessing, 0), 0); // another property
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.unit, unit.get());
    // The removal names the same property, function and user data as the registration. The bypass
    // change after it must no longer be counted.
    ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(unit, kAudioUnitProperty_BypassEffect,
                                                          &Heard::Note, &heard),
              0);
    ASSERT_EQ(unit.SetUInt32(kAudioUnitProperty_BypassEffect, 0), 0);
    EXPECT_EQ(heard.count, 1);
}

// A bundle directory with the component's identifier, with or without the view resource.
class TestBundle {
  public:
    // Builds the directory first and opens it last, since CFBundleCreate needs it on disk. The
    // tests pass no path to the unit; a bundle that has been created can be found by its
    // identifier within the process.
    explicit TestBundle(bool withView) {
        const std::filesystem::path contents = mRoot / "Test.component/Contents";
        std::filesystem::create_directories(contents / "Resources");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bundle is opened.
        std::ofstream(contents / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.orvane.audiounit.vrell</string>"
               "</dict></plist>\n";
        if (withView) {
            // Set only when the view is wanted; otherwise View() returns an empty path.
            mView = contents / "Resources" / "OrvaneVrell_CocoaViewFactory.bundle";
            std::filesystem::create_directories(mView / "Contents" / "Resources");
            std::ofstream(mView / "Contents" / "Resources" / "placeholder") << "view\n";
        }
        const std::string path = mRoot / "Test.component";
        // The length is in bytes, and true marks the path as a directory.
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
            static_cast<CFIndex>(path.size()), true);
        mBundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
        EXPECT_NE(mBundle, nullptr);
    }
    // CFRelease must not be given null, hence the check. The bundle is let go here, before the
    // destructor of mRoot runs.
    ~TestBundle() {
        if (mBundle != nullptr) {
            CFRelease(mBundle);
        }
    }
    const std::filesystem::path& View() const { return mView; }

  private:
    vrelltest::TempDir mRoot{"vrell-bundle"};
    std::filesystem::path mView;
    CFBundleRef mBundle = nullptr;
};

TEST(ComponentProperties, CocoaViewNamesTheViewBundleOrIsNotFound) {
    Unit unit;
    UInt32 size = 0;
    // Starts at 1 so that the false expected below must come from the call. The info is answered
    // even with no test bundle in place.
    Boolean writable = 1;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, 31, kAudioUnitScope_Global, 0, &size, &writable), 0);
    // Two 8-byte pointers: the bundle's URL and one class name.
    EXPECT_EQ(size, 16u);
    EXPECT_FALSE(writable);
    {
        // Each bundle lives in its own block, so this one is released before another with the same
        // identifier is created.
        TestBundle bundle(false);
        AudioUnitCocoaViewInfo info{reinterpret_cast<CFURLRef>(0x1), {nullptr}};
        size = sizeof(info);
        EXPECT_EQ(AudioUnitGetProperty(unit, 31, kAudioUnitScope_Global, 0, &info, &size), -43);
        // On failure the marker address must be untouched.
        EXPECT_EQ(info.mCocoaAUViewBundleLocation, reinterpret_cast<CFURLRef>(0x1));
    }
    {
        TestBundle bundle(true);
        AudioUnitCocoaViewInfo info{};
        size = sizeof(info);
        ASSERT_EQ(AudioUnitGetProperty(unit, 31, kAudioUnitScope_Global, 0, &info, &size), 0);
        EXPECT_EQ(size, 16u);
        CFStringRef path =
            CFURLCopyFileSystemPath(info.mCocoaAUViewBundleLocation, kCFURLPOSIXPathStyle);
        EXPECT_EQ(std::filesystem::path(String(path)), bundle.View());
        EXPECT_EQ(String(info.mCocoaAUViewClass[0]), "OrvaneVrell_CocoaViewFactory");
        CFRelease(path);
        // A successful get hands over the URL and the class name, so the caller releases both,
        // along with the copied path.
        CFRelease(info.mCocoaAUViewBundleLocation);
        CFRelease(info.mCocoaAUViewClass[0]);
    }
    float value = 0;
    EXPECT_EQ(AudioUnitSetProperty(unit, 31, kAudioUnitScope_Global, 0, &value, 4), -10879);
}

} // namespace
