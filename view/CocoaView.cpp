// The editor view's binding to an effect instance: listener registration, synchronisation,
// parameter writes, gestures and teardown. Layout lives in CocoaViewLayout.cpp, the controls
// in CocoaViewControls.cpp, the waveform in CocoaViewWaveform.cpp.
#include "view/CocoaView.h"

namespace {
// How often the waveform is rebuilt, and how often outside changes may reach the controls.
constexpr NSTimeInterval kWaveformInterval = 0.04;
constexpr Float32 kNotificationInterval = 0.1f;
constexpr const char* kSourceFile = "CocoaView";
} // namespace

void OrvaneVrell_CocoaView::failure(const char* method, NSInteger line, const char* description) {
    if (description != nullptr) {
        NSAssertionHandler::currentHandler()->handleFailureInMethod(method, this, kSourceFile, line,
                                                                    "%s", description);
    } else {
        NSAssertionHandler::currentHandler()->handleFailureInMethod(method, this, kSourceFile, line,
                                                                    nullptr);
    }
}

void OrvaneVrell_CocoaView::setAU(AudioUnit inAU) {
    // Invalidating the old timer may drop the last reference to the view.
    retain();
    if (mAU != nullptr) {
        _removeListeners();
    }
    // A second binding must not leave the first one's timer running: it would keep ticking
    // and keep the view alive after the host closes the editor.
    if (waveformTimer != nullptr) {
        waveformTimer->invalidate();
        waveformTimer->release();
        waveformTimer = nullptr;
    }
    mAU = inAU;
    for (UInt32 i = 0; i < kNumberOfParameters; ++i) {
        mParameter[i] = {inAU, i, kAudioUnitScope_Global, 0};
    }
    _addListeners();
    _synchronizeUIWithParameterValues();
    waveformTimer = NSTimer::scheduledTimerWithTimeInterval(
        kWaveformInterval, this,
        NSSelector(&OrvaneVrell_CocoaView::updateWaveformGraphic, "updateWaveformGraphic"), nullptr,
        true);
    waveformTimer->retain();
    release();
}

void OrvaneVrell_CocoaView::_addListeners() {
    if (AUListenerCreate(ParameterListenerDispatcher, this, CFRunLoopGetCurrent(),
                         kCFRunLoopDefaultMode, kNotificationInterval,
                         &mParameterListener) != noErr) {
        failure("_addListeners", __LINE__,
                "[OrvaneVrell_CocoaView _addListeners] AUListenerCreate()");
    }
    for (UInt32 i = 0; i < kNumberOfParameters; ++i) {
        mParameter[i].mAudioUnit = mAU;
        if (AUListenerAddParameter(mParameterListener, nullptr, &mParameter[i]) != noErr) {
            failure("_addListeners", __LINE__,
                    "[OrvaneVrell_CocoaView _addListeners] AUListenerAddParameter()");
        }
    }
}

void OrvaneVrell_CocoaView::_removeListeners() {
    // A view that never bound has no listener: nothing to remove, nothing to report.
    if (mParameterListener == nullptr) {
        return;
    }
    for (UInt32 i = 0; i < kNumberOfParameters; ++i) {
        if (AUListenerRemoveParameter(mParameterListener, nullptr, &mParameter[i]) != noErr) {
            failure("_removeListeners", __LINE__,
                    "[OrvaneVrell_CocoaView _removeListeners] AUListenerRemoveParameter()");
        }
    }
    if (AUListenerDispose(mParameterListener) != noErr) {
        failure("_removeListeners", __LINE__,
                "[OrvaneVrell_CocoaView _removeListeners] AUListenerDispose()");
    }
    mParameterListener = nullptr;
}

