// The parameter and event listener services. One process-wide table of listeners behind one
// mutex: announcements may come from any thread (a host's automation thread), deliveries run
// on each listener's own run loop through a one-shot timer that the service re-arms.
#include <AudioToolbox/AUListenerCounts.h>
#include <AudioToolbox/AudioUnitUtilities.h>
#include <CoreFoundation/CFRunLoop.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// The object and event together identify a registration. The same pair may be added more than
// once, and each removal takes away one.
struct Registration {
    void* object;
    AudioUnitEvent event; // for parameter listeners: a value-change event of the parameter
};

// One delivery waiting for its time: the latest value announced for one registration and
// event kind. Value changes for the same registration collapse into one entry.
struct Pending {
    // Copied from the registration, so an entry needs no pointer into the registrations vector,
    // which may change while it waits.
    void* object;
    AudioUnitEvent event;
    AudioUnitParameterValue value;
    // Earliest delivery time. It is fixed when the entry is queued, so later values that collapse
    // into the entry do not postpone it.
    CFAbsoluteTime due;
    // Time of the latest announcement merged into this entry, which event listeners receive as the
    // host time.
    CFAbsoluteTime announced;
};

// Compared member by member, so padding bytes in the struct cannot matter.
bool sameParameter(const AudioUnitParameter& a, const AudioUnitParameter& b) {
    return a.mAudioUnit == b.mAudioUnit && a.mParameterID == b.mParameterID &&
           a.mScope == b.mScope && a.mElement == b.mElement;
}

// The event type decides which union member is read, so the types must match before either
// argument is looked at. Gestures carry a parameter, just as value changes do.
bool sameEvent(const AudioUnitEvent& a, const AudioUnitEvent& b) {
    if (a.mEventType != b.mEventType) {
        return false;
    }
    if (a.mEventType == kAudioUnitEvent_PropertyChange) {
        const auto& p = a.mArgument.mProperty;
        const auto& q = b.mArgument.mProperty;
        return p.mAudioUnit == q.mAudioUnit && p.mPropertyID == q.mPropertyID &&
               p.mScope == q.mScope && p.mElement == q.mElement;
    }
    return sameParameter(a.mArgument.mParameter, b.mArgument.mParameter);
}

// When a value change was last delivered for one object and parameter. The notification interval
// is measured from this time.
struct LastDelivery {
    void* object;
    AudioUnitParameter parameter;
    CFAbsoluteTime time;
};

} // namespace

// Owned by the table, with its address serving as the public handle. The creation functions set
// exactly one of the two procs, and everything that changes later is guarded by the mutex.
struct AUListenerBase {
    AUParameterListenerProc parameterProc = nullptr;
    AUEventListenerProc eventProc = nullptr;
    void* userData = nullptr;
    CFRunLoopRef runLoop = nullptr;
    CFStringRef mode = nullptr;
    CFTimeInterval interval = 0.0;
    std::vector<Registration> registrations;
    std::vector<Pending> pending;
    std::vector<LastDelivery> lastDeliveries;
    // Null while no delivery is scheduled. The listener holds its own reference, besides the one
    // held by the run loop.
    CFRunLoopTimerRef timer = nullptr;
};

