// The Component Manager path through OrvaneVrellEntry, with a small Component Manager of the
// test's own: instance records that keep the storage the component hands over.
#include "HostFixture.h"
#include "engine/Parameters.h"
// The instance storage the component looks up (the executable exports it).
#include "tests/support/InstanceStorage.h"

#include <AudioUnit/Components.h>

#include <dlfcn.h>

#include <initializer_list>

namespace {

using Entry = OSStatus (*)(ComponentParameters*, void*);

// The library is never closed, which keeps the returned pointer valid. A library or symbol that
// cannot be found gives null, and the test stops on that before making a call.
Entry FindEntry() {
    vrelltest::LoadComponent();
    void* library = dlopen(VRELL_COMPONENT_BUNDLE "/Contents/Linux/OrvaneVrell.so", RTLD_NOW);
    EXPECT_NE(library, nullptr) << dlerror();
    return library == nullptr ? nullptr
                              : reinterpret_cast<Entry>(dlsym(library, "OrvaneVrellEntry"));
}

// One call through the entry: the selector and its argument words.
OSStatus Call(Entry entry, void* storage, SInt16 what, std::initializer_list<long> args) {
    // The argument words run on past the end of the struct, so the block has room for 16 more. A
    // call must not pass more than that.
    alignas(
        ComponentParameters) unsigned char block[sizeof(ComponentParameters) + 16 * sizeof(long)];
    auto* params = reinterpret_cast<ComponentParameters*>(block);
    params->flags = 0;
    // The size is in bytes and not in words: five arguments make 40 where long has 8 bytes. The
    // entry can tell from it that a call brings too few words.
    params->paramSize = static_cast<UInt8>(args.size() * sizeof(long));
    params->what = what;
    long* words = params->params;
    for (long a : args) {
        *words++ = a;
    }
    return entry(params, storage);
}

// This relies on long being as wide as a pointer, as it is on 64-bit Linux.
template <typename T> long Word(T* p) {
    return reinterpret_cast<long>(p);
}

// Passes the bits of the float and not its value: 1.0f becomes 0x3F800000, where a plain cast to
// long would give 1.
long FloatWord(float f) {
    UInt32 bits;
    std::memcpy(&bits, &f, 4);
    return static_cast<long>(bits);
}

TEST(ComponentManagerPath, OpenUseAndClose) {
    const Entry entry = FindEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(nullptr, nullptr), -50);

    TestInstance instance;
    // There is no storage yet when a component is opened, hence the null. Opening leaves the
    // component's own pointer in the instance record, and every later call has to pass it back.
    ASSERT_EQ(Call(entry, nullptr, kComponentOpenSelect, {Word(&instance)}), 0);
    void* unit = instance.storage;
    ASSERT_NE(unit, nullptr);

    EXPECT_EQ(Call(entry, unit, kComponentVersionSelect, {}), 0x00010000);
    EXPECT_EQ(Call(entry, unit, kComponentCanDoSelect, {kAudioUnitRenderSelect}), 1);
    EXPECT_EQ(Call(entry, unit, kComponentCanDoSelect, {kComponentVersionSelect}), 1);
    // The answer must agree with what a call does: this selector is denied here, and calling it
    // below returns 0x80008002, the Component Manager's error for an unknown selector.
    EXPECT_EQ(Call(entry, unit, kComponentCanDoSelect, {kMusicDeviceMIDIEventSelect}), 0);
    EXPECT_EQ(Call(entry, unit, kAudioUnitComplexRenderSelect, {}),
              static_cast<OSStatus>(0x80008002));
    EXPECT_EQ(Call(entry, unit, kMusicDeviceMIDIEventSelect, {}),
              static_cast<OSStatus>(0x80008002));

    // Starts at a value that is not expected, so a call that reports success without writing is
    // noticed.
    float value = -1;
    ASSERT_EQ(Call(entry, unit, kAudioUnitGetParameterSelect, {7, 0, 0, Word(&value)}), 0);
    EXPECT_EQ(value, 1.0f);
    // The words are parameter, scope, element, value and buffer offset.
    ASSERT_EQ(Call(entry, unit, kAudioUnitSetParameterSelect, {7, 0, 0, FloatWord(0.0f), 0}), 0);
    ASSERT_EQ(Call(entry, unit, kAudioUnitGetParameterSelect, {7, 0, 0, Word(&value)}), 0);
    EXPECT_EQ(value, 0.0f);
    // The count itself is the first number past the last parameter. The error is
    // kAudioUnitErr_InvalidParameter.
    EXPECT_EQ(
        Call(entry, unit, kAudioUnitGetParameterSelect, {kNumberOfParameters, 0, 0, Word(&value)}),
        -10878);
    EXPECT_EQ(Call(entry, unit, kAudioUnitGetParameterSelect, {7, 0}), -50) << "too few words";

    // Render 64 frames of a tone, all dry: the output is the input.
    vrelltest::InputSignal signal = vrelltest::Tone(2, 64);
    AURenderCallbackStruct callback{&vrelltest::InputSignal::Render, &signal};
    // The unit pulls its input through this callback during the render call, so callback and
    // signal have to live until then.
    ASSERT_EQ(Call(entry, unit, kAudioUnitSetPropertySelect,
                   {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, Word(&callback),
                    sizeof(callback)}),
              0);
    ASSERT_EQ(Call(entry, unit, kAudioUnitInitializeSelect, {}), 0);
    vrelltest::Output out(2, 64);
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    ASSERT_EQ(Call(entry, unit, kAudioUnitRenderSelect,
                   {Word(&flags), Word(&ts), 0, 64, Word(&out.List())}),
              0);
    EXPECT_TRUE(vrelltest::BitEqual(out.Channel(0, 64), signal.channels[0]));
    EXPECT_TRUE(vrelltest::BitEqual(out.Channel(1, 64), signal.channels[1]));

    // Closing comes last, as the storage pointer must not be used after it.
    EXPECT_EQ(Call(entry, unit, kComponentCloseSelect, {Word(&instance)}), 0);
}

} // namespace
