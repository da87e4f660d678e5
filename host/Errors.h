// The two kinds of failure vrell reports, and the exit status each one maps to: a user error
// (a bad argument or file, exit 1) and a failure of the component (exit 2).
#pragma once

#include "MacTypes.h"

#include <stdexcept>
#include <string>

namespace vrell {

enum ExitStatus : int { kExitOk = 0, kExitUserError = 1, kExitComponentFailure = 2 };

// Something the user can fix: the message names the value or file and says what would work.
class UserError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The component refused or failed a call that a working effect accepts.
class ComponentError : public std::runtime_error {
  public:
    ComponentError(const std::string& what, OSStatus status);
    OSStatus status() const { return status_; }

  private:
    OSStatus status_;
};

// "-10868 (kAudioUnitErr_FormatNotSupported)", or the bare number for codes we don't know.
std::string describeStatus(OSStatus status);

// Throws ComponentError "<call> failed: <status>" unless status is noErr.
void check(OSStatus status, const std::string& call);

} // namespace vrell
