// Properties, parameters, listeners and the render framing of every instance.
#include "AUBase.h"

#include "CAXException.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <cstring>

// Only remembers the element counts. The scopes are filled later by CreateElements, so the
// constructor must not touch an element.
AUBase::AUBase(AudioComponentInstance inInstance, UInt32 numInputElements, UInt32 numOutputElements)
    : ComponentBase(inInstance), mInitialInputs(numInputElements),
      mInitialOutputs(numOutputElements), mPresetName(CFSTR("Untitled")) {}

AUBase::~AUBase() {
    CFRelease(mPresetName);
}

void AUBase::PostConstructor() {
    CreateElements();
}

// Cleans up an instance that is still initialised. On one that never was, or was already cleaned
// up, DoCleanup returns at once.
void AUBase::PreDestructor() {
    DoCleanup();
}

void AUBase::CreateElements() {
    // Makes a second call harmless, so whoever needs the elements early may call this before
    // PostConstructor does.
    if (mElementsCreated) {
        return;
    }
    mGlobalScope.Initialize(*this, kAudioUnitScope_Global, 1);
    mInputScope.Initialize(*this, kAudioUnitScope_Input, mInitialInputs);
    mOutputScope.Initialize(*this, kAudioUnitScope_Output, mInitialOutputs);
    mElementsCreated = true;
}

// Turns a scope number into its scope object. Any scope other than global, input and output leaves
// by an exception, so callers use the result without a check.
AUScope& AUBase::GetScope(AudioUnitScope scope) {
    switch (scope) {
    case kAudioUnitScope_Global:
        return mGlobalScope;
    case kAudioUnitScope_Input:
        return mInputScope;
    case kAudioUnitScope_Output:
        return mOutputScope;
    default:
        AUThrowStatus(kAudioUnitErr_InvalidScope);
    }
}

// The cast relies on the input scope holding only AUInputElement objects; GetOutput relies on the
// same for the output scope.
AUInputElement& AUBase::GetInput(AudioUnitElement element) {
    return static_cast<AUInputElement&>(mInputScope.SafeGetIOElement(element));
}

AUOutputElement& AUBase::GetOutput(AudioUnitElement element) {
    return static_cast<AUOutputElement&>(mOutputScope.SafeGetIOElement(element));
}

const AudioStreamBasicDescription& AUBase::GetStreamFormat(AudioUnitScope scope,
                                                           AudioUnitElement element) {
    return GetScope(scope).SafeGetIOElement(element).GetStreamFormat();
}

// ---------------------------------------------------------------- lifecycle

OSStatus AUBase::DoInitialize() {
    // Initialising twice is not an error: the second call does nothing, and Initialize is not run
    // again.
    if (IsInitialized()) {
        return noErr;
    }
    // Initialize runs before any buffer is allocated, so when it fails there is nothing to undo
    // here.
    const OSStatus status = Initialize();
    if (status != noErr) {
        return status;
    }
    try {
        // Each input and output element gets a buffer for the largest slice up front, so that
        // rendering need not allocate one.
        const UInt32 maxFrames = GetMaxFramesPerSlice();
        for (AUScope* scope : {&mInputScope, &mOutputScope}) {
            for (UInt32 e = 0; e < scope->GetNumberOfElements(); ++e) {
                AUIOElement& io = scope->SafeGetIOElement(e);
                io.AllocateBuffer(maxFrames);
                io.UseOwnBuffers(maxFrames);
            }
        }
    } catch (...) {
        // Initialize had already succeeded, so Cleanup must balance it. All elements are then told
        // to drop their buffers, not just those reached before the exception, and the exception
        // goes on to the caller.
        Cleanup();
        for (AUScope* scope : {&mInputScope, &mOutputScope}) {
            for (UInt32 e = 0; e < scope->GetNumberOfElements(); ++e) {
                scope->SafeGetIOElement(e).DeallocateBuffer();
            }
        }
        throw;
    }
    // Set last: CheckRenderArguments refuses to render until this is true, so a render call cannot
    // get in while buffers are still being made.
    mInitialized.store(true, std::memory_order_release);
    return noErr;
}

void AUBase::DoCleanup() {
    if (!IsInitialized()) {
        return;
    }
    // The reverse of DoInitialize: the flag drops first, so that new render calls are turned away
    // before Cleanup and the buffer release begin.
    mInitialized.store(false, std::memory_order_release);
    Cleanup();
    for (AUScope* scope : {&mInputScope, &mOutputScope}) {
        for (UInt32 e = 0; e < scope->GetNumberOfElements(); ++e) {
            scope->SafeGetIOElement(e).DeallocateBuffer();
        }
    }
}

