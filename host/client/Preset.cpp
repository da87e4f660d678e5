// Reading, checking, applying and writing presets.
#include "host/client/Preset.h"

#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/ComponentLocator.h"
#include "host/client/ParameterSettings.h"
#include "host/files/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrell {
namespace {
// The result is borrowed: it belongs to dict, must not be released, and is valid only as long as
// dict keeps it. Null means the key is missing. The key string made for the lookup is released on
// return.
CFTypeRef value(CFDictionaryRef dict, const char* key) {
    auto k = makeCFString(key);
    return CFDictionaryGetValue(dict, k.get());
}

// Component codes are stored as numbers; accept a four-character string as well.
bool readCode(CFTypeRef v, std::int64_t& out) {
    if (!v) return false;
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &out);
        // Keeps the low 32 bits, so a code written as a negative signed number still compares
        // equal to the unsigned OSType: -1 becomes 4294967295.
        out &= 0xFFFFFFFF;
        return true;
    }
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        std::string s = toStdString(static_cast<CFStringRef>(v));
        // Four bytes are required, since the loop below packs one into each byte of the code.
        if (s.size() != 4) return false;
        out = 0;
        // The first character ends up in the highest byte, as in an OSType: "aufx" becomes
        // 0x61756678. Reading the characters as unsigned keeps a byte above 127 from spreading its
        // sign over the others.
        for (unsigned char c : s)
            out = (out << 8) | c;
        return true;
    }
    return false;
}

// The words complete "an entry that is a ...". v must not be null, because CFGetTypeID needs an
// object; readPresetFile has checked that the entry is there.
const char* typeName(CFTypeRef v) {
    const CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID()) return "text";
    if (t == CFNumberGetTypeID()) return "number";
    if (t == CFBooleanGetTypeID()) return "true/false value";
    if (t == CFDataGetTypeID()) return "data block";
    if (t == CFDateGetTypeID()) return "date";
    if (t == CFArrayGetTypeID()) return "list";
    if (t == CFDictionaryGetTypeID()) return "dictionary";
    return "value of an unknown kind";
}

// Presets are a few kilobytes; this bounds what a wrong file (a recording, /dev/zero) costs.
constexpr off_t kLargestPreset = 4 << 20;

// Called once directories and regular files are ruled out, so the last phrase covers whatever kind
// is left.
std::string kindOfFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The bytes of a preset file; throws UserError saying what keeps it from being read.
std::string readPresetBytes(const std::string& path) {
    // Not blocking on a FIFO while finding out that it is one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since building the message can make calls that change errno.
        const int error = errno;
        throw UserError("cannot read preset '" + printable(path) + "': " + std::strerror(error) +
                        (error == ENOENT || error == ENOTDIR
                             ? "; give a file written by 'vrell preset save'"
                             : std::string()));
    }
    // Closes the descriptor on every way out from here on, including each throw below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor and not the path, so the file checked is the file read even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0)
        throw UserError("cannot read preset '" + printable(path) + "': " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw UserError("preset '" + printable(path) + "' is a directory; give an .aupreset file");
    if (!S_ISREG(st.st_mode))
        throw UserError("preset '" + printable(path) + "' is " + kindOfFile(st.st_mode) +
                        "; presets are read from regular files, give an .aupreset file");
    auto tooLarge = [&] {
        return UserError("preset '" + printable(path) + "' is larger than a preset can be (" +
                         std::to_string(kLargestPreset >> 20) +
                         " MiB at most); give an .aupreset file written by 'vrell preset save'");
    };
    // A file of exactly 4194304 bytes still passes; one byte more is refused before anything is
    // read.
    if (st.st_size > kLargestPreset) throw tooLarge();
    // The size is checked again while reading: the file may grow, or be a proc-like file
    // whose size says nothing.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before it delivered anything, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw UserError("cannot read preset '" + printable(path) +
                            "': " + std::strerror(errno));
        // Zero bytes mean the end of the file, the only way out of the loop without an exception.
        if (n == 0) return bytes;
        // Tested before the append, so the text held never exceeds the limit whatever size fstat
        // gave.
        if (bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kLargestPreset))
            throw tooLarge();
        bytes.append(buffer.data(), static_cast<size_t>(n));
    }
}