namespace {

std::mutex gMutex;
std::unordered_map<AUListenerBase*, std::unique_ptr<AUListenerBase>>& listeners() {
    // Never destroyed, so calls made during process exit still find a table.
    static auto* table = new std::unordered_map<AUListenerBase*, std::unique_ptr<AUListenerBase>>;
    return *table;
}

// The handle serves only as a key and is not dereferenced, so a disposed or unknown one gives
// null. Mutex held.
AUListenerBase* find(AUListenerBase* handle) {
    auto it = listeners().find(handle);
    return it == listeners().end() ? nullptr : it->second.get();
}

// Withheld from the sender's own registrations: all of them when it sent no object, only
// those made with the same object when it did.
bool excluded(const AUListenerBase* listener, const Registration& r, AUListenerBase* sender,
              void* sendingObject) {
    // With sender L and object A, L's registrations for A are withheld, while L's for B and
    // another listener's for A still hear the change. A null sender excludes nobody.
    if (sender == nullptr || sender != listener) {
        return false;
    }
    return sendingObject == nullptr || sendingObject == r.object;
}

CFAbsoluteTime lastDeliveryOf(const AUListenerBase& l, void* object, const AudioUnitParameter& p) {
    for (const auto& d : l.lastDeliveries) {
        if (d.object == object && sameParameter(d.parameter, p)) {
            return d.time;
        }
    }
    // Minus infinity stays so after the interval is added, so a first change is due at once.
    return -HUGE_VAL;
}

void noteDelivery(AUListenerBase& l, void* object, const AudioUnitParameter& p,
                  CFAbsoluteTime now) {
    // Updates the existing record in place, so the list holds one entry per object and parameter
    // however many deliveries are made.
    for (auto& d : l.lastDeliveries) {
        if (d.object == object && sameParameter(d.parameter, p)) {
            d.time = now;
            return;
        }
    }
    l.lastDeliveries.push_back({object, p, now});
}

void timerFired(CFRunLoopTimerRef, void* info);

// Arms the listener's one-shot timer for its earliest pending delivery. Mutex held.
void arm(AUListenerBase& l) {
    if (l.pending.empty()) {
        return;
    }
    CFAbsoluteTime due = l.pending.front().due;
    for (const auto& p : l.pending) {
        due = std::min(due, p.due);
    }
    // A valid timer is only ever moved earlier. If it fires before anything is due, timerFired
    // delivers nothing and arms again for the remaining entries.
    if (l.timer != nullptr && CFRunLoopTimerIsValid(l.timer)) {
        CFRunLoopTimerSetNextFireDate(l.timer,
                                      std::min(due, CFRunLoopTimerGetNextFireDate(l.timer)));
        return;
    }
    if (l.timer != nullptr) {
        CFRelease(l.timer);
    }
    // The context holds a bare pointer with no retain callback, so timerFired must look it up in
    // the table before using it.
    CFRunLoopTimerContext context{0, &l, nullptr, nullptr, nullptr};
    // The zero interval makes this a one-shot timer.
    l.timer = CFRunLoopTimerCreate(nullptr, due, 0.0, 0, 0, timerFired, &context);
    CFRunLoopAddTimer(l.runLoop, l.timer, l.mode);
}

// Queues one announcement for every registration that should hear it. Mutex held.
void announce(const AudioUnitEvent& event, AudioUnitParameterValue value, AUListenerBase* sender,
              void* sendingObject) {
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    // Each listener has its own queue and run loop, so no delivery order holds between listeners.
    for (auto& [handle, listener] : listeners()) {
        bool queued = false;
        for (const auto& r : listener->registrations) {
            if (!sameEvent(r.event, event) || excluded(listener.get(), r, sender, sendingObject)) {
                continue;
            }
            const bool isChange = event.mEventType == kAudioUnitEvent_ParameterValueChange;
            auto same = std::find_if(
                listener->pending.begin(), listener->pending.end(), [&](const Pending& p) {
                    // Only value changes collapse. Each gesture and property change keeps its own
                    // entry, since a begin and an end must both be heard. A pair registered twice
                    // therefore gets one value change but two gesture events.
                    return isChange && p.object == r.object && sameEvent(p.event, event);
                });
            if (same != listener->pending.end()) {
                // The entry keeps its place and due time, so the timer already armed for it still
                // fits and no new arming is needed.
                same->value = value;
                same->announced = now;
                continue;
            }
            CFAbsoluteTime due = now;
            if (isChange) {
                // With an interval of 0.1 and a delivery at 10.00, a change at 10.03 is due at
                // 10.10, and one at 10.07 only replaces its value. A change at 10.25 would be due
                // at once.
                due =
                    std::max(now, lastDeliveryOf(*listener, r.object, event.mArgument.mParameter) +
                                      listener->interval);
            }
            listener->pending.push_back({r.object, event, value, due, now});
            queued = true;
        }
        // Arms once per listener, after all its registrations are handled, because arm() scans the
        // whole queue for the earliest time.
        if (queued) {
            arm(*listener);
        }
    }
}

// Delivers what is due, in the order it was announced, without holding the mutex during the
// callbacks (they may announce, register or dispose). Each entry is taken out under the mutex,
// so a listener disposed by an earlier callback receives nothing more.
void timerFired(CFRunLoopTimerRef timer, void* info) {
    auto* handle = static_cast<AUListenerBase*>(info);
    for (;;) {
        Pending item{};
        AUParameterListenerProc parameterProc = nullptr;
        AUEventListenerProc eventProc = nullptr;
        void* userData = nullptr;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            // Looked up again on each pass, because the previous callback or another thread may
            // have disposed the listener.
            AUListenerBase* l = find(handle);
            if (l == nullptr) {
                return;
            }
            // On later passes this may be a newer timer, armed by an announcement made inside a
            // callback. That one must be left running.
            if (l->timer == timer) {
                // This one-shot timer is spent; arm() makes a new one for what stays queued.
                CFRunLoopTimerInvalidate(l->timer);
                CFRelease(l->timer);
                l->timer = nullptr;
            }
            // Read afresh on each pass, so entries that fall due during a slow callback are
            // delivered in this same run.
            const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
            auto due = std::find_if(l->pending.begin(), l->pending.end(),
                                    [&](const Pending& p) { return p.due <= now; });
            if (due == l->pending.end()) {
                arm(*l);
                return;
            }
            // Copied and erased before the callback, which may itself change the queue.
            item = *due;
            l->pending.erase(due);
            if (item.event.mEventType == kAudioUnitEvent_ParameterValueChange) {
                // Recorded before the callback runs, so a change announced from within it already
                // waits out the full interval.
                noteDelivery(*l, item.object, item.event.mArgument.mParameter, now);
            }
            // Copied while the mutex is held, since the listener may be gone by the time the proc
            // is called.
            parameterProc = l->parameterProc;
            eventProc = l->eventProc;
            userData = l->userData;
        }
        if (parameterProc != nullptr) {
            parameterProc(userData, item.object, &item.event.mArgument.mParameter, item.value);
        } else if (eventProc != nullptr) {
            // Seconds become whole nanoseconds: 12.5 gives 12500000000. A negative time is raised
            // to 0 before the unsigned conversion.
            const auto hostTime =
                static_cast<UInt64>(std::llround(std::max(0.0, item.announced) * 1e9));
            eventProc(userData, item.object, &item.event, hostTime, item.value);
        }
    }
}