OSStatus AUBase::DoReset(AudioUnitScope scope, AudioUnitElement element) {
    return Reset(scope, element);
}

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement) {
    return noErr;
}

// ---------------------------------------------------------------- properties

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                         AudioUnitElement element, UInt32& outDataSize,
                                         bool& outWritable) {
    // Throws, where DispatchSetProperty returns the same code as a status. Callers of this method
    // must be ready for both.
    auto requireGlobal = [&] {
        if (scope != kAudioUnitScope_Global) {
            AUThrowStatus(kAudioUnitErr_InvalidScope);
        }
    };
    // Read-only is the default; the cases for writable properties raise it.
    outWritable = false;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        requireGlobal();
        outDataSize = sizeof(CFPropertyListRef);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ParameterList: {
        const AUElement* first = GetScope(scope).GetElement(0);
        // Parameter IDs are 32 bits each, so a scope whose first element has three parameters
        // reports 12 bytes. A scope without elements reports 0.
        outDataSize = 4 * (first == nullptr ? 0 : first->GetNumberOfParameters());
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
        outDataSize = sizeof(AudioUnitParameterInfo);
        return noErr;
    case kAudioUnitProperty_StreamFormat:
        if (scope == kAudioUnitScope_Global) {
            AUThrowStatus(kAudioUnitErr_InvalidScope);
        }
        // Called only for its check of the element number; the result is not needed.
        GetScope(scope).SafeGetIOElement(element);
        outDataSize = sizeof(AudioStreamBasicDescription);
        // Once initialised the buffers fit the current format, so the format is reported as fixed
        // until cleanup.
        outWritable = !IsInitialized();
        return noErr;
    case kAudioUnitProperty_Latency:
        requireGlobal();
        outDataSize = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
        requireGlobal();
        // A null argument asks for the count alone. The default implementation returns 0, and then
        // the property is reported as not existing.
        const UInt32 n = SupportedNumChannels(nullptr);
        if (n == 0) {
            return kAudioUnitErr_InvalidProperty;
        }
        outDataSize = n * sizeof(AUChannelInfo);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        requireGlobal();
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ParameterValueStrings: {
        // Null asks only whether strings exist for this parameter; DispatchGetProperty later calls
        // the same method with a place for the array. The element argument carries the parameter
        // ID here.
        const OSStatus status = GetParameterValueStrings(scope, element, nullptr);
        if (status != noErr) {
            return status;
        }
        outDataSize = sizeof(CFArrayRef);
        return noErr;
    }
    case kAudioUnitProperty_TailTime:
        // The support check comes before the scope check, so a unit without a tail answers
        // InvalidProperty for any scope.
        if (!SupportsTail()) {
            return kAudioUnitErr_InvalidProperty;
        }
        requireGlobal();
        outDataSize = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input) {
            AUThrowStatus(kAudioUnitErr_InvalidScope);
        }
        GetInput(element);
        outDataSize = sizeof(AURenderCallbackStruct);
        outWritable = true;
        return noErr;
    default:
        return GetPropertyInfo(id, scope, element, outDataSize, outWritable);
    }
}

OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, void* outData) {
    // The caller has run DispatchGetPropertyInfo, so scope and element are valid and outData
    // has room for the size it reported.
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return SaveState(static_cast<CFPropertyListRef*>(outData));
    case kAudioUnitProperty_ParameterList: {
        const AUElement* first = GetScope(scope).GetElement(0);
        // The same count as in DispatchGetPropertyInfo, which the caller's buffer was sized by.
        // The two must be changed together.
        const UInt32 n = first == nullptr ? 0 : first->GetNumberOfParameters();
        auto* ids = static_cast<AudioUnitParameterID*>(outData);
        for (UInt32 i = 0; i < n; ++i) {
            // Parameter IDs are taken to be 0 to n - 1, so three parameters list as 0, 1, 2. A
            // unit that numbers its parameters otherwise would be listed wrongly.
            ids[i] = i;
        }
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo: {
        auto* info = static_cast<AudioUnitParameterInfo*>(outData);
        // Zeroed first, so that fields GetParameterInfo does not fill are not left with whatever
        // the caller's memory held. The element argument carries the parameter ID.
        std::memset(info, 0, sizeof(*info));
        return GetParameterInfo(scope, element, *info);
    }
    case kAudioUnitProperty_StreamFormat:
        // Values are copied byte by byte here and below, so outData need not be aligned for the
        // type.
        std::memcpy(outData, &GetStreamFormat(scope, element), sizeof(AudioStreamBasicDescription));
        return noErr;
    case kAudioUnitProperty_Latency: {
        const Float64 latency = GetLatency();
        std::memcpy(outData, &latency, sizeof(latency));
        return noErr;
    }
    case kAudioUnitProperty_SupportedNumChannels: {
        const AUChannelInfo* table = nullptr;
        const UInt32 n = SupportedNumChannels(&table);
        if (table != nullptr) {
            std::memcpy(outData, table, n * sizeof(AUChannelInfo));
        }
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        const UInt32 frames = GetMaxFramesPerSlice();
        std::memcpy(outData, &frames, sizeof(frames));
        return noErr;
    }
    case kAudioUnitProperty_ParameterValueStrings:
        return GetParameterValueStrings(scope, element, static_cast<CFArrayRef*>(outData));
    case kAudioUnitProperty_TailTime: {
        const Float64 tail = GetTailTime();
        std::memcpy(outData, &tail, sizeof(tail));
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback:
        return kAudioUnitErr_InvalidProperty; // write-only
    default:
        return GetProperty(id, scope, element, outData);
    }
}

OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                     AudioUnitElement element, const void* inData,
                                     UInt32 inDataSize) {
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (scope != kAudioUnitScope_Global) {
            return kAudioUnitErr_InvalidScope;
        }
        if (inDataSize < sizeof(CFPropertyListRef)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // The data holds a reference to the property list, not its contents, so only a pointer is
        // copied out.
        CFPropertyListRef plist;
        std::memcpy(&plist, inData, sizeof(plist));
        const OSStatus status = RestoreState(plist);
        if (status == noErr) {
            // Listeners are told only after the new state has been taken over, so one that reads
            // the property back sees the new value. The other cases keep the same order.
            PropertyChanged(id, scope, element);
        }
        return status;
    }
    case kAudioUnitProperty_StreamFormat: {
        if (scope == kAudioUnitScope_Global) {
            return kAudioUnitErr_InvalidScope;
        }
        // Fetched before the size and format checks, so a bad element is reported ahead of bad
        // data.
        AUIOElement& io = GetScope(scope).SafeGetIOElement(element);
        if (inDataSize < sizeof(AudioStreamBasicDescription)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        AudioStreamBasicDescription format;
        std::memcpy(&format, inData, sizeof(format));
        if (!AUIOElement::IsAcceptableFormat(format)) {
            return kAudioUnitErr_FormatNotSupported;
        }
        // With live buffers a real change is refused, while setting the identical format succeeds.
        // Nothing changed in that case, so no listener is called. The comparison covers every byte
        // of the structure.
        if (IsInitialized()) {
            // Buffers are sized for the current format; the same format again is harmless.
            return std::memcmp(&format, &io.GetStreamFormat(), sizeof(format)) == 0
                       ? static_cast<OSStatus>(noErr)
                       : static_cast<OSStatus>(kAudioUnitErr_Initialized);
        }
        // Goes through ChangeStreamFormat rather than straight to the element, so that a status
        // other than noErr keeps the listeners quiet.
        const OSStatus status = ChangeStreamFormat(scope, element, format);
        if (status == noErr) {
            PropertyChanged(id, scope, element);
        }
        return status;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (scope != kAudioUnitScope_Global) {
            return kAudioUnitErr_InvalidScope;
        }
        if (inDataSize < sizeof(UInt32)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        UInt32 frames;
        std::memcpy(&frames, inData, sizeof(frames));
        // Zero frames would leave no room to render, and the upper bound limits how large a buffer
        // a host can ask for.
        if (frames == 0 || frames > kLargestMaxFramesPerSlice) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Before initialisation storing the number is enough, since DoInitialize sizes the buffers
        // from it. The same number again needs no new buffers either.
        if (IsInitialized() && frames != GetMaxFramesPerSlice()) {
            // Hosts change it between renders: size the I/O buffers again (never during one).
            for (AUScope* io : {&mInputScope, &mOutputScope}) {
                for (UInt32 e = 0; e < io->GetNumberOfElements(); ++e) {
                    // This name hides the element parameter inside the loop only; PropertyChanged
                    // below still gets the property's own element number.
                    AUIOElement& element = io->SafeGetIOElement(e);
                    element.AllocateBuffer(frames);
                    element.UseOwnBuffers(frames);
                }
            }
        }
        // Stored after the buffers have been resized. If an allocation throws, the old limit stays
        // in force and no listener hears of a change.
        mMaxFramesPerSlice.store(frames, std::memory_order_relaxed);
        PropertyChanged(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (scope != kAudioUnitScope_Input) {
            return kAudioUnitErr_InvalidScope;
        }
        AUInputElement& input = GetInput(element);
        if (inDataSize < sizeof(AURenderCallbackStruct)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        AURenderCallbackStruct callback;
        std::memcpy(&callback, inData, sizeof(callback));
        // The structure was copied to a local, so the host's memory is not needed after this call;
        // the procedure and its refCon are handed over together.
        input.SetInputCallback(callback.inputProc, callback.inputProcRefCon);
        PropertyChanged(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_ParameterList:
    case kAudioUnitProperty_ParameterInfo:
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_SupportedNumChannels:
    case kAudioUnitProperty_ParameterValueStrings:
    case kAudioUnitProperty_TailTime:
        return kAudioUnitErr_InvalidProperty; // read-only
    default:
        // Properties not handled above go to the subclass hook, whose default refuses them. A
        // subclass announces its own changes by calling PropertyChanged.
        return SetProperty(id, scope, element, inData, inDataSize);
    }
}

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32&,
                                 bool&) {
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*) {
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*,
                             UInt32) {
    return kAudioUnitErr_InvalidProperty;
}

// The default accepts the format for the one element named. DispatchSetProperty has already
// checked it with IsAcceptableFormat and made sure that the unit is not initialised.
OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                    const AudioStreamBasicDescription& format) {
    GetScope(scope).SafeGetIOElement(element).SetStreamFormat(format);
    return noErr;
}

// Returning 0 means that no table is offered. An override must accept a null outInfo, because
// DispatchGetPropertyInfo passes one to learn the count.
UInt32 AUBase::SupportedNumChannels(const AUChannelInfo** outInfo) {
    if (outInfo != nullptr) {
        *outInfo = nullptr;
    }
    return 0;
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&) {
    return kAudioUnitErr_InvalidParameter;
}

// An override must cope with a null array pointer, which asks only whether strings exist.
OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*) {
    return kAudioUnitErr_InvalidProperty;
}

// ---------------------------------------------------------------- listeners

OSStatus AUBase::AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                     void* userData) {
    // PropertyChanged calls the procedure without a check, so null must be kept out of the list.
    if (proc == nullptr) {
        return kAudio_ParamError;
    }
    mPropertyListeners.Add(PropertyListener{id, proc, userData});
    return noErr;
}

// With matchUserData false, the property and procedure alone decide, whatever user data was
// registered. The result is noErr even when nothing matched.
OSStatus AUBase::RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                        void* userData, bool matchUserData) {
    mPropertyListeners.RemoveIf([&](const PropertyListener& l) {
        return l.id == id && l.proc == proc && (!matchUserData || l.userData == userData);
    });
    return noErr;
}

