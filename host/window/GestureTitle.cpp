// The title during a gesture, from the listener services' begin, value and end events.
#include "host/window/GestureTitle.h"

#include "engine/Parameters.h"
#include "host/Errors.h"
#include "host/client/ParameterText.h"

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace vrell {
namespace {
// These three events make up one gesture: begin names the moving control, value changes follow it
// and end gives the title back. The constructor subscribes each of them for each parameter of the
// table, and heard() sorts them out again.
constexpr AudioUnitEventType kHeard[] = {kAudioUnitEvent_BeginParameterChangeGesture,
                                         kAudioUnitEvent_ParameterValueChange,
                                         kAudioUnitEvent_EndParameterChangeGesture};
// As often as the view redraws: a title that changes faster is not read.
constexpr Float32 kInterval = 0.04f;
} // namespace

GestureTitle::GestureTitle(AudioUnit unit, std::string title, SetTitle setTitle, std::FILE* changes)
    : unit_(unit), title_(std::move(title)), setTitle_(std::move(setTitle)), changes_(changes) {
    // Events arrive on the run loop of the constructing thread, so heard() can use moving_ and
    // inGesture_ without a lock. The listener keeps `this`, so the object must stay at its address
    // until the destructor disposes of the listener.
    check(AUEventListenerCreate(heard, this, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode,
                                kInterval, 0.0f, &listener_),
          "AUEventListenerCreate");
    for (AudioUnitParameterID id = 0; id < kNumberOfParameters; ++id)
        for (AudioUnitEventType type : kHeard) {
            AudioUnitEvent e{};
            e.mEventType = type;
            e.mArgument.mParameter = {unit_, id, kAudioUnitScope_Global, 0};
            check(AUEventListenerAddEventType(listener_, nullptr, &e),
                  "AUEventListenerAddEventType");
        }
}

GestureTitle::~GestureTitle() {
    if (listener_ != nullptr) AUListenerDispose(listener_);
}

std::string GestureTitle::describe(AudioUnit unit, AudioUnitParameterID id, float value) {
    // The mode is needed because the text of a value can depend on it. It starts at the table's
    // default since the status of the read is not checked.
    AudioUnitParameterValue mode = kParameters[kParamOscillatorMode].defaultValue;
    AudioUnitGetParameter(unit, kParamOscillatorMode, kAudioUnitScope_Global, 0, &mode);
    const std::string name = id < kNumberOfParameters ? kParameters[id].name : "";
    return name + " " + valueInUnit(id, value, mode);
}

void GestureTitle::heard(void* user, void*, const AudioUnitEvent* event, UInt64,
                         AudioUnitParameterValue value) {
    auto* self = static_cast<GestureTitle*>(user);
    const AudioUnitParameterID id = event->mArgument.mParameter.mParameterID;
    // The id indexes kParameters in describe(), so an id past the table stops here.
    if (id >= kNumberOfParameters) return;
    switch (event->mEventType) {
    case kAudioUnitEvent_BeginParameterChangeGesture: {
        self->inGesture_ = true;
        self->moving_ = id;
        // The title changes as soon as the control is grabbed, before it has moved, so the present
        // value is read from the unit.
        AudioUnitParameterValue now = 0;
        AudioUnitGetParameter(self->unit_, id, kAudioUnitScope_Global, 0, &now);
        self->setTitle_(describe(self->unit_, id, now));
        break;
    }
    case kAudioUnitEvent_ParameterValueChange: {
        const std::string text = describe(self->unit_, id, value);
        // A value of another control, such as one the host automates, leaves the title alone but
        // still gets its line in changes_.
        if (self->inGesture_ && id == self->moving_) self->setTitle_(text);
        if (self->changes_ != nullptr) {
            std::fprintf(self->changes_, "%s\n", text.c_str());
            std::fflush(self->changes_);
        }
        break;
    }
    case kAudioUnitEvent_EndParameterChangeGesture:
        // Only the gesture begun last owns the title: after begin A, begin B, end A the title
        // still names B, and end B restores it.
        if (self->inGesture_ && id == self->moving_) {
            self->inGesture_ = false;
            self->setTitle_(self->title_);
        }
        break;
    default:
        break;
    }
}

} // namespace vrell
