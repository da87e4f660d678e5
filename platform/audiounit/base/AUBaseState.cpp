// Saved state: the class-info dictionary. "data" is a run of big-endian 32-bit words: for
// each element that has parameters, its scope, its element number, the parameter count, then
// that many pairs of identifier and Float32 bit pattern.
#include "AUBase.h"

#include "CAXException.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Owns one Core Foundation reference.
template <typename Ref> class CFHolder {
  public:
    // Takes over a reference the caller already owns, such as the result of a Create call, without
    // retaining it; a borrowed Get result would be released once too often.
    explicit CFHolder(Ref ref = nullptr) : mRef(ref) {}
    ~CFHolder() {
        // CFRelease must not be given null, which the holder has after release() or a failed
        // Create.
        if (mRef != nullptr) {
            CFRelease(mRef);
        }
    }
    // A copy would release the same reference twice.
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    Ref get() const { return mRef; }
    // Hands the reference to the caller, who must now release it; clearing mRef keeps the
    // destructor from doing so.
    Ref release() {
        Ref r = mRef;
        mRef = nullptr;
        return r;
    }

  private:
    Ref mRef;
};

// Shifting fixes the byte order whatever the host's own: 1.0f has the bits 0x3F800000 and is
// stored as 3F 80 00 00.
void AppendWord(std::vector<UInt8>& bytes, UInt32 word) {
    bytes.push_back(static_cast<UInt8>(word >> 24));
    bytes.push_back(static_cast<UInt8>(word >> 16));
    bytes.push_back(static_cast<UInt8>(word >> 8));
    bytes.push_back(static_cast<UInt8>(word));
}

// Inverse of AppendWord. It reads four bytes without a length, so RestoreState checks the room
// before calling it.
UInt32 ReadWord(const UInt8* p) {
    return (UInt32{p[0]} << 24) | (UInt32{p[1]} << 16) | (UInt32{p[2]} << 8) | UInt32{p[3]};
}

void SetNumber(CFMutableDictionaryRef dict, const char* key, SInt32 value) {
    CFHolder<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
    if (number.get() == nullptr) {
        throw std::bad_alloc();
    }
    // CFSTR takes only a literal, so a key passed as a pointer needs the function call. The
    // dictionary retains the number, and the holder drops its own reference on return.
    CFDictionarySetValue(dict, __CFStringMakeConstantString(key), number.get());
}

// The key's value as a 32-bit integer, if it is a number that holds one exactly.
bool GetNumber(CFDictionaryRef dict, const char* key, SInt32& out) {
    const void* value = CFDictionaryGetValue(dict, __CFStringMakeConstantString(key));
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
        return false;
    }
    return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &out);
}

// One checked entry of "data", kept until the rest has passed too. The element pointer is borrowed
// from its scope.
struct StoredValue {
    AUElement* element;
    AudioUnitParameterID id;
    AudioUnitParameterValue value;
};

} // namespace