// Listeners run on the thread that made the change and before the setter returns, so a slow one
// holds up the host's call.
void AUBase::PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope,
                             AudioUnitElement element) {
    mPropertyListeners.ForEach([&](const PropertyListener& l) {
        if (l.id == id) {
            l.proc(l.userData, GetComponentInstance(), id, scope, element);
        }
    });
}

OSStatus AUBase::SetRenderNotification(AURenderCallback proc, void* refCon) {
    if (proc == nullptr) {
        return kAudio_ParamError;
    }
    mRenderNotifications.Add(RenderNotification{proc, refCon});
    return noErr;
}

OSStatus AUBase::RemoveRenderNotification(AURenderCallback proc, void* refCon) {
    // Both the procedure and its refCon must match, so one procedure registered for two objects
    // can be removed for one of them.
    mRenderNotifications.RemoveIf(
        [&](const RenderNotification& n) { return n.proc == proc && n.refCon == refCon; });
    return noErr;
}

void AUBase::NotifyRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp& timeStamp,
                          UInt32 bus, UInt32 nFrames, AudioBufferList& ioData) {
    mRenderNotifications.ForEach([&](const RenderNotification& n) {
        // Each callback gets its own copy of the flags, so what one writes there reaches neither
        // the next callback nor the caller. Their return values are ignored.
        AudioUnitRenderActionFlags f = flags;
        n.proc(n.refCon, &f, &timeStamp, bus, nFrames, &ioData);
    });
}

