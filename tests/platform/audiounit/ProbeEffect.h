// A small effect over the base classes that records what they do to it: how often and how
// long ProcessBufferLists runs, the parameter value each slice sees, how many constructors
// overlap, and, on request, throws from its constructor or from a call.
#pragma once

#include "AUEffectBase.h"
#include "AUPlugInDispatch.h"
#include "CAXException.h"

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

// An effect that tests steer through switches and read through records. Static switches act on the
// constructor, which runs before a test has an object to set fields on, and instance fields act on
// later calls. A chosen Throw goes to ThrowAs, which turns it into an exception of the matching
// type, while calls that do not throw go on to the base class. The static counters are atomic
// because constructors may run on several threads.
enum class Throw { Nothing, CAX, BadAlloc, Status32, Status16, Other };

// Each path ends in a throw, even for Nothing, so a caller that may have nothing to throw must
// test for that first.
[[noreturn]] inline void ThrowAs(Throw kind) {
    switch (kind) {
    case Throw::CAX:
        throw CAXException("probe", -10875);
    case Throw::BadAlloc:
        throw std::bad_alloc();
    case Throw::Status32:
        throw static_cast<OSStatus>(-10878);
    case Throw::Status16:
        // The cast chooses the handler: catch clauses do not convert between integer types, so a
        // bare -5 would be caught as an int.
        throw static_cast<SInt16>(-5);
    case Throw::Other:
    case Throw::Nothing:
        break;
    }
    throw std::runtime_error("probe");
}

constexpr AudioUnitPropertyID kThrowingProperty = 70000;

class ProbeEffect : public AUEffectBase {
  public:
    struct Slice {
        UInt32 frames;
        float parameter0;
    };

    static inline std::atomic<Throw> sConstructorThrows{Throw::Nothing};
    static inline std::atomic<int> sInside{0};
    static inline std::atomic<int> sMostInside{0};
    static inline std::atomic<int> sLastInstanceType{-1};
    static inline std::atomic<bool> sSlowConstruction{false};
    // Set at the end of a constructor that succeeds and not cleared when the effect goes, so read
    // it right after a successful open.
    static inline ProbeEffect* sLast = nullptr;

    explicit ProbeEffect(AudioComponentInstance ci) : AUEffectBase(ci, true) {
        const int now = ++sInside;
        int most = sMostInside.load();
        // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends once
        // this count is stored or another thread has stored one at least as high.
        while (now > most && !sMostInside.compare_exchange_weak(most, now)) {
        }
        if (sSlowConstruction) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sLastInstanceType = InstanceType();
        // Comes before the throw, so a failing constructor does not stay counted as running.
        --sInside;
        if (sConstructorThrows != Throw::Nothing) {
            ThrowAs(sConstructorThrows);
        }
        // The elements must exist before Globals() is used on the next line.
        CreateElements();
        Globals()->UseIndexedParameters(2);
        // Keeps the first 64 slices from allocating during a render.
        slices.reserve(64);
        sLast = this;
    }

    bool CanScheduleParameters() const override { return true; }

    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& in,
                                AudioBufferList& out, UInt32 frames) override {
        // Throws before recording, so a failed render leaves no slice behind.
        if (renderThrows != Throw::Nothing) {
            ThrowAs(renderThrows);
        }
        // Reads the parameter as the slice begins, which shows whether the events due at its first
        // frame were already applied.
        slices.push_back(Slice{frames, Globals()->GetParameter(0)});
        return AUEffectBase::ProcessBufferLists(flags, in, out, frames);
    }

    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& size, bool& writable) override {
        if (id == kThrowingProperty) {
            size = 4;
            writable = false;
            return noErr;
        }
        return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
    }

    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* data) override {
        if (id == kThrowingProperty) {
            // No test for Nothing here: reading this property throws whatever the switch says.
            ThrowAs(propertyThrows);
        }
        return AUEffectBase::GetProperty(id, scope, element, data);
    }

    std::vector<Slice> slices;
    Throw renderThrows = Throw::Nothing;
    Throw propertyThrows = Throw::Other;
};