OSStatus create(AUParameterListenerProc parameterProc, AUEventListenerProc eventProc,
                void* userData, CFRunLoopRef runLoop, CFStringRef mode, Float32 interval,
                AUListenerBase** out) {
    // The negated comparison rejects NaN as well as negative intervals. Zero is allowed and means
    // that value changes are not held back.
    if (out == nullptr || (parameterProc == nullptr && eventProc == nullptr) ||
        !(interval >= 0.0f)) {
        return paramErr;
    }
    auto l = std::make_unique<AUListenerBase>();
    l->parameterProc = parameterProc;
    l->eventProc = eventProc;
    l->userData = userData;
    l->runLoop = runLoop != nullptr ? runLoop : CFRunLoopGetMain();
    l->mode = mode != nullptr ? mode : kCFRunLoopDefaultMode;
    l->interval = interval;
    std::lock_guard<std::mutex> lock(gMutex);
    // Taken before the move, which leaves l empty. The address stays the same because only
    // ownership passes to the table.
    AUListenerBase* handle = l.get();
    listeners().emplace(handle, std::move(l));
    *out = handle;
    return noErr;
}

OSStatus addRegistration(AUListenerBase* handle, void* object, const AudioUnitEvent& event) {
    std::lock_guard<std::mutex> lock(gMutex);
    AUListenerBase* l = find(handle);
    if (l == nullptr) {
        return paramErr;
    }
    // Duplicates are not checked for, and a null object is an ordinary value that matches only
    // null on removal.
    l->registrations.push_back({object, event});
    return noErr;
}