// ---------------------------------------------------------------- parameters

OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                              AudioUnitElement element, AudioUnitParameterValue& outValue) {
    outValue = GetElement(scope, element).GetParameter(id);
    return noErr;
}

// Takes effect at once: the buffer offset in the last argument is not used. A change at a given
// frame has to go through ScheduleParameter.
OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                              AudioUnitElement element, AudioUnitParameterValue value, UInt32) {
    AUElement& target = GetElement(scope, element);
    if (!target.HasParameterID(id)) {
        return kAudioUnitErr_InvalidParameter;
    }
    if (!std::isfinite(value)) {
        return kAudio_ParamError; // would poison render's smoothing for good
    }
    target.SetParameter(id, value);
    return noErr;
}

OSStatus AUBase::ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 numEvents) {
    if (numEvents == 0) {
        return noErr;
    }
    // Subtracting from the capacity cannot wrap, since mNumScheduled never exceeds it, whereas
    // adding numEvents to the count could. With two places left, a batch of three is refused as a
    // whole.
    if (events == nullptr || numEvents > kScheduledEventCapacity - mNumScheduled) {
        return kAudio_ParamError;
    }
    // Check every event before keeping any, so a bad one schedules nothing.
    for (UInt32 i = 0; i < numEvents; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if (e.eventType != kParameterEvent_Immediate) {
            return kAudioUnitErr_InvalidPropertyValue; // no parameter here can ramp
        }
        if (!GetElement(e.scope, e.element).HasParameterID(e.parameter)) {
            return kAudioUnitErr_InvalidParameter;
        }
        if (!std::isfinite(e.eventValues.immediate.value)) {
            return kAudio_ParamError;
        }
    }
    // The events are copied, so the host's array is free after the call. They last for one
    // DoRender call, which empties the queue on leaving.
    for (UInt32 i = 0; i < numEvents; ++i) {
        mScheduled[mNumScheduled++] = events[i];
    }
    return noErr;
}

void AUBase::ApplyEvent(const AudioUnitParameterEvent& e) {
    // Checked when scheduled; elements and parameters never go away.
    GetElement(e.scope, e.element).SetParameter(e.parameter, e.eventValues.immediate.value);
}

// Splits a block at the event offsets so that each change lands on its frame. With 512 frames and
// events at 0, 128 and 600, the first is applied, frames 0 to 127 are processed, the second is
// applied, frames 128 to 511 follow, and the third is applied afterwards. The queue itself is
// emptied by DoRender.
OSStatus AUBase::ProcessForScheduledParams(UInt32 nFrames, void* userData) {
    // Stable insertion sort by offset: few events, and no allocation on the render thread.
    for (UInt32 i = 1; i < mNumScheduled; ++i) {
        const AudioUnitParameterEvent e = mScheduled[i];
        UInt32 j = i;
        // The strict comparison keeps events with equal offsets in the order they were scheduled,
        // so the last one scheduled wins.
        while (j > 0 && mScheduled[j - 1].eventValues.immediate.bufferOffset >
                            e.eventValues.immediate.bufferOffset) {
            mScheduled[j] = mScheduled[j - 1];
            --j;
        }
        mScheduled[j] = e;
    }
    UInt32 next = 0;
    UInt32 start = 0;
    OSStatus status = noErr;
    while (start < nFrames) {
        // Takes every event due at or before this frame, so the next one lies strictly later. That
        // makes each slice at least one frame long and the outer loop sure to end.
        while (next < mNumScheduled &&
               mScheduled[next].eventValues.immediate.bufferOffset <= start) {
            ApplyEvent(mScheduled[next++]);
        }
        UInt32 end = nFrames;
        if (next < mNumScheduled && mScheduled[next].eventValues.immediate.bufferOffset < nFrames) {
            end = mScheduled[next].eventValues.immediate.bufferOffset;
        }
        // The slice gets its start and length within the block, plus the full block length, so an
        // override can find its place in the buffers.
        status = ProcessScheduledSlice(userData, start, end - start, nFrames);
        if (status != noErr) {
            // Only the processing stops; the remaining events are still applied below, so the
            // parameters end up where the host set them.
            break;
        }
        start = end;
    }
    // Events at or past the end of the block hold from the next block on.
    while (next < mNumScheduled) {
        ApplyEvent(mScheduled[next++]);
    }
    return status;
}

