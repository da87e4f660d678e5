// How components get into the process here: from a bundle directory on disk, or registered
// in-process by a factory function. Not platform calls; AudioComponentRegister mirrors the
// platform's call of that name.
#pragma once

#include <AudioUnit/AudioComponent.h>

// A selector that the plug-in interface's Lookup does not serve.
enum : OSStatus {
    kAudioComponentErr_BadSelector = static_cast<OSStatus>(0x80008002), // badComponentSelector
};

extern "C" {
// Reads <bundlePath>/Contents/Info.plist, loads Contents/Linux/<CFBundleExecutable>, enters the
// bundle in the Core Foundation registry by its identifier, and registers one component per
// entry of its "AudioComponents" array (type, subtype and manufacturer as four-character
// strings, name, version, factoryFunction). outComponent receives the first; loading the same
// bundle again hands out the same component. Errors, with nothing registered:
//   -50   (paramErr) null arguments
//   -43   (fnfErr) no such directory, no Info.plist, no executable file
//   -10871 (kAudioUnitErr_InvalidFile) Info.plist malformed or missing a required key, a bad
//          four-character code, the executable does not load, a factory function not exported
// AudioComponentCopyLoadError then describes the last failure of this thread.
OSStatus AudioComponentLoadBundle(const char* bundlePath, AudioComponent* outComponent);
// The description of this thread's last AudioComponentLoadBundle failure ("" after success);
// the caller releases it.
CFStringRef AudioComponentCopyLoadError(void);

// Registers an in-process component (tests, hosts with built-in units). Null if an argument
// is null.
AudioComponent AudioComponentRegister(const AudioComponentDescription* desc, CFStringRef name,
                                      UInt32 version, AudioComponentFactoryFunction factory);
}