// Gives an owned property list, or null when the bytes do not parse. With a non-null error, the
// caller then owns the error object stored there; factoryPresets passes null because it only needs
// to know whether it worked. The bytes are copied into the data object, which is released on
// return.
CFOwned<CFPropertyListRef> parsePropertyList(const std::string& bytes, CFErrorRef* error) {
    CFOwned<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                         reinterpret_cast<const UInt8*>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
    return CFOwned<CFPropertyListRef>(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, error));
}

} // namespace

std::string factoryPresetDirectory() {
    // A non-empty variable wins over the search below and is returned without checking that the
    // directory exists. An empty one counts as unset.
    if (const char* env = std::getenv("VRELL_PRESETS"); env && *env) return env;
    const std::string exe = executableDirectory();
    if (exe.empty()) return "";
    // Both places are relative to the executable, and the first that is a directory is taken.
    for (const char* relative : {"/../presets/aupreset", "/../share/orvane-vrell/presets"})
        if (isDirectory(exe + relative)) {
            // Resolves the ".." and any links, so messages show a plain path. realpath allocates
            // the result, which has to be freed here; if it fails, the unresolved path is used,
            // and freeing null does nothing.
            char* real = realpath((exe + relative).c_str(), nullptr);
            std::string path = real ? real : exe + relative;
            std::free(real);
            return path;
        }
    return "";
}