// Removes one registration and what is still queued for it.
OSStatus removeRegistration(AUListenerBase* handle, void* object, const AudioUnitEvent& event) {
    std::lock_guard<std::mutex> lock(gMutex);
    AUListenerBase* l = find(handle);
    if (l == nullptr) {
        return paramErr;
    }
    auto it =
        std::find_if(l->registrations.begin(), l->registrations.end(), [&](const Registration& r) {
            return r.object == object && sameEvent(r.event, event);
        });
    // An unknown listener and a registration that was never made give different errors.
    if (it == l->registrations.end()) {
        return kAudioUnitErr_InvalidParameter;
    }
    l->registrations.erase(it);
    // Queued entries are shared by equal registrations, so they are dropped only when the last of
    // these goes.
    const bool stillRegistered =
        std::any_of(l->registrations.begin(), l->registrations.end(), [&](const Registration& r) {
            return r.object == object && sameEvent(r.event, event);
        });
    if (!stillRegistered) {
        std::erase_if(l->pending, [&](const Pending& p) {
            return p.object == object && sameEvent(p.event, event);
        });
        if (event.mEventType == kAudioUnitEvent_ParameterValueChange) {
            // Forgetting the last delivery lets a later registration of the same pair hear its
            // first change without waiting.
            std::erase_if(l->lastDeliveries, [&](const LastDelivery& d) {
                return d.object == object && sameParameter(d.parameter, event.mArgument.mParameter);
            });
        }
    }
    return noErr;
}

// Puts a parameter in event form, so parameter and event listeners share the same registration,
// matching and queueing code.
AudioUnitEvent valueChange(const AudioUnitParameter& p) {
    AudioUnitEvent e{};
    e.mEventType = kAudioUnitEvent_ParameterValueChange;
    e.mArgument.mParameter = p;
    return e;
}

OSStatus notifyChange(AUListenerBase* sender, void* sendingObject, const AudioUnitParameter* p) {
    if (p == nullptr) {
        return paramErr;
    }
    // The value is read now, outside the mutex: the instance may call back into us.
    AudioUnitParameterValue value = 0.0f;
    const OSStatus status =
        AudioUnitGetParameter(p->mAudioUnit, p->mParameterID, p->mScope, p->mElement, &value);
    // If the value cannot be read, nothing is announced and the instance's error goes to the
    // caller.
    if (status != noErr) {
        return status;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    announce(valueChange(*p), value, sender, sendingObject);
    return noErr;
}

} // namespace

extern "C" {

OSStatus AUListenerCreate(AUParameterListenerProc inProc, void* inUserData, CFRunLoopRef inRunLoop,
                          CFStringRef inRunLoopMode, Float32 inNotificationInterval,
                          AUParameterListenerRef* outListener) {
    // Checked here so that the null passed for the other kind of proc is the only one create()
    // sees.
    if (inProc == nullptr) {
        return paramErr;
    }
    return create(inProc, nullptr, inUserData, inRunLoop, inRunLoopMode, inNotificationInterval,
                  outListener);
}

OSStatus AUEventListenerCreate(AUEventListenerProc inProc, void* inUserData, CFRunLoopRef inRunLoop,
                               CFStringRef inRunLoopMode, Float32 inNotificationInterval, Float32,
                               AUEventListenerRef* outListener) {
    if (inProc == nullptr) {
        return paramErr;
    }
    return create(nullptr, inProc, inUserData, inRunLoop, inRunLoopMode, inNotificationInterval,
                  outListener);
}

OSStatus AUListenerDispose(AUParameterListenerRef inListener) {
    // Declared outside the locked block, so the listener is taken down and freed after the mutex
    // is released. Its undelivered entries go with it.
    std::unique_ptr<AUListenerBase> owned;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = listeners().find(inListener);
        // A second dispose of the same handle ends here, because the first one removed it from the
        // table.
        if (it == listeners().end()) {
            return paramErr;
        }
        owned = std::move(it->second);
        listeners().erase(it);
    }
    if (owned->timer != nullptr) {
        // Stops the run loop from firing a timer whose context points at the listener about to be
        // freed. A timerFired already under way finds the handle gone on its next lookup.
        CFRunLoopTimerInvalidate(owned->timer);
        CFRelease(owned->timer);
    }
    return noErr;
}

OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void* inObject,
                                const AudioUnitParameter* inParameter) {
    if (inParameter == nullptr) {
        return paramErr;
    }
    return addRegistration(inListener, inObject, valueChange(*inParameter));
}

OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void* inObject,
                                   const AudioUnitParameter* inParameter) {
    if (inParameter == nullptr) {
        return paramErr;
    }
    return removeRegistration(inListener, inObject, valueChange(*inParameter));
}

OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void* inObject,
                                     const AudioUnitEvent* inEvent) {
    if (inEvent == nullptr) {
        return paramErr;
    }
    return addRegistration(inListener, inObject, *inEvent);
}

OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void* inObject,
                                        const AudioUnitEvent* inEvent) {
    if (inEvent == nullptr) {
        return paramErr;
    }
    return removeRegistration(inListener, inObject, *inEvent);
}

OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void* inSendingObject,
                        const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames) {
    if (inParameter == nullptr) {
        return paramErr;
    }
    // Called without the mutex, since the instance may call back into this service. The buffer
    // offset goes only to the instance and is not part of the announcement.
    const OSStatus status = AudioUnitSetParameter(
        inParameter->mAudioUnit, inParameter->mParameterID, inParameter->mScope,
        inParameter->mElement, inValue, inBufferOffsetInFrames);
    // A refused set is not announced, so listeners do not hear of a value the instance did not
    // accept.
    if (status != noErr) {
        return status;
    }
    // Announce the value that was set, not a re-read one: storage may round or clamp it, but
    // listeners are told what the sender asked for, as the instance holds it unclamped.
    std::lock_guard<std::mutex> lock(gMutex);
    announce(valueChange(*inParameter), inValue, inSendingListener, inSendingObject);
    return noErr;
}

OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener, void* inSendingObject,
                                   const AudioUnitParameter* inParameter) {
    return notifyChange(inSendingListener, inSendingObject, inParameter);
}

OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void* inSendingObject,
                               const AudioUnitEvent* inEvent) {
    if (inEvent == nullptr) {
        return paramErr;
    }
    switch (inEvent->mEventType) {
    case kAudioUnitEvent_ParameterValueChange:
        // The event carries no value, so the current one is read from the instance, exactly as for
        // AUParameterListenerNotify.
        return notifyChange(inSendingListener, inSendingObject, &inEvent->mArgument.mParameter);
    case kAudioUnitEvent_BeginParameterChangeGesture:
    case kAudioUnitEvent_EndParameterChangeGesture:
    case kAudioUnitEvent_PropertyChange: {
        std::lock_guard<std::mutex> lock(gMutex);
        // Gestures and property changes have no value of their own, so listeners receive 0.
        announce(*inEvent, 0.0f, inSendingListener, inSendingObject);
        return noErr;
    }
    default:
        return paramErr;
    }
}

AUListenerCounts AUListenerGetCounts(void) {
    // One lock covers the whole count, so the three numbers describe the same moment. Equal
    // registrations are counted separately, while collapsed value changes count as one pending
    // entry.
    std::lock_guard<std::mutex> lock(gMutex);
    AUListenerCounts counts{0, 0, 0};
    for (const auto& [handle, l] : listeners()) {
        ++counts.listeners;
        counts.registrations += static_cast<UInt32>(l->registrations.size());
        counts.pending += static_cast<UInt32>(l->pending.size());
    }
    return counts;
}

} // extern "C"