// Must be overridden by a unit that calls ProcessForScheduledParams.
OSStatus AUBase::ProcessScheduledSlice(void*, UInt32, UInt32, UInt32) {
    return kAudio_UnimplementedError;
}

// ---------------------------------------------------------------- render

OSStatus AUBase::CheckRenderArguments(UInt32 bus, UInt32 nFrames, const AudioBufferList& ioData) {
    // Checked before anything else, because the buffers exist only between DoInitialize and
    // DoCleanup.
    if (!IsInitialized()) {
        return kAudioUnitErr_Uninitialized;
    }
    AUOutputElement& output = GetOutput(bus);
    // The element buffers hold only this many frames, so a longer slice would run past their end.
    if (nFrames > GetMaxFramesPerSlice()) {
        return kAudioUnitErr_TooManyFramesToProcess;
    }
    if (ioData.mNumberBuffers != output.NumberBuffers()) {
        return kAudio_ParamError;
    }
    for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
        const AudioBuffer& buffer = ioData.mBuffers[b];
        // Audio is one channel per buffer in 32-bit floats, so 512 frames need at least 2048
        // bytes. A null pointer is allowed whatever its size field says: it asks the unit to
        // supply the memory.
        if (buffer.mNumberChannels != 1 ||
            (buffer.mData != nullptr && buffer.mDataByteSize < nFrames * sizeof(Float32))) {
            return kAudio_ParamError;
        }
    }
    return noErr;
}

OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32) {
    return kAudio_UnimplementedError;
}

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags& ioActionFlags,
                          const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 nFrames,
                          AudioBufferList& ioData) {
    // Empties the event queue on every way out, exceptions and refused arguments included.
    // Otherwise events meant for this block would be applied in a later one at the wrong time.
    struct ClearScheduled {
        UInt32& count;
        ~ClearScheduled() { count = 0; }
    } clearScheduled{mNumScheduled};

    OSStatus status = CheckRenderArguments(bus, nFrames, ioData);
    if (status != noErr) {
        return status;
    }
    // Sent only once the arguments have passed, so a refused call produces no notification at all.
    NotifyRender(ioActionFlags | kAudioUnitRenderAction_PreRender, timeStamp, bus, nFrames, ioData);

    AUOutputElement& output = GetOutput(bus);
    // A single null pointer makes this false, and the unit then renders into its own buffers for
    // all channels.
    bool hostSuppliedAll = true;
    for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
        hostSuppliedAll = hostSuppliedAll && ioData.mBuffers[b].mData != nullptr;
    }
    if (hostSuppliedAll) {
        // Rendering straight into the host's memory saves the copy below.
        output.SetBufferList(ioData);
    } else {
        output.UseOwnBuffers(nFrames);
    }

    status = Render(ioActionFlags, timeStamp, nFrames);
    if (status == noErr) {
        // Fetched after Render, since the output's list may by then point at other memory than was
        // set up above.
        AudioBufferList& result = output.GetBufferList();
        const UInt32 bytes = nFrames * sizeof(Float32);
        for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
            AudioBuffer& dest = ioData.mBuffers[b];
            const AudioBuffer& src = result.mBuffers[b];
            // With two channels of which the host supplied only the first, the first is copied
            // into the host's buffer and the second is pointed at the unit's. That memory still
            // belongs to the unit and the host must not free it.
            if (dest.mData == nullptr) {
                dest.mData = src.mData;
                dest.mDataByteSize = bytes;
            } else if (dest.mData != src.mData && bytes != 0) {
                std::memmove(dest.mData, src.mData, bytes);
            }
        }
    }
    AudioUnitRenderActionFlags post = ioActionFlags | kAudioUnitRenderAction_PostRender;
    // The closing notification is sent after a failed status too, with the error flag added, so
    // callbacks that pair the two phases stay in step. On success it comes after the copy and so
    // sees the finished audio.
    if (status != noErr) {
        post |= kAudioUnitRenderAction_PostRenderError;
    }
    NotifyRender(post, timeStamp, bus, nFrames, ioData);
    return status;
}
