// The host side's records: registered components and live instances.
#pragma once

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <string>

namespace at {

struct Component {
    AudioComponentDescription description{};
    CFStringRef name = nullptr; // owned
    UInt32 version = 0;
    AudioComponentFactoryFunction factory = nullptr;
    CFBundleRef bundle = nullptr; // owned; null for in-process registrations
};

// Returns the component behind a handle, or null for one the registry never handed out.
Component* component(AudioComponent handle);
AudioComponent handleOf(Component* c);
// Enters a component (taking over its references) and hands out its handle.
AudioComponent add(Component* c);

// What an instance handle points at. Records live in chunks that are never freed, so that a
// stale or foreign handle can be recognised without locking (render is real-time) and without
// reading freed memory.
struct Instance {
    std::atomic<bool> live{false};
    AudioComponentPlugInInterface* plugin = nullptr;
    Component* component = nullptr;
};

// A record for a new instance (not yet live), or null when the table is full.
Instance* allocateInstance();
void freeInstance(Instance* record);
// The live record behind a handle, or null.
Instance* instance(AudioComponentInstance handle);

} // namespace at
