// Instances and the AudioUnit calls: each reaches the method its selector names, with the
// plug-in interface as self and every argument unchanged, and its status comes back as is.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Host.h"

namespace {

// Drives the host's instance and AudioUnit calls against the fake component and compares the
// results with what the fake recorded. The fixture fetches the log, which also loads the bundle,
// then opens an instance for each test and disposes it afterwards unless the test has cleared
// unit. The log is one object shared by the whole process, so tests compare its counters with
// values taken earlier and blank log->last before a call whose arrival they check. The plain tests
// further down manage their own instances and cover failed opens, several threads and a factory
// registered in process.
class Instance : public ::testing::Test {
  protected:
    void SetUp() override {
        log = fakeLog();
        ASSERT_NE(log, nullptr);
        // Earlier tests in the same process have already moved this counter, so it is read just
        // before the instance is created.
        opensBefore = log->opens;
        ASSERT_EQ(AudioComponentInstanceNew(fakeComponent(), &unit), noErr);
        ASSERT_NE(unit, nullptr);
    }
    void TearDown() override {
        // Null when SetUp failed before getting an instance, since TearDown still runs then, or
        // when the test disposed the instance itself.
        if (unit) {
            EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
        }
    }
    FakeLog* log = nullptr;
    int opensBefore = 0;
    AudioComponentInstance unit = nullptr;
};

// Passed only for its address, which the fake records without calling it; the same goes for the
// listener below.
OSStatus someRenderCallback(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                            UInt32, AudioBufferList*) {
    return noErr;
}
void somePropertyListener(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
}

OSStatus inProcessOpen(void*, AudioComponentInstance) {
    return noErr;
}
// Must match the new in inProcessFactory: self is the interface itself, so deleting it as that
// type releases the whole instance.
OSStatus inProcessClose(void* self) {
    delete static_cast<AudioComponentPlugInInterface*>(self);
    return noErr;
}
// Packs both arguments into the status, so a swap would show: scope 3 and element 4 give 34, the
// reverse would give 43.
OSStatus inProcessReset(void*, AudioUnitScope scope, AudioUnitElement element) {
    return static_cast<OSStatus>(scope * 10 + element);
}
// Serves Reset alone. The null for other selectors is what the host is expected to turn into its
// unsupported-selector status.
AudioComponentMethod inProcessLookup(SInt16 selector) {
    return selector == kAudioUnitResetSelect
               ? reinterpret_cast<AudioComponentMethod>(inProcessReset)
               : nullptr;
}
// Each call allocates a separate interface, which inProcessClose deletes. The initializers follow
// the member order Open, Close, Lookup, with the last slot left null.
AudioComponentPlugInInterface* inProcessFactory(const AudioComponentDescription*) {
    return new AudioComponentPlugInInterface{inProcessOpen, inProcessClose, inProcessLookup,
                                             nullptr};
}

} // namespace

TEST_F(Instance, OpenReceivesTheHandleAndCanReachItsBundle) {
    EXPECT_EQ(log->opens, opensBefore + 1);
    // The handle given to Open must be the very one the caller gets back afterwards.
    EXPECT_EQ(log->openedWith, unit);
    // The fake sets these two flags while still inside Open, so they show that the lookups work
    // before AudioComponentInstanceNew has returned.
    EXPECT_TRUE(log->foundOwnBundle);
    EXPECT_TRUE(log->instanceKnowsComponent);
    EXPECT_EQ(AudioComponentInstanceGetComponent(unit), fakeComponent());
}