std::vector<FactoryPresetFile> factoryPresets() {
    std::vector<FactoryPresetFile> presets;
    const std::string dir = factoryPresetDirectory();
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    // No directory, or one that cannot be opened, gives an empty list and no error; findPreset
    // words the message for that case.
    if (!d) return presets;
    while (const dirent* entry = readdir(d)) {
        const std::string file = entry->d_name;
        const std::string suffix = ".aupreset";
        // The name must be longer than the suffix, so a file called just ".aupreset" is skipped,
        // as it would leave an empty name. The comparison is case-sensitive, unlike the one in
        // findPreset.
        if (file.size() <= suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // The file name without its suffix is the first choice of name, so "Ring Tremor.aupreset"
        // is listed as "Ring Tremor" unless the preset holds a non-empty name of its own.
        FactoryPresetFile preset{file.substr(0, file.size() - suffix.size()), dir + "/" + file};
        std::string bytes;
        try {
            bytes = readPresetBytes(preset.path);
        } catch (const UserError&) {
            // Listed by its file name; reading it later says what is wrong.
        }
        CFOwned<CFPropertyListRef> plist = parsePropertyList(bytes, nullptr);
        // The order of the tests matters: null first, because CFGetTypeID needs an object, then
        // the type, because the cast checks nothing.
        if (plist && CFGetTypeID(plist.get()) == CFDictionaryGetTypeID()) {
            const std::string name = presetName(static_cast<CFDictionaryRef>(plist.get()));
            if (!name.empty()) preset.name = name;
        }
        presets.push_back(preset);
    }
    closedir(d);
    // readdir promises no order. Sorting by path keeps the listing steady, and also decides which
    // preset findPreset takes when two share a name.
    std::sort(presets.begin(), presets.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return presets;
}

// Tries in turn: something existing at the path as given, a bare file name in the factory
// directory, and last a factory preset's name. A local file therefore hides a factory preset of
// the same name.
std::string findPreset(const std::string& pathOrName) {
    struct stat st {};
    // A slash or the suffix, in any case, marks the text as a path; such text is never matched
    // against preset names.
    const bool looksLikePath = pathOrName.find('/') != std::string::npos ||
                               toLower(pathOrName).find(".aupreset") != std::string::npos;
    // Anything there by that name, even a link that leads nowhere or round in a loop, is the
    // file meant: reading it says what is wrong with it.
    if (stat(pathOrName.c_str(), &st) == 0 || lstat(pathOrName.c_str(), &st) == 0 ||
        (errno != ENOENT && errno != ENOTDIR))
        return pathOrName;
    // A bare file name ("Ring Tremor.aupreset") may be one of the factory files.
    const std::string dir = factoryPresetDirectory();
    if (looksLikePath && pathOrName.find('/') == std::string::npos && !dir.empty() &&
        stat((dir + "/" + pathOrName).c_str(), &st) == 0)
        return dir + "/" + pathOrName;
    // Nothing was found there, but the path goes back unchanged, so that readPresetBytes reports
    // it with the system's reason.
    if (looksLikePath) return pathOrName;
    const auto presets = factoryPresets();
    std::vector<std::string> names;
    for (const auto& p : presets) {
        // Case and outer blanks are ignored, so " ring tremor " finds "Ring Tremor". The names
        // gathered on the way serve the error message below.
        if (toLower(trim(p.name)) == toLower(trim(pathOrName))) return p.path;
        names.push_back(p.name);
    }
    if (presets.empty())
        throw UserError("there is no preset file '" + printable(pathOrName) +
                        "', and no factory presets are installed" +
                        (dir.empty() ? "" : " in '" + printable(dir) + "'") +
                        "; give the path of an .aupreset file");
    auto quote = [](const std::string& text) {
        std::string q(1, '"');
        q.append(printable(text)).push_back('"');
        return q;
    };
    std::string list;
    for (const auto& n : names)
        list.append(list.empty() ? "" : ", ").append(quote(n));
    // Matched on the bare names, so that the beginning of one ("ring") finds it.
    const std::string nearest = nearestWord(pathOrName, names);
    throw UserError("there is no preset file or factory preset '" + printable(pathOrName) + "'; " +
                    (nearest.empty() ? "the" : "did you mean " + quote(nearest) + "? The") +
                    " factory presets are " + list + " (see 'vrell preset list')");
}

std::string presetName(CFDictionaryRef preset) {
    CFTypeRef v = value(preset, kAUPresetNameKey);
    // A name entry that is not text is treated like a missing one.
    if (v && CFGetTypeID(v) == CFStringGetTypeID()) return toStdString(static_cast<CFStringRef>(v));
    return "";
}

// The checks build on each other: the bytes parse, the list is a dictionary, the needed entries
// are there, the version is 0, the data entry is data, and the three codes match the expected
// component. Each failure throws UserError, so a returned dictionary has passed them all. The
// contents of the data entry are left to the effect.
CFOwned<CFDictionaryRef> readPresetFile(const std::string& pathOrName,
                                        const AudioComponentDescription& expected) {
    const std::string path = findPreset(pathOrName);
    const std::string bytes = readPresetBytes(path);

    CFOwned<CFErrorRef> error;
    CFOwned<CFPropertyListRef> plist = parsePropertyList(bytes, error.out());
    if (!plist)
        throw UserError(
            "preset '" + path + "' is not a readable XML property list (" + errorText(error.get()) +
            "); it may be truncated or damaged: save it again with 'vrell preset save'");
    if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
        throw UserError("preset '" + path +
                        "' is a property list but not a preset dictionary; give an .aupreset file");
    // Still borrowed from plist at this point; the retain at the end makes it the caller's.
    auto dict = static_cast<CFDictionaryRef>(plist.get());

    // Must come first, since the type checks below call CFGetTypeID on these entries, which needs
    // an object and not null.
    for (const char* key : {kAUPresetVersionKey, kAUPresetTypeKey, kAUPresetSubtypeKey,
                            kAUPresetManufacturerKey, kAUPresetDataKey})
        if (!value(dict, key))
            throw UserError("preset '" + path + "' has no \"" + key +
                            "\" entry; it is not an Audio Unit preset");
    std::int64_t version = -1;
    CFTypeRef v = value(dict, kAUPresetVersionKey);
    if (CFGetTypeID(v) != CFNumberGetTypeID())
        throw UserError("preset '" + path + "' has a \"" + kAUPresetVersionKey +
                        "\" entry that is a " + typeName(v) +
                        ", not a number; vrell reads version 0 presets");
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &version);
    if (version != 0)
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
    // All three codes have to match. They were read as 64-bit numbers held to 32 bits, so they
    // compare directly with the unsigned codes of the description.
    if (type != expected.componentType || subtype != expected.componentSubType ||
        manufacturer != expected.componentManufacturer)
        throw UserError(
            "preset '" + path + "' belongs to component " + fourCC(static_cast<OSType>(type)) +
            " " + fourCC(static_cast<OSType>(subtype)) + " " +
            fourCC(static_cast<OSType>(manufacturer)) + ", not to this effect (" +
            fourCC(expected.componentType) + " " + fourCC(expected.componentSubType) + " " +
            fourCC(expected.componentManufacturer) + "); use a preset saved from this effect");
    // plist gives up its reference when this function returns, and CFOwned takes over a reference
    // without adding one. Without this retain the caller would hold a freed dictionary.
    CFRetain(dict);
    return CFOwned<CFDictionaryRef>(dict);
}

// Works on a copy, so the caller's preset keeps its own subtype. The copy is shallow: the other
// entries are shared with the original.
CFOwned<CFDictionaryRef> presetForSubtype(CFDictionaryRef preset, OSType subtype) {
    CFOwned<CFMutableDictionaryRef> copy(
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, preset));
    // An unsigned 32-bit code always fits the signed 64-bit number without turning negative, and
    // readCode reads the same value back.
    const auto code = static_cast<SInt64>(subtype);
    CFOwned<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &code));
    auto key = makeCFString(kAUPresetSubtypeKey);
    CFDictionarySetValue(copy.get(), key.get(), number.get());
    // The mutable owner releases its reference on return, so the owner handed back needs one of
    // its own.
    CFRetain(copy.get());
    return CFOwned<CFDictionaryRef>(copy.get());
}