// On success the caller owns the dictionary in *outData. That is written last, so a throw leaves
// it untouched and the holders free what was built.
OSStatus AUBase::SaveState(CFPropertyListRef* outData) {
    if (outData == nullptr) {
        return kAudio_ParamError;
    }
    const AudioComponentDescription desc = GetComponentDescription();
    CFHolder<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (dict.get() == nullptr) {
        throw std::bad_alloc();
    }
    SetNumber(dict.get(), kAUPresetVersionKey, 0);
    // Codes with the top bit set become negative here; RestoreState casts the subtype and
    // manufacturer back to OSType before comparing.
    SetNumber(dict.get(), kAUPresetTypeKey, static_cast<SInt32>(desc.componentType));
    SetNumber(dict.get(), kAUPresetSubtypeKey, static_cast<SInt32>(desc.componentSubType));
    SetNumber(dict.get(), kAUPresetManufacturerKey,
              static_cast<SInt32>(desc.componentManufacturer));

    std::vector<UInt8> bytes;
    for (AudioUnitScope s :
         {kAudioUnitScope_Global, kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        AUScope& scope = GetScope(s);
        for (UInt32 e = 0; e < scope.GetNumberOfElements(); ++e) {
            const AUElement& element = scope.SafeGetElement(e);
            const UInt32 n = element.GetNumberOfParameters();
            // Elements without parameters get no header; if none has any, "data" is empty, which
            // RestoreState accepts.
            if (n == 0) {
                continue;
            }
            // The header takes 12 bytes and each parameter 8, so an element with 2 parameters
            // takes 28.
            AppendWord(bytes, s);
            AppendWord(bytes, e);
            AppendWord(bytes, n);
            for (UInt32 id = 0; id < n; ++id) {
                const Float32 value = element.GetParameter(id);
                UInt32 bits;
                std::memcpy(&bits, &value, sizeof(bits));
                AppendWord(bytes, id);
                AppendWord(bytes, bits);
            }
        }
    }
    CFHolder<CFDataRef> data(
        CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
    if (data.get() == nullptr) {
        throw std::bad_alloc();
    }
    CFDictionarySetValue(dict.get(), CFSTR(kAUPresetDataKey), data.get());
    CFDictionarySetValue(dict.get(), CFSTR(kAUPresetNameKey), mPresetName);
    *outData = dict.release();
    return noErr;
}

OSStatus AUBase::RestoreState(CFPropertyListRef plist) {
    if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    const auto dict = static_cast<CFDictionaryRef>(plist);
    const AudioComponentDescription desc = GetComponentDescription();
    SInt32 version = -1;
    SInt32 subtype = 0;
    SInt32 manufacturer = 0;
    // The order matters: each GetNumber must fill its variable before the next operand tests it.
    if (CFDictionaryContainsKey(dict, CFSTR(kAUPresetPartKey)) ||
        !GetNumber(dict, kAUPresetVersionKey, version) || version != 0 ||
        !GetNumber(dict, kAUPresetSubtypeKey, subtype) ||
        !AcceptsStateOfSubtype(static_cast<OSType>(subtype)) ||
        !GetNumber(dict, kAUPresetManufacturerKey, manufacturer) ||
        static_cast<OSType>(manufacturer) != desc.componentManufacturer) {
        return kAudioUnitErr_InvalidPropertyValue;
    }

    const void* name = CFDictionaryGetValue(dict, CFSTR(kAUPresetNameKey));
    if (name != nullptr && CFGetTypeID(name) != CFStringGetTypeID()) {
        return kAudioUnitErr_InvalidPropertyValue;
    }

    // Read and check all of "data" before writing any value, so that a malformed state leaves
    // every parameter as it was.
    std::vector<StoredValue> values;
    // A state without "data" is accepted and leaves the parameters alone.
    const void* dataValue = CFDictionaryGetValue(dict, CFSTR(kAUPresetDataKey));
    if (dataValue != nullptr) {
        if (CFGetTypeID(dataValue) != CFDataGetTypeID()) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        const auto data = static_cast<CFDataRef>(dataValue);
        const UInt8* p = CFDataGetBytePtr(data);
        const std::size_t length = static_cast<std::size_t>(CFDataGetLength(data));
        if (length % 4 != 0) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        std::size_t pos = 0;
        while (pos < length) {
            // A length divisible by 4 can still end in 4 or 8 stray bytes, too few for a header.
            if (length - pos < 12) {
                return kAudioUnitErr_InvalidPropertyValue;
            }
            const UInt32 scopeID = ReadWord(p + pos);
            const UInt32 elementID = ReadWord(p + pos + 4);
            const UInt32 count = ReadWord(p + pos + 8);
            pos += 12;
            // Dividing the remaining room avoids overflow in count * 8. With 28 bytes in all, (28
            // - 12) / 8 = 2, so a count of 3 is refused before any read past the end.
            if (count > (length - pos) / 8) {
                return kAudioUnitErr_InvalidPropertyValue;
            }
            // GetScope throws for a scope it does not know; testing first reports a bad state as
            // an invalid property value instead.
            if (scopeID > kAudioUnitScope_Output) {
                return kAudioUnitErr_InvalidPropertyValue;
            }
            AUElement* element = GetScope(scopeID).GetElement(elementID);
            if (element == nullptr) {
                return kAudioUnitErr_InvalidPropertyValue;
            }
            for (UInt32 i = 0; i < count; ++i, pos += 8) {
                const UInt32 id = ReadWord(p + pos);
                const UInt32 bits = ReadWord(p + pos + 4);
                Float32 value;
                std::memcpy(&value, &bits, sizeof(value));
                // NaN and infinity are refused, as any bit pattern can arrive here.
                if (!element->HasParameterID(id) || !std::isfinite(value)) {
                    return kAudioUnitErr_InvalidPropertyValue;
                }
                values.push_back(StoredValue{element, id, value});
            }
        }
    }

    // Values are written in stored order, so a repeated identifier ends with its last value;
    // parameters the state omits keep theirs.
    for (const StoredValue& v : values) {
        v.element->SetParameter(v.id, v.value);
    }
    if (name != nullptr) {
        // Retain before release: the name may be the very string mPresetName holds, as SaveState
        // puts that one in its dictionary.
        CFRetain(name);
        CFRelease(mPresetName);
        mPresetName = static_cast<CFStringRef>(name);
    }
    return noErr;
}
