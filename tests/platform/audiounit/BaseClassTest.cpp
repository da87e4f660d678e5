// The base classes' own behaviour, seen through a probe effect opened the AudioComponent way
// (the factory record's Open, Lookup and Close) and the Component Manager way.
#include "ProbeEffect.h"
#include "tests/support/InstanceStorage.h"
#include "tests/support/StreamFormat.h"

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/Components.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Factory = APFactory<AUBaseLookup, ProbeEffect>;

// Opens a recording effect through its factory record, calls its selectors as a host would, and
// checks the statuses and the state left behind. Probe owns one open record for its lifetime: the
// factory makes the record, Open constructs the effect, Lookup yields the functions that Call
// runs, and Close ends it. CMCall drives the same effect through the other entry point, with a
// parameter block instead of a record. The ProbeEffect switches and the base's instance type are
// static and so shared by the tests, which is why a test that sets a switch puts it back before it
// ends.
AudioComponentInstance FakeHandle() {
    static int handle;
    return reinterpret_cast<AudioComponentInstance>(&handle);
}

// An opened probe and typed access to its Lookup methods.
class Probe {
  public:
    Probe() : mRecord(Factory::Factory(nullptr)) {
        EXPECT_EQ(mRecord->Open(mRecord, FakeHandle()), 0);
        // Open hands back a status and no object, so the effect is taken from the static that its
        // constructor sets last. It must be read before another probe effect is constructed.
        effect = ProbeEffect::sLast;
    }
    ~Probe() { EXPECT_EQ(mRecord->Close(mRecord), 0); }

    // Lookup returns an untyped function pointer, so Fn has to spell out the exact signature that
    // belongs to the selector; the cast checks nothing. The record itself goes in as the first
    // argument, standing for the instance.
    template <typename Fn, typename... Args> OSStatus Call(SInt16 selector, Args... args) {
        auto fn = reinterpret_cast<Fn>(mRecord->Lookup(selector));
        return fn(mRecord, args...);
    }

    OSStatus SetFormat(AudioUnitScope scope, UInt32 channels) {
        const AudioStreamBasicDescription f = vrelltest::floatFormat(channels);
        return Call<OSStatus (*)(void*, UInt32, UInt32, UInt32, const void*, UInt32)>(
            kAudioUnitSetPropertySelect, kAudioUnitProperty_StreamFormat, scope, 0u,
            static_cast<const void*>(&f), static_cast<UInt32>(sizeof(f)));
    }

    // An empty list is a legal call with a count of 0, and the "none" case below relies on it.
    OSStatus Schedule(const std::vector<AudioUnitParameterEvent>& events) {
        return Call<OSStatus (*)(void*, const AudioUnitParameterEvent*, UInt32)>(
            kAudioUnitScheduleParametersSelect, events.data(), static_cast<UInt32>(events.size()));
    }

    // Installs the input callback, then pulls one block from output element 0 into two separate
    // channels. Initialize the unit first. The frame count may be at most 4096, as Pull copies
    // that many samples out of the shared input.
    OSStatus Render(UInt32 frames) {
        // Static, so the pointer given to the callback stays valid after this call returns.
        static std::vector<float> input(4096, 0.25f);
        AURenderCallbackStruct cb{&Pull, &input};
        Call<OSStatus (*)(void*, UInt32, UInt32, UInt32, const void*, UInt32)>(
            kAudioUnitSetPropertySelect, kAudioUnitProperty_SetRenderCallback,
            kAudioUnitScope_Input, 0u, static_cast<const void*>(&cb),
            static_cast<UInt32>(sizeof(cb)));
        std::vector<float> left(frames), right(frames);
        // AudioBufferList declares room for a single AudioBuffer, so a stereo list needs space for
        // one more behind it, and raw bytes need the alignment stated.
        alignas(
            AudioBufferList) unsigned char storage[sizeof(AudioBufferList) + sizeof(AudioBuffer)];
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        list->mNumberBuffers = 2;
        // Each buffer holds one channel of 32-bit floats: 512 frames make 2048 bytes.
        list->mBuffers[0] = {1, frames * 4, left.data()};
        list->mBuffers[1] = {1, frames * 4, right.data()};
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp ts{};
        return Call<OSStatus (*)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                 UInt32, AudioBufferList*)>(kAudioUnitRenderSelect, &flags, &ts, 0u,
                                                            frames, list);
    }

    ProbeEffect* effect = nullptr;

  private:
    // Fills each buffer it is given with the same constant samples, so the input does not depend
    // on the time stamp or on how the block is cut.
    static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32 frames, AudioBufferList* io) {
        auto* input = static_cast<std::vector<float>*>(refCon);
        for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
            std::memcpy(io->mBuffers[b].mData, input->data(), frames * 4);
        }
        return 0;
    }

    AudioComponentPlugInInterface* mRecord;
};

