// The exception the base classes throw for a failed platform call, and the one mapping
// from any exception to the status that crosses the component boundary.
#pragma once

#include <CoreAudio/CoreAudioTypes.h>

#include <cstring>

class CAXException {
  public:
    CAXException(const char* operation, OSStatus err) noexcept : mError(err) {
        if (operation == nullptr) {
            mOperation[0] = '\0';
        } else {
            std::strncpy(mOperation, operation, sizeof(mOperation) - 1);
            mOperation[sizeof(mOperation) - 1] = '\0';
        }
    }

    OSStatus GetError() const noexcept { return mError; }
    const char* GetOperation() const noexcept { return mOperation; }

    OSStatus mError;
    char mOperation[128];
};

// Throws the status as a plain integer, the way the base classes signal a missing element,
// scope or parameter.
[[noreturn]] inline void AUThrowStatus(OSStatus status) {
    throw status;
}

inline void AUThrowIfError(OSStatus status, const char* operation) {
    if (status != noErr) {
        throw CAXException(operation, status);
    }
}

// Call only inside a catch block: rethrows the exception in flight and turns it into its
// status (CAXException: its own; allocation failure: -108; a thrown 32-bit status: itself;
// a 16-bit one: sign-extended; anything else: -1).
OSStatus AUStatusFromCurrentException() noexcept;

// Runs body() and hands back its status, or the status of whatever it threw.
template <typename Body> OSStatus AUCatchToStatus(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return AUStatusFromCurrentException();
    }
}
