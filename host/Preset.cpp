// Reading, checking, applying and writing presets.
#include "Preset.h"

#include "AtomicFile.h"
#include "Errors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace vrell {
namespace {
// Carries an effect's state between an Instance and preset files. On the way in, readPresetFile
// parses and checks the file against the expected component, and applyPreset hands the dictionary
// over; on the way out, copyClassInfo fetches the state and writePresetFile serialises it. The
// lookup helper returns a borrowed reference or null: the dictionary keeps ownership, so callers
// must not release the result or use it after the dictionary is gone. Functions that return
// CFOwned give the caller a reference of its own.
CFTypeRef value(CFDictionaryRef dict, const char* key) {
    auto k = makeCFString(key);
    return CFDictionaryGetValue(dict, k.get());
}

// Component codes are stored as numbers; accept a four-character string as well.
bool readCode(CFTypeRef v, std::int64_t& out) {
    if (!v) return false;
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &out);
        // A code stored as a signed 32-bit number can come back negative. Keeping the low 32 bits
        // lets it compare equal to the unsigned OSType: -1 becomes 4294967295.
        out &= 0xFFFFFFFF;
        return true;
    }
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        std::string s = toStdString(static_cast<CFStringRef>(v));
        if (s.size() != 4) return false;
        out = 0;
        // The first character ends up in the highest byte, so "aufx" gives 0x61756678. Reading the
        // bytes as unsigned stops one above 0x7F from spreading its sign over the others.
        for (unsigned char c : s)
            out = (out << 8) | c;
        return true;
    }
    return false;
}
} // namespace

// A missing name and a name that is not a string both give an empty result rather than an error.
std::string presetName(CFDictionaryRef preset) {
    CFTypeRef v = value(preset, kAUPresetNameKey);
    if (v && CFGetTypeID(v) == CFStringGetTypeID()) return toStdString(static_cast<CFStringRef>(v));
    return "";
}

CFOwned<CFDictionaryRef> readPresetFile(const std::string& path,
                                        const AudioComponentDescription& expected) {
    struct stat st {};
    // stat comes first because it sets errno, which gives the message a reason.
    if (stat(path.c_str(), &st) != 0)
        throw UserError("cannot read preset '" + path + "': " + std::strerror(errno) +
                        "; give a file written by 'vrell preset save'");
    if (S_ISDIR(st.st_mode))
        throw UserError("preset '" + path + "' is a directory; give an .aupreset file");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a file that exists but could not be opened, for instance for lack of permission: the
    // failed open leaves the stream in a failed state without end of file.
    if (!in.good() && !in.eof()) throw UserError("cannot read preset '" + path + "'");

    CFOwned<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                         reinterpret_cast<const UInt8*>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
    CFOwned<CFErrorRef> error;
    CFOwned<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, error.out()));
    if (!plist)
        throw UserError(
            "preset '" + path + "' is not a readable XML property list (" + errorText(error.get()) +
            "); it may be truncated or damaged: save it again with 'vrell preset save'");
    // A property list may have an array, a string or another type at its root, so the type is
    // checked before the cast.
    if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
        throw UserError("preset '" + path +
                        "' is a property list but not a preset dictionary; give an .aupreset file");
    auto dict = static_cast<CFDictionaryRef>(plist.get());

    // Every required key is checked for presence first, because the CFGetTypeID calls below must
    // not be given null.
    for (const char* key : {kAUPresetVersionKey, kAUPresetTypeKey, kAUPresetSubtypeKey,
                            kAUPresetManufacturerKey, kAUPresetDataKey})
        if (!value(dict, key))
            throw UserError("preset '" + path + "' has no \"" + key +
                            "\" entry; it is not an Audio Unit preset");
    std::int64_t version = -1;
    CFTypeRef v = value(dict, kAUPresetVersionKey);
    // The comma expression reads the number and then compares it. An entry that is not a number
    // skips the read, so the message reports version -1.
    if (CFGetTypeID(v) != CFNumberGetTypeID() ||
        (CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &version),
         version != 0))
        throw UserError("preset '" + path + "' has format version " + std::to_string(version) +
                        "; vrell reads version 0 presets");
    if (CFGetTypeID(value(dict, kAUPresetDataKey)) != CFDataGetTypeID())
        throw UserError("preset '" + path +
                        "' has a \"data\" entry that is not data; the file is damaged");
    std::int64_t type = 0, subtype = 0, manufacturer = 0;
    if (!readCode(value(dict, kAUPresetTypeKey), type) ||
        !readCode(value(dict, kAUPresetSubtypeKey), subtype) ||
        !readCode(value(dict, kAUPresetManufacturerKey), manufacturer))
        throw UserError(
            "preset '" + path +
            "' has component codes that are not four-character codes; the file is damaged");
    // All three codes must match, since the state of another effect means nothing to this one.
    if (type != expected.componentType || subtype != expected.componentSubType ||
        manufacturer != expected.componentManufacturer)
        throw UserError(
            "preset '" + path + "' belongs to component " + fourCC(static_cast<OSType>(type)) +
            " " + fourCC(static_cast<OSType>(subtype)) + " " +
            fourCC(static_cast<OSType>(manufacturer)) + ", not to this effect (" +
            fourCC(expected.componentType) + " " + fourCC(expected.componentSubType) + " " +
            fourCC(expected.componentManufacturer) + "); use a preset saved from this effect");
    // plist releases its reference on return, so the returned owner needs one of its own.
    CFRetain(dict);
    return CFOwned<CFDictionaryRef>(dict);
}