// Each row makes one call and lists the integers and pointers expected, in the order the fake
// stores them. The two kinds are kept apart however they are mixed in the signature: SetProperty
// with 21, 1, 4, data, 8 is expected as u = 21, 1, 4, 8 and p = data.
TEST_F(Instance, EveryCallReachesItsMethodWithItsArguments) {
    UInt32 size = 0;
    Boolean writable = false;
    char data[8] = {};
    AudioUnitParameterValue value = 0;
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp time{};
    AudioBufferList buffers{};
    int user = 0;
    // 0.1f is not a double's value: a promoted or truncated float would not arrive bit-equal.
    const Float32 tenth = 0.1f;
    struct Case {
        const char* name;
        int selector;
        // Gives calls with different signatures one type. The lambdas capture the locals by
        // reference, so the table must not outlive this scope.
        std::function<OSStatus()> call;
        // At most four entries here and in p, because the loops below index the four-element
        // arrays of FakeCall by these sizes.
        std::vector<UInt32> u;
        std::vector<const void*> p;
    } cases[] = {
        {"Initialize",
         kAudioUnitInitializeSelect,
         [&] { return AudioUnitInitialize(unit); },
         {},
         {}},
        {"Uninitialize",
         kAudioUnitUninitializeSelect,
         [&] { return AudioUnitUninitialize(unit); },
         {},
         {}},
        {"GetPropertyInfo",
         kAudioUnitGetPropertyInfoSelect,
         [&] { return AudioUnitGetPropertyInfo(unit, 65000, 2, 7, &size, &writable); },
         {65000, 2, 7},
         {&size, &writable}},
        {"GetProperty",
         kAudioUnitGetPropertySelect,
         [&] { return AudioUnitGetProperty(unit, 31, 0, 3, data, &size); },
         {31, 0, 3},
         {data, &size}},
        {"SetProperty",
         kAudioUnitSetPropertySelect,
         [&] { return AudioUnitSetProperty(unit, 21, 1, 4, data, 8); },
         {21, 1, 4, 8},
         {data}},
        {"GetParameter",
         kAudioUnitGetParameterSelect,
         [&] { return AudioUnitGetParameter(unit, 5, 0, 9, &value); },
         {5, 0, 9},
         {&value}},
        {"SetParameter",
         kAudioUnitSetParameterSelect,
         [&] { return AudioUnitSetParameter(unit, 6, 1, 2, tenth, 300); },
         {6, 1, 2, 300},
         {}},
        {"Reset", kAudioUnitResetSelect, [&] { return AudioUnitReset(unit, 2, 11); }, {2, 11}, {}},
        {"Render",
         kAudioUnitRenderSelect,
         [&] { return AudioUnitRender(unit, &flags, &time, 1, 512, &buffers); },
         {1, 512},
         {&flags, &time, &buffers}},
        {"AddRenderNotify",
         kAudioUnitAddRenderNotifySelect,
         [&] { return AudioUnitAddRenderNotify(unit, someRenderCallback, &user); },
         {},
         {reinterpret_cast<const void*>(someRenderCallback), &user}},
        {"RemoveRenderNotify",
         kAudioUnitRemoveRenderNotifySelect,
         [&] { return AudioUnitRemoveRenderNotify(unit, someRenderCallback, &user); },
         {},
         {reinterpret_cast<const void*>(someRenderCallback), &user}},
        {"AddPropertyListener",
         kAudioUnitAddPropertyListenerSelect,
         [&] { return AudioUnitAddPropertyListener(unit, 21, somePropertyListener, &user); },
         {21},
         {reinterpret_cast<const void*>(somePropertyListener), &user}},
        {"RemovePropertyListenerWithUserData",
         kAudioUnitRemovePropertyListenerWithUserDataSelect,
         [&] {
             return AudioUnitRemovePropertyListenerWithUserData(unit, 21, somePropertyListener,
                                                                &user);
         },
         {21},
         {reinterpret_cast<const void*>(somePropertyListener), &user}},
    };
    void* selfSeen = nullptr;
    for (const Case& c : cases) {
        // Without the blank record a call that never arrived could pass on leftovers: the rows
        // adding and removing a render callback expect identical arguments.
        log->last = FakeCall{};
        EXPECT_EQ(c.call(), kFakeStatus) << c.name;
        EXPECT_EQ(log->last.selector, c.selector) << c.name;
        for (std::size_t i = 0; i < c.u.size(); ++i)
            EXPECT_EQ(log->last.u[i], c.u[i]) << c.name << " u" << i;
        for (std::size_t i = 0; i < c.p.size(); ++i)
            EXPECT_EQ(log->last.p[i], c.p[i]) << c.name << " p" << i;
        // Every method sees the same self: the interface the factory handed out.
        if (!selfSeen) selfSeen = log->last.self;
        EXPECT_EQ(log->last.self, selfSeen) << c.name;
    }
    EXPECT_NE(selfSeen, nullptr);
    EXPECT_NE(selfSeen, static_cast<void*>(unit)); // self is the plug-in's, the handle the host's
    // The table has no column for the float, so SetParameter is called once more and its value is
    // compared bit by bit.
    log->last = FakeCall{};
    AudioUnitSetParameter(unit, 0, 0, 0, tenth, 0);
    EXPECT_EQ(std::memcmp(&log->last.value, &tenth, sizeof tenth), 0);
}

TEST_F(Instance, SelectorsTheComponentDoesNotServeAreReportedAsSuch) {
    const AudioUnitParameterEvent event{};
    log->last = FakeCall{};
    // The literal does not fit a signed 32-bit integer, hence the cast to the status type.
    EXPECT_EQ(AudioUnitScheduleParameters(unit, &event, 1), static_cast<OSStatus>(0x80008002));
    // Zero is the default of a blank FakeCall, so it means that no recording method ran.
    EXPECT_EQ(log->last.selector, 0);
}

