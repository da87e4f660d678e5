// libFuzzer target: one fresh OrvaneVrell per input, driven through its Lookup methods by a
// small program read from the bytes: property values, saved-state dictionaries (both whole
// property lists and class info with fuzzed "data"), parameter values and scheduled events,
// renders of fuzzed lengths. Any crash or sanitizer report is a finding.
#include "AUPlugInDispatch.h"
#include "OrvaneVrell.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads the fuzzer's bytes from front to back through one cursor. mPos stays at or below mSize, so
// mSize - mPos cannot wrap and every read below can be clipped against it. The bytes are borrowed,
// not copied, so the input must outlive the reader.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool empty() const { return mPos >= mSize; }
    // A short read is not an error: T starts zeroed and takes whatever bytes remain. With two
    // bytes left, a four-byte Take fills the first two and leaves the others 0; at the end of the
    // input it yields zero. T must be a type that can be filled by copying raw bytes.
    template <typename T> T Take() {
        T value{};
        const size_t n = sizeof(T) < mSize - mPos ? sizeof(T) : mSize - mPos;
        std::memcpy(&value, mData + mPos, n);
        mPos += n;
        return value;
    }
    // Up to max bytes, the count taken from the input first.
    std::vector<uint8_t> Bytes(size_t max) {
        // The count is clipped twice, first to max and then to what is left, instead of being
        // refused. A count byte of 200 with max 64 gives 64 bytes, and the bytes after those stay
        // in the input for the next read.
        size_t n = Take<uint8_t>();
        if (max < n) {
            n = max;
        }
        if (mSize - mPos < n) {
            n = mSize - mPos;
        }
        std::vector<uint8_t> out(mData + mPos, mData + mPos + n);
        mPos += n;
        return out;
    }
    // Up to max bytes, a 16-bit count first.
    std::vector<uint8_t> LongBytes(size_t max) {
        size_t n = Take<uint16_t>();
        if (max < n) {
            n = max;
        }
        if (mSize - mPos < n) {
            n = mSize - mPos;
        }
        std::vector<uint8_t> out(mData + mPos, mData + mPos + n);
        mPos += n;
        return out;
    }

  private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

using GetPropertyFn = OSStatus (*)(void*, UInt32, UInt32, UInt32, void*, UInt32*);
using SetPropertyFn = OSStatus (*)(void*, UInt32, UInt32, UInt32, const void*, UInt32);
using SetParameterFn = OSStatus (*)(void*, UInt32, UInt32, UInt32, Float32, UInt32);
using GetParameterFn = OSStatus (*)(void*, UInt32, UInt32, UInt32, Float32*);
using ScheduleFn = OSStatus (*)(void*, const AudioUnitParameterEvent*, UInt32);
using RenderFn = OSStatus (*)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                              UInt32, AudioBufferList*);
using PlainFn = OSStatus (*)(void*);
using ResetFn = OSStatus (*)(void*, UInt32, UInt32);

// Ids worth aiming at; any other 32-bit id is tried as well.
const UInt32 kProperties[] = {0, 3, 4, 8, 12, 13, 14, 16, 20, 21, 29, 31, 65000, 23};

// Input callback for the unit's renders. It fills every buffer with a repeating pattern between
// -0.5 and 0.495: frame 1 of buffer 0 gives 7919 % 200 = 119, so 0.595 - 0.5 = 0.095. It depends
// on frame and buffer index alone, so a given input replays identically. The buffers must already
// point at memory for that many floats.
OSStatus Silence(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                 AudioBufferList* io) {
    for (UInt32 b = 0; b < io->mNumberBuffers; ++b) {
        auto* p = static_cast<float*>(io->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i) {
            p[i] = 0.5f * static_cast<float>((i * 7919u + b) % 200) / 100.0f - 0.5f;
        }
    }
    return 0;
}

struct Unit {
    AudioComponentPlugInInterface* record;
    // Looks up the entry point for a selector and casts it to Fn. Nothing checks the cast, so Fn
    // must match that selector's signature, and callers invoke the result directly.
    template <typename Fn> Fn Method(SInt16 selector) const {
        return reinterpret_cast<Fn>(record->Lookup(selector));
    }
};

