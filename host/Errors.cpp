// Status names for messages; only the codes an effect and its host services hand out.
#include "host/Errors.h"

namespace vrell {
namespace {
// Returns null for a code without a name here, which describeStatus tests for before it appends
// anything. A new case must therefore return a real string.
const char* statusName(OSStatus status) {
    switch (status) {
    case 0:
        return "noErr";
    case -4:
        return "unimpErr";
    case -43:
        return "fnfErr";
    case -50:
        return "kAudio_ParamError";
    case -108:
        return "kAudio_MemFullError";
    case -10879:
        return "kAudioUnitErr_InvalidProperty";
    case -10878:
        return "kAudioUnitErr_InvalidParameter";
    case -10877:
        return "kAudioUnitErr_InvalidElement";
    case -10876:
        return "kAudioUnitErr_NoConnection";
    case -10875:
        return "kAudioUnitErr_FailedInitialization";
    case -10874:
        return "kAudioUnitErr_TooManyFramesToProcess";
    case -10871:
        return "kAudioUnitErr_InvalidFile";
    case -10868:
        return "kAudioUnitErr_FormatNotSupported";
    case -10867:
        return "kAudioUnitErr_Uninitialized";
    case -10866:
        return "kAudioUnitErr_InvalidScope";
    case -10865:
        return "kAudioUnitErr_PropertyNotWritable";
    case -10863:
        return "kAudioUnitErr_CannotDoInCurrentContext";
    case -10851:
        return "kAudioUnitErr_InvalidPropertyValue";
    case -10850:
        return "kAudioUnitErr_PropertyNotInUse";
    case -10849:
        return "kAudioUnitErr_Initialized";
    // The literal is larger than a signed 32-bit value can hold, so it is cast to OSStatus to
    // match the switch; the case is -2147450878.
    case static_cast<OSStatus>(0x80008002):
        return "badComponentSelector";
    default:
        return nullptr;
    }
}
} // namespace

// Puts the number first, so a code without a name still says something: -50 gives "-50
// (kAudio_ParamError)", 12 gives "12".
std::string describeStatus(OSStatus status) {
    std::string text = std::to_string(status);
    if (const char* name = statusName(status)) text += std::string(" (") + name + ")";
    return text;
}

ComponentError::ComponentError(const std::string& what, OSStatus status)
    : std::runtime_error(what), status_(status) {}

// The call text opens the message, so callers phrase it as a subject: "reading the key element's
// format" becomes "reading the key element's format failed with status -50 (kAudio_ParamError)".
void check(OSStatus status, const std::string& call) {
    if (status != noErr)
        throw ComponentError(call + " failed with status " + describeStatus(status), status);
}

} // namespace vrell
