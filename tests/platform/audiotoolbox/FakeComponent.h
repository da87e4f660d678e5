// What the fake component records about the calls that reach it, read by the tests through
// the function FakeComponentLog that the fake exports.
#pragma once

#include <AudioUnit/AudioUnit.h>

struct FakeCall {
    int selector = 0;      // the Lookup selector the last method was found by
    void* self = nullptr;  // what it was called with as self
    UInt32 u[4] = {};      // integer arguments in order
    Float32 value = 0;     // the float argument, exactly as received
    const void* p[4] = {}; // pointer arguments in order
};

struct FakeLog {
    FakeCall last;
    int opens = 0;
    int closes = 0;
    AudioComponentInstance openedWith = nullptr;
    bool foundOwnBundle = false;         // CFBundleGetBundleWithIdentifier from inside Open
    bool instanceKnowsComponent = false; // AudioComponentInstanceGetComponent from inside Open
};

constexpr OSType fourcc(const char (&s)[5]) {
    return (OSType(UInt8(s[0])) << 24) | (OSType(UInt8(s[1])) << 16) | (OSType(UInt8(s[2])) << 8) |
           OSType(UInt8(s[3]));
}

using FakeComponentLogFunction = FakeLog* (*)();

// What the fake answers so that the tests can tell the status came back unchanged.
constexpr OSStatus kFakeStatus = -12345;
constexpr OSStatus kFakeOpenFailure = -4242;
