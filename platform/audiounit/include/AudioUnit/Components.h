// The Component Manager's side of a component: the parameter block an entry function gets,
// the standard selectors, and the instance-storage calls. The Component Manager itself
// belongs to the host process; a component only calls the storage functions, which are
// resolved at load time from the host and are null when the host has none.
#pragma once

#include "AudioUnit/AudioComponent.h"
#include "MacTypes.h"

typedef AudioComponentInstance ComponentInstance;
typedef char** Handle;

// One call through an entry function. params[i] holds argument i of the call (for the Audio
// Unit selectors: the arguments after the unit), each widened to one word; a Float32 is
// stored as its bit pattern in the low 32 bits. paramSize counts the bytes of params used.
struct ComponentParameters {
    UInt8 flags;
    UInt8 paramSize;
    SInt16 what;
    long params[1];
};

typedef OSStatus (*ComponentRoutineProcPtr)(ComponentParameters* params, void* storage);

enum : SInt16 {
    kComponentOpenSelect = -1,    // params[0]: the ComponentInstance being opened
    kComponentCloseSelect = -2,   // params[0]: the ComponentInstance being closed
    kComponentCanDoSelect = -3,   // params[0]: the selector asked about; answers 1 or 0
    kComponentVersionSelect = -4, // answers the component's version
};

enum : OSStatus {
    badComponentSelector = static_cast<OSStatus>(0x80008002),
    badComponentInstance = static_cast<OSStatus>(0x80008001),
};

extern "C" {
void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage)
    __attribute__((weak));
Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance) __attribute__((weak));
}