void OrvaneVrell_CocoaView::_synchronizeUIWithParameterValues() {
    for (UInt32 i = 0; i < kNumberOfParameters; ++i) {
        AudioUnitParameterValue value = 0.0f;
        const bool read = AudioUnitGetParameter(mAU, i, kAudioUnitScope_Global, 0, &value) == noErr;
        if (!read) {
            failure("_synchronizeUIWithParameterValues", __LINE__,
                    "[OrvaneVrell_CocoaView synchronizeUIWithParameterValues] (x.1)");
        }
        // Written back and announced with the view as object: the view's own registrations
        // (made with no object) hear it, so the controls glide into place. A value that could
        // not be read is not written: the placeholder would overwrite the effect's setting.
        if (read && AUParameterSet(mParameterListener, this, &mParameter[i], value, 0) != noErr) {
            failure("_synchronizeUIWithParameterValues", __LINE__,
                    "[OrvaneVrell_CocoaView synchronizeUIWithParameterValues] (x.2)");
        }
        if (AUParameterListenerNotify(mParameterListener, this, &mParameter[i]) != noErr) {
            failure("_synchronizeUIWithParameterValues", __LINE__,
                    "[OrvaneVrell_CocoaView synchronizeUIWithParameterValues] (x.3)");
        }
    }
}

void OrvaneVrell_CocoaView::ParameterListenerDispatcher(void* inUserData, void* inObject,
                                                        const AudioUnitParameter* inParameter,
                                                        AudioUnitParameterValue inValue) {
    static_cast<OrvaneVrell_CocoaView*>(inUserData)
        ->_parameterListener(inObject, inParameter, inValue);
}

void OrvaneVrell_CocoaView::_parameterListener(void*, const AudioUnitParameter* inParameter,
                                               AudioUnitParameterValue inValue) {
    const UInt32 id = inParameter->mParameterID;
    if (id >= kNumberOfParameters) {
        return;
    }
    ++uiListenerDeliveries;
    uiParameter[id] = inValue;
    updateControl(static_cast<SInt32>(id), true);
}

void OrvaneVrell_CocoaView::setParameter(UInt32 parameterID, Float32 value) {
    // The identifier indexes fixed arrays: one from outside the table must not write past them.
    if (parameterID >= kNumberOfParameters) {
        return;
    }
    uiParameter[parameterID] = value;
    if (AUParameterSet(mParameterListener, nullptr, &mParameter[parameterID], value, 0) != noErr) {
        failure("setParameter:value:", __LINE__, nullptr);
    }
}

namespace {
void sendGesture(AudioUnit unit, SInt32 parameterID, AudioUnitEventType type, void* object) {
    AudioUnitEvent event{};
    event.mEventType = type;
    event.mArgument.mParameter = {unit, static_cast<AudioUnitParameterID>(parameterID),
                                  kAudioUnitScope_Global, 0};
    // A refused gesture notification changes nothing the user sees; it is ignored.
    (void)AUEventListenerNotify(nullptr, object, &event);
}
} // namespace

void OrvaneVrell_CocoaView::beginParameterGesture(SInt32 parameterID) {
    sendGesture(mAU, parameterID, kAudioUnitEvent_BeginParameterChangeGesture, this);
}

void OrvaneVrell_CocoaView::endParameterGesture(SInt32 parameterID) {
    sendGesture(mAU, parameterID, kAudioUnitEvent_EndParameterChangeGesture, this);
}

void OrvaneVrell_CocoaView::removeFromSuperview() {
    // The timer may hold the last reference: stay alive until the base class is done.
    retain();
    if (waveformTimer != nullptr) {
        waveformTimer->invalidate();
    }
    NSControl::removeFromSuperview();
    release();
}

void OrvaneVrell_CocoaView::dealloc() {
    _removeListeners();
    if (waveformTimer != nullptr) {
        waveformTimer->invalidate();
        waveformTimer->release();
        waveformTimer = nullptr;
    }
    if (waveform != nullptr) {
        waveform->release();
        waveform = nullptr;
    }
    for (CGColorRef* c :
         {&white, &dark, &darker, &red, &orange, &yellow, &green, &blue, &violet, &magenta}) {
        CGColorRelease(*c);
        *c = nullptr;
    }
    NSControl::dealloc();
}