void applyPreset(Instance& instance, CFDictionaryRef preset, const std::string& path) {
    // The property's value is the reference itself, so it is passed as a variable of the
    // property's type.
    CFPropertyListRef state = preset;
    OSStatus status = instance.set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
    if (status != noErr)
        throw UserError("preset '" + path + "' was refused by the effect (status " +
                        describeStatus(status) + "); use a preset saved from this effect");
}

CFOwned<CFDictionaryRef> copyClassInfo(Instance& instance, const std::string& name) {
    CFPropertyListRef state = nullptr;
    check(instance.get(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state),
          "reading the class info");
    // The caller owns the class info it gets. Taking ownership before the type check means the
    // throw below still releases it.
    CFOwned<CFDictionaryRef> owned(static_cast<CFDictionaryRef>(state));
    if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID())
        throw ComponentError("the class info is not a dictionary",
                             kAudioUnitErr_InvalidPropertyValue);
    if (name.empty()) return owned;
    // The name is changed in a copy, leaving the component's dictionary as it was. A capacity of 0
    // sets no limit.
    CFOwned<CFMutableDictionaryRef> copy(
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, owned.get()));
    auto key = makeCFString(kAUPresetNameKey);
    auto text = makeCFString(name);
    // Creating the string fails on invalid UTF-8, and a null value must not reach
    // CFDictionarySetValue.
    if (!text) throw UserError("preset name '" + name + "' is not valid UTF-8 text");
    CFDictionarySetValue(copy.get(), key.get(), text.get());
    // copy drops its reference on return; this second one goes to the returned owner.
    CFRetain(copy.get());
    return CFOwned<CFDictionaryRef>(copy.get());
}

void writePresetFile(const std::string& path, CFDictionaryRef preset) {
    CFOwned<CFErrorRef> error;
    // Serialised before the destination is opened, so a state that has no property list form
    // leaves the file alone.
    CFOwned<CFDataRef> data(CFPropertyListCreateData(
        kCFAllocatorDefault, preset, kCFPropertyListXMLFormat_v1_0, 0, error.out()));
    if (!data)
        throw ComponentError(
            "the class info cannot be written as a property list: " + errorText(error.get()), -1);
    AtomicFile file(path);
    writeText(file, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                                static_cast<size_t>(CFDataGetLength(data.get()))));
}

} // namespace vrell