void applyPreset(Instance& instance, CFDictionaryRef preset, const std::string& path,
                 bool warnOutsideRange) {
    // The value of this property is the reference to the dictionary and not its contents, so a
    // variable of the property's type is passed.
    CFPropertyListRef state = preset;
    OSStatus status = instance.set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
    if (status != noErr)
        throw UserError("preset '" + path + "' was refused by the effect (status " +
                        describeStatus(status) + "); use a preset saved from this effect");
    // The effect keeps a value outside its range as given, as it does from --set; say so.
    if (warnOutsideRange)
        for (const auto& p : instance.parameters())
            warnIfOutsideRange(p, instance.parameter(p.id), "preset '" + printable(path) + "'");
}

CFOwned<CFDictionaryRef> copyClassInfo(Instance& instance, const std::string& name) {
    CFPropertyListRef state = nullptr;
    check(instance.get(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state),
          "reading the class info");
    // The effect hands over a reference that the caller must release. Taking ownership before the
    // type check means that an object of the wrong type is released too when the exception is
    // thrown.
    CFOwned<CFDictionaryRef> owned(static_cast<CFDictionaryRef>(state));
    if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID())
        throw ComponentError("the class info is not a dictionary",
                             kAudioUnitErr_InvalidPropertyValue);
    // With no name given, the dictionary goes back as the effect made it, with whatever name it
    // holds.
    if (name.empty()) return owned;
    // The effect's dictionary may be immutable, so the name is set in a mutable copy.
    CFOwned<CFMutableDictionaryRef> copy(
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, owned.get()));
    auto key = makeCFString(kAUPresetNameKey);
    auto text = makeCFString(name);
    // The string is null when the bytes are not valid UTF-8; storing null in the dictionary would
    // crash.
    if (!text)
        throw UserError("preset name '" + printable(name) +
                        "' is not valid UTF-8 text; give the name in UTF-8");
    CFDictionarySetValue(copy.get(), key.get(), text.get());
    // As in presetForSubtype, the result needs its own reference before copy releases the one it
    // holds.
    CFRetain(copy.get());
    return CFOwned<CFDictionaryRef>(copy.get());
}

// Turns the dictionary into XML in memory first and opens the file only afterwards, so a
// dictionary that cannot be written as a property list leaves the path untouched.
void writePresetFile(const std::string& path, CFDictionaryRef preset) {
    CFOwned<CFErrorRef> error;
    CFOwned<CFDataRef> data(CFPropertyListCreateData(
        kCFAllocatorDefault, preset, kCFPropertyListXMLFormat_v1_0, 0, error.out()));
    if (!data)
        throw ComponentError(
            "the class info cannot be written as a property list: " + errorText(error.get()), -1);
    AtomicFile file(path);
    // The length is passed along because the data block has no terminating zero.
    writeText(file, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                                static_cast<size_t>(CFDataGetLength(data.get()))));
}

} // namespace vrell
