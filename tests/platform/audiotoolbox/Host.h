// Shared by the host-side tests: the fake bundle, loaded once per process.
#pragma once

#include <AudioToolbox/AudioToolbox.h>
#include <gtest/gtest.h>

#include "FakeComponent.h"
#include "tests/support/CFOwned.h"

// Gives the tests access to the fake component and its log. A failed load is reported as a test
// failure along with the loader's message. fakeLog calls this first because the bundle can be
// found by its identifier only after loading.
inline AudioComponent fakeComponent() {
    AudioComponent c = nullptr;
    const OSStatus status = AudioComponentLoadBundle(VRELL_FAKE_BUNDLE, &c);
    if (status != noErr) {
        CFOwned why(AudioComponentCopyLoadError());
        ADD_FAILURE() << "loading the fake bundle: " << status << " " << utf8(why);
    }
    return c;
}

// Reads exactly four characters, so a shorter string must not be passed.
inline OSType code(const char* s) {
    return (OSType(UInt8(s[0])) << 24) | (OSType(UInt8(s[1])) << 16) | (OSType(UInt8(s[2])) << 8) |
           OSType(UInt8(s[3]));
}

inline AudioComponent find(const char* type, const char* subtype, const char* manufacturer) {
    const AudioComponentDescription d{code(type), code(subtype), code(manufacturer), 0, 0};
    return AudioComponentFindNext(nullptr, &d);
}

inline FakeLog* fakeLog() {
    fakeComponent();
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.orvane.test.fake"));
    auto fn = reinterpret_cast<FakeComponentLogFunction>(
        CFBundleGetFunctionPointerForName(bundle, CFSTR("FakeComponentLog")));
    return fn ? fn() : nullptr;
}