// Zeroing the event leaves its element at 0, so the result is one the global scope accepts as long
// as the id is in range. Tests that need a bad event start from this one and spoil one field.
AudioUnitParameterEvent Immediate(UInt32 offset, float value, AudioUnitParameterID id = 0) {
    AudioUnitParameterEvent e{};
    e.scope = kAudioUnitScope_Global;
    e.parameter = id;
    e.eventType = kParameterEvent_Immediate;
    e.eventValues.immediate.bufferOffset = offset;
    e.eventValues.immediate.value = value;
    return e;
}

// Each event starts a new slice at its offset, so a slice runs from one offset to the next or to
// the end of the block. With events at 0, 100 and 300 in 512 frames the lengths are 100, 200 and
// 212, and the event at 0 makes no empty slice. Events are taken in offset order, and at equal
// offsets the later one in the list wins: 2 and then 2.5 at frame 100 gives 2.5. Events at 512 and
// 9000 cut nothing, yet their values are in place once the call returns.
TEST(BaseRender, SlicesAtScheduledEvents) {
    struct Case {
        const char* what;
        std::vector<AudioUnitParameterEvent> events;
        std::vector<ProbeEffect::Slice> slices;
        // The value of parameter 0 once the first render has returned.
        float after;
    };
    const Case cases[] = {
        {"none", {}, {{512, 0}}, 0},
        {"0, 100, 300",
         {Immediate(0, 1), Immediate(100, 2), Immediate(300, 3)},
         {{100, 1}, {200, 2}, {212, 3}},
         3},
        {"out of order, two at one offset",
         {Immediate(300, 3), Immediate(100, 2), Immediate(100, 2.5f)},
         {{100, 0}, {200, 2.5f}, {212, 3}},
         3},
        {"at and past the end: next block", {Immediate(512, 7), Immediate(9000, 8)}, {{512, 0}}, 8},
    };
    for (const Case& c : cases) {
        // A new effect for each case starts parameter 0 at 0 again and carries over no events.
        Probe probe;
        ASSERT_EQ(probe.Call<OSStatus (*)(void*)>(kAudioUnitInitializeSelect), 0);
        ASSERT_EQ(probe.Schedule(c.events), 0) << c.what;
        probe.effect->slices.clear();
        ASSERT_EQ(probe.Render(512), 0) << c.what;
        // An ASSERT, since the loop below indexes both lists by the expected size.
        ASSERT_EQ(probe.effect->slices.size(), c.slices.size()) << c.what;
        for (std::size_t i = 0; i < c.slices.size(); ++i) {
            EXPECT_EQ(probe.effect->slices[i].frames, c.slices[i].frames)
                << c.what << " slice " << i;
            EXPECT_EQ(probe.effect->slices[i].parameter0, c.slices[i].parameter0)
                << c.what << " slice " << i;
        }
        EXPECT_EQ(probe.effect->Globals()->GetParameter(0), c.after) << c.what;
        // Events serve one call only.
        probe.effect->slices.clear();
        ASSERT_EQ(probe.Render(512), 0);
        // One slice means that the block was not cut again, so the events of the first call are
        // spent.
        EXPECT_EQ(probe.effect->slices.size(), 1u) << c.what;
    }
}

// Refusal happens when the events are scheduled, so no initialize or render is needed here. Each
// list is wrong in one way, which ties the status to that fault: the event type, the parameter id,
// the element or the count.
TEST(BaseRender, SchedulingRefusesWhatItCannotApply) {
    Probe probe;
    AudioUnitParameterEvent ramp = Immediate(0, 1);
    ramp.eventType = kParameterEvent_Ramped;
    EXPECT_EQ(probe.Schedule({ramp}), -10851);
    // The probe has two indexed parameters, 0 and 1, so id 2 is the first one outside the range.
    EXPECT_EQ(probe.Schedule({Immediate(0, 1, 2)}), -10878);
    AudioUnitParameterEvent badElement = Immediate(0, 1);
    badElement.element = 4;
    EXPECT_EQ(probe.Schedule({badElement}), -10877);
    // Each event is valid by itself; one more than the capacity is what gets the list refused.
    EXPECT_EQ(probe.Schedule(std::vector<AudioUnitParameterEvent>(
                  AUBase::kScheduledEventCapacity + 1, Immediate(0, 1))),
              -50);
}

// Pairs what is thrown with the status the caller must get. The first, third and fourth kinds
// carry their status with them, while bad_alloc and the runtime_error behind Other have to be
// given one.
struct ThrowCase {
    Throw kind;
    OSStatus status;
};
const ThrowCase kThrowCases[] = {{Throw::CAX, -10875},
                                 {Throw::BadAlloc, -108},
                                 {Throw::Status32, -10878},
                                 {Throw::Status16, -5},
                                 {Throw::Other, -1}};