// Releases what a successful read handed out.
void ReleaseResult(UInt32 id, const void* data) {
    // Call this after a read that returned 0, since it takes the bytes at data as live object
    // references owned by the caller. Other property ids hand out nothing that is released here.
    // The references are copied out with memcpy because data is a plain byte buffer.
    if (id == kAudioUnitProperty_ClassInfo) {
        CFPropertyListRef p;
        std::memcpy(&p, data, sizeof(p));
        CFRelease(p);
    } else if (id == kAudioUnitProperty_CocoaUI) {
        AudioUnitCocoaViewInfo info;
        std::memcpy(&info, data, sizeof(info));
        CFRelease(info.mCocoaAUViewBundleLocation);
        CFRelease(info.mCocoaAUViewClass[0]);
    }
}

// The property's value is the reference itself, so the address and size of the pointer are passed.
// The caller keeps its own reference and releases it afterwards. The status is ignored because a
// refused state is an acceptable outcome.
void Restore(const Unit& u, CFPropertyListRef plist) {
    u.Method<SetPropertyFn>(kAudioUnitSetPropertySelect)(u.record, kAudioUnitProperty_ClassInfo, 0,
                                                         0, &plist, sizeof(plist));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The address of this variable serves as a distinct non-null instance handle; its contents are
    // not used here.
    static int fakeInstance;
    Unit u{APFactory<AUBaseLookup, OrvaneVrell>::Factory(nullptr)};
    if (u.record->Open(u.record, reinterpret_cast<AudioComponentInstance>(&fakeInstance)) != 0) {
        return 0;
    }
    // The callback is connected before any fuzzed step, so a render has an input to pull from. Its
    // context pointer is null because Silence ignores it.
    AURenderCallbackStruct input{&Silence, nullptr};
    u.Method<SetPropertyFn>(kAudioUnitSetPropertySelect)(
        u.record, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &input,
        sizeof(input));
    Reader in(data, size);
    // Room for two channels of 8192 frames, the largest render that case 6 asks for. Every render
    // in the run shares it, so earlier output stays in it between steps.
    std::vector<float> samples(2 * 8192);
    // Stops after 64 steps or when the bytes run out, which bounds the time spent on one input.
    // Steps come in whatever order the input gives, so renders before initialization and repeated
    // initializations are both exercised.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.Take<uint8_t>() % 9;
        switch (op) {
        case 0: { // set a property from raw bytes (never a pointer-carrying one)
            const uint8_t pick = in.Take<uint8_t>();
            // The limit of 13 leaves out the table's last entry, which case 1 does reach with its
            // limit of 14. A larger pick reads a whole 32-bit id from the input instead.
            const UInt32 id = pick < 13 ? kProperties[pick] : in.Take<UInt32>();
            const UInt32 scope = in.Take<uint8_t>() % 5;
            const UInt32 element = in.Take<uint8_t>() % 3;
            std::vector<uint8_t> value = in.Bytes(64);
            // These two values hold an object reference and a function pointer, which raw bytes
            // would turn into wild pointers. The value is read before this test, so the step uses
            // up the same input whatever the id. Cases 2 and 3 set the class info with real
            // objects.
            if (id == kAudioUnitProperty_ClassInfo || id == kAudioUnitProperty_SetRenderCallback) {
                break;
            }
            u.Method<SetPropertyFn>(kAudioUnitSetPropertySelect)(
                u.record, id, scope, element, value.empty() ? nullptr : value.data(),
                static_cast<UInt32>(value.size()));
            break;
        }
        case 1: { // read a property into a buffer of fuzzed size
            const uint8_t pick = in.Take<uint8_t>();
            const UInt32 id = pick < 14 ? kProperties[pick] : in.Take<UInt32>();
            const UInt32 scope = in.Take<uint8_t>() % 5;
            const UInt32 element = in.Take<uint8_t>() % 10;
            // The claimed size comes from one byte, so it is at most 255 and fits in the 256
            // bytes. The alignment lets the unit store structures and pointers here directly.
            alignas(16) uint8_t buffer[256];
            UInt32 bufferSize = in.Take<uint8_t>();
            if (u.Method<GetPropertyFn>(kAudioUnitGetPropertySelect)(u.record, id, scope, element,
                                                                     buffer, &bufferSize) == 0) {
                ReleaseResult(id, buffer);
            }
            break;
        }
        case 2: { // a whole property list as saved state
            std::vector<uint8_t> bytes = in.LongBytes(4096);
            CFDataRef xml = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
            // Bytes that do not parse give null and the step ends there. Those that do may form
            // any property list, such as an array or a string, so the restore also meets roots
            // that are not dictionaries.
            CFPropertyListRef plist =
                CFPropertyListCreateWithData(nullptr, xml, 0, nullptr, nullptr);
            if (plist != nullptr) {
                Restore(u, plist);
                CFRelease(plist);
            }
            CFRelease(xml);
            break;
        }
        case 3: { // the unit's own saved state with fuzzed "data" and name
            CFPropertyListRef saved = nullptr;
            UInt32 s = sizeof(saved);
            // Reads the class info, whose reference belongs to this step once the call succeeds.
            // Starting from a state the unit wrote itself keeps its other keys valid, so the
            // restore gets past them to the fuzzed data.
            if (u.Method<GetPropertyFn>(kAudioUnitGetPropertySelect)(u.record, 0, 0, 0, &saved,
                                                                     &s) != 0) {
                break;
            }
            CFMutableDictionaryRef dict =
                CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(saved));
            std::vector<uint8_t> bytes = in.Bytes(255);
            CFDataRef blob =
                CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
            CFDictionarySetValue(dict, CFSTR("data"), blob);
            // The low bit decides whether the name also becomes a data object, a value of a
            // different type from text.
            if (in.Take<uint8_t>() & 1) {
                CFDictionarySetValue(dict, CFSTR("name"), blob);
            }
            Restore(u, dict);
            CFRelease(blob);
            CFRelease(dict);
            CFRelease(saved);
            break;
        }
        case 4: { // a parameter value, any id, scope and element
            // Ids, scopes and elements run a little past small valid values, and the raw float can
            // be NaN or infinite. The same address is then read back; the result is not compared,
            // as a refused write is allowed.
            const UInt32 id = in.Take<uint8_t>() % 12;
            const UInt32 scope = in.Take<uint8_t>() % 5;
            const UInt32 element = in.Take<uint8_t>() % 3;
            const Float32 value = in.Take<Float32>();
            u.Method<SetParameterFn>(kAudioUnitSetParameterSelect)(u.record, id, scope, element,
                                                                   value, 0);
            Float32 back;
            u.Method<GetParameterFn>(kAudioUnitGetParameterSelect)(u.record, id, scope, element,
                                                                   &back);
            break;
        }
        case 5: { // scheduled events from raw bytes
            std::vector<uint8_t> bytes = in.Bytes(255);
            // Whole events alone are taken and leftover bytes are dropped. With too few bytes for
            // one event, the call is still made with a count of zero.
            std::vector<AudioUnitParameterEvent> events(bytes.size() /
                                                        sizeof(AudioUnitParameterEvent));
            if (!events.empty()) {
                std::memcpy(events.data(), bytes.data(),
                            events.size() * sizeof(AudioUnitParameterEvent));
            }
            u.Method<ScheduleFn>(kAudioUnitScheduleParametersSelect)(
                u.record, events.data(), static_cast<UInt32>(events.size()));
            break;
        }
        case 6: { // render a fuzzed number of frames into a fuzzed number of buffers
            const UInt32 frames = in.Take<UInt16>() % 8193;
            const UInt32 buffers = 1 + in.Take<uint8_t>() % 2;
            // Null data pointers ask the unit to supply its own output memory; otherwise it writes
            // to samples, the second buffer starting 8192 floats in.
            const bool unitMemory = in.Take<uint8_t>() & 1;
            // AudioBufferList declares room for one AudioBuffer, so space for a second is added
            // behind it.
            alignas(AudioBufferList)
                uint8_t listBytes[sizeof(AudioBufferList) + sizeof(AudioBuffer)];
            auto* list = reinterpret_cast<AudioBufferList*>(listBytes);
            list->mNumberBuffers = buffers;
            for (UInt32 b = 0; b < buffers; ++b) {
                // The byte size states the full capacity of 8192 floats, whatever number of frames
                // is asked for.
                list->mBuffers[b] = {1, 8192 * 4, unitMemory ? nullptr : samples.data() + b * 8192};
            }
            AudioUnitRenderActionFlags flags = 0;
            AudioTimeStamp ts{};
            u.Method<RenderFn>(kAudioUnitRenderSelect)(u.record, &flags, &ts, 0, frames, list);
            break;
        }
        case 7:
            u.Method<PlainFn>(kAudioUnitInitializeSelect)(u.record);
            break;
        case 8: {
            const uint8_t which = in.Take<uint8_t>() % 2;
            if (which == 0) {
                u.Method<PlainFn>(kAudioUnitUninitializeSelect)(u.record);
            } else {
                u.Method<ResetFn>(kAudioUnitResetSelect)(u.record, 0, 0);
            }
            break;
        }
        }
    }
    u.record->Close(u.record);
    return 0;
}