TEST_F(Instance, DisposedAndForeignHandlesAreRefused) {
    const int closes = log->closes;
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    EXPECT_EQ(log->closes, closes + 1);
    AudioComponentInstance disposed = unit;
    // Keeps TearDown from disposing the same handle a second time and failing on paramErr.
    unit = nullptr;
    int local = 0;
    // Points to readable memory that the host never handed out as an instance.
    auto foreign = reinterpret_cast<AudioComponentInstance>(&local);
    Float32 value = 0;
    for (AudioComponentInstance h :
         {disposed, foreign, static_cast<AudioComponentInstance>(nullptr)}) {
        log->last = FakeCall{};
        EXPECT_EQ(AudioComponentInstanceDispose(h), paramErr);
        EXPECT_EQ(AudioUnitInitialize(h), paramErr);
        EXPECT_EQ(AudioUnitGetParameter(h, 0, 0, 0, &value), paramErr);
        EXPECT_EQ(AudioUnitRender(h, nullptr, nullptr, 0, 0, nullptr), paramErr);
        EXPECT_EQ(AudioComponentInstanceGetComponent(h), nullptr);
        EXPECT_EQ(log->last.selector, 0); // nothing reached the component
    }
    // The three refused disposals must not have reached Close, so the count still stands at one
    // more than at the start.
    EXPECT_EQ(log->closes, closes + 1);
    // An address inside the record table but not at a record's start is refused as well.
    AudioComponentInstance other = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(fakeComponent(), &other), noErr);
    // One byte past a live handle. The refusal must leave the real instance intact, which the
    // normal disposal below confirms.
    auto inside = reinterpret_cast<AudioComponentInstance>(reinterpret_cast<char*>(other) + 1);
    EXPECT_EQ(AudioUnitInitialize(inside), paramErr);
    EXPECT_EQ(AudioComponentInstanceDispose(other), noErr);
}

TEST(AudioComponentInstance, FailuresToComeUpLeaveNoInstance) {
    FakeLog* log = fakeLog();
    ASSERT_NE(log, nullptr);
    const int closes = log->closes;
    // Starts as a non-null dummy so that the null check below proves that the failed call cleared
    // it.
    AudioComponentInstance unit = reinterpret_cast<AudioComponentInstance>(&unit);
    // Open fails: its status comes back and Close is never called (Open freed the record).
    EXPECT_EQ(AudioComponentInstanceNew(find("aufx", "Fail", "Test"), &unit), kFakeOpenFailure);
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(log->closes, closes);
    // The factory hands out nothing.
    unit = reinterpret_cast<AudioComponentInstance>(&unit);
    // A null interface has no status of its own to pass on, so the host supplies this one.
    EXPECT_EQ(AudioComponentInstanceNew(find("aumu", "Null", "Test"), &unit),
              kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(AudioComponentInstanceNew(fakeComponent(), nullptr), paramErr);
}

TEST(AudioComponentInstance, ManyInstancesAtOnceStayApart) {
    // More than one block of records, opened and closed from several threads.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread holds all its 200 handles before it disposes any, so up to 800 instances
            // can be alive at once across the four threads.
            std::vector<AudioComponentInstance> units(200);
            for (auto& u : units)
                if (AudioComponentInstanceNew(fakeComponent(), &u) != noErr) ++failures;
            for (auto& u : units)
                if (AudioComponentInstanceGetComponent(u) != fakeComponent()) ++failures;
            for (auto& u : units)
                if (AudioComponentInstanceDispose(u) != noErr) ++failures;
        });
    }
    // The threads use failures by reference, so they must finish before it is read or goes out of
    // scope; destroying a joinable std::thread would also terminate the process.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(AudioComponentRegister, InProcessFactoriesWorkLikeBundles) {
    const AudioComponentDescription desc{kAudioUnitType_Effect, code("InPr"), code("Test"), 0, 0};
    // A missing description and a missing factory are each refused with a null component.
    EXPECT_EQ(AudioComponentRegister(nullptr, CFSTR("x"), 1, inProcessFactory), nullptr);
    EXPECT_EQ(AudioComponentRegister(&desc, CFSTR("x"), 1, nullptr), nullptr);
    AudioComponent c =
        AudioComponentRegister(&desc, CFSTR("Test: In Process"), 7, inProcessFactory);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(find("aufx", "InPr", "Test"), c);
    UInt32 version = 0;
    AudioComponentGetVersion(c, &version);
    EXPECT_EQ(version, 7u);
    AudioComponentInstance unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(c, &unit), noErr);
    // inProcessReset computes 3 * 10 + 4, so 34 shows that both arguments arrived in order and
    // that the status came back unchanged.
    EXPECT_EQ(AudioUnitReset(unit, 3, 4), 34);
    EXPECT_EQ(AudioUnitInitialize(unit), static_cast<OSStatus>(0x80008002));
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}