// An exception must not leave Open. The instance type is set for the length of a construction, so
// a constructor that throws must still see it put back, or the next instance would take the wrong
// type.
TEST(BaseExceptions, OpenMapsAConstructorsExceptionAndFreesTheRecord) {
    for (const ThrowCase& c : kThrowCases) {
        ProbeEffect::sConstructorThrows = c.kind;
        AudioComponentPlugInInterface* record = Factory::Factory(nullptr);
        EXPECT_EQ(record->Open(record, FakeHandle()), c.status); // the record is gone now
        EXPECT_EQ(ComponentBase::sNewInstanceType, ComponentBase::kComponentMgrInstance);
    }
    // The switch is static, so without this line later tests could not open a probe. The loop uses
    // EXPECT, which lets a failed check still reach it.
    ProbeEffect::sConstructorThrows = Throw::Nothing;
}

// Covers two routes by which an exception can come up through a looked-up function: a property
// read and a render. The same probe serves all the cases, so each call also shows that the
// exception before it left the instance usable.
TEST(BaseExceptions, LookedUpCallsMapWhatTheyThrow) {
    Probe probe;
    using GetProperty = OSStatus (*)(void*, UInt32, UInt32, UInt32, void*, UInt32*);
    for (const ThrowCase& c : kThrowCases) {
        probe.effect->propertyThrows = c.kind;
        // The size equals the 4 bytes the probe reports for this property, so the call is not at
        // odds with it over the size.
        UInt32 value = 0, size = 4;
        EXPECT_EQ(probe.Call<GetProperty>(kAudioUnitGetPropertySelect, kThrowingProperty, 0u, 0u,
                                          static_cast<void*>(&value), &size),
                  c.status);
    }
    ASSERT_EQ(probe.Call<OSStatus (*)(void*)>(kAudioUnitInitializeSelect), 0);
    for (const ThrowCase& c : kThrowCases) {
        probe.effect->renderThrows = c.kind;
        EXPECT_EQ(probe.Render(64), c.status);
    }
    probe.effect->renderThrows = Throw::Nothing;
    // After five failed renders, a plain one must work without a new initialize.
    EXPECT_EQ(probe.Render(64), 0);
}

// Six threads open and close three instances each. The constructor sleeps while it is counted as
// running, so without a lock around construction two would very likely overlap and raise the
// maximum above 1.
TEST(BaseOpen, ConstructionIsSerialisedAcrossThreads) {
    ProbeEffect::sSlowConstruction = true;
    ProbeEffect::sMostInside = 0;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                AudioComponentPlugInInterface* record = Factory::Factory(nullptr);
                // The comparison gives 0 or 1, so the counter gathers failures from all threads
                // and one check after the joins covers them.
                failures += record->Open(record, FakeHandle()) != 0;
                // Other threads may have written this value since, but they open in the same way,
                // so the expected type is the same.
                failures +=
                    ProbeEffect::sLastInstanceType != ComponentBase::kAudioComponentInstance;
                failures += record->Close(record) != 0;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    ProbeEffect::sSlowConstruction = false;
    EXPECT_EQ(failures.load(), 0);
    // Exactly 1: a 0 would mean that no constructor had run, and 2 or more that some overlapped.
    EXPECT_EQ(ProbeEffect::sMostInside.load(), 1);
}

// Builds the parameter block of a component call with one argument. Storage is the effect the call
// is for, and is null for an open, as there is none yet.
OSStatus CMCall(SInt16 what, void* storage, long arg0) {
    // The extra long leaves room for the argument behind the fixed part of the struct.
    alignas(ComponentParameters) unsigned char block[sizeof(ComponentParameters) + sizeof(long)];
    auto* params = reinterpret_cast<ComponentParameters*>(block);
    params->flags = 0;
    params->paramSize = sizeof(long);
    params->what = what;
    params->params[0] = arg0;
    return ComponentEntryPoint<ProbeEffect>::Dispatch(params, static_cast<ProbeEffect*>(storage));
}

// Here the instance is a handle with a storage slot. A failed open must leave the slot null, and a
// good one fills it with the pointer that the close then passes back.
TEST(BaseOpen, ComponentManagerOpenRestoresItsStateOnFailure) {
    TestInstance instance;
    const long handle = reinterpret_cast<long>(&instance);
    ProbeEffect::sConstructorThrows = Throw::Status32;
    EXPECT_EQ(CMCall(kComponentOpenSelect, nullptr, handle), -10878);
    EXPECT_EQ(instance.storage, nullptr);
    EXPECT_EQ(ComponentBase::sNewInstanceType, ComponentBase::kComponentMgrInstance);
    ProbeEffect::sConstructorThrows = Throw::Nothing;

    // The lock was released: another thread can open.
    OSStatus status = -1;
    // A lock that its own holder may take again would let this thread through even if it were
    // still held, so the second open runs on another one. If the lock had been kept, the join
    // would not return.
    std::thread([&] { status = CMCall(kComponentOpenSelect, nullptr, handle); }).join();
    ASSERT_EQ(status, 0);
    ASSERT_NE(instance.storage, nullptr);
    EXPECT_EQ(ProbeEffect::sLastInstanceType, ComponentBase::kComponentMgrInstance);
    EXPECT_EQ(CMCall(kComponentCloseSelect, instance.storage, handle), 0);
}

} // namespace
