// Components from bundles on disk and from in-process factories; opening and closing
// instances.
#include "Components.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace {

// One message per thread, so a failed load on another thread cannot overwrite the text before this
// thread asks for it.
thread_local std::string tLoadError;

// Stores the message and returns the status, so that an error exit can do both in one return
// statement.
OSStatus failLoad(OSStatus status, std::string why) {
    tLoadError = std::move(why);
    return status;
}

std::string utf8(CFStringRef s) {
    const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? p : "";
}

// Four-character codes come as four-byte strings ("aufx") or as plain integers.
bool fourCC(CFTypeRef v, OSType* out) {
    // The string form is tried first, then the number form; a value of another type is refused and
    // leaves *out untouched.
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        const std::string s = utf8(static_cast<CFStringRef>(v));
        // The length is counted in UTF-8 bytes, not characters. The first byte lands in the top
        // eight bits, so "aufx" becomes 0x61756678.
        if (s.size() != 4) return false;
        *out = (OSType(static_cast<unsigned char>(s[0])) << 24) |
               (OSType(static_cast<unsigned char>(s[1])) << 16) |
               (OSType(static_cast<unsigned char>(s[2])) << 8) |
               OSType(static_cast<unsigned char>(s[3]));
        return true;
    }
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        SInt64 n = 0;
        // The number is read as 64 bits signed and range-checked before the cast, so neither a
        // negative value nor one above 0xFFFFFFFF can be cut down to a wrong code.
        if (!CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n) || n < 0 ||
            n > 0xFFFFFFFFll)
            return false;
        *out = static_cast<OSType>(n);
        return true;
    }
    return false;
}

// One parsed "AudioComponents" entry, held as plain C++ values. A whole bundle's entries are
// gathered this way before a single component is created, so a bad entry leaves the registry as it
// was.
struct Entry {
    AudioComponentDescription description{};
    std::string name;
    UInt32 version = 0;
    std::string factory;
};

// Reads one "AudioComponents" entry; the empty string on success, else what is wrong.
std::string readEntry(CFTypeRef v, Entry* e) {
    // Each message is a sentence fragment: AudioComponentLoadBundle puts the plist path and the
    // entry's index in front of it.
    if (CFGetTypeID(v) != CFDictionaryGetTypeID()) return "is not a dictionary";
    auto d = static_cast<CFDictionaryRef>(v);
    if (!fourCC(CFDictionaryGetValue(d, CFSTR("type")), &e->description.componentType))
        return "has no four-character \"type\"";
    if (!fourCC(CFDictionaryGetValue(d, CFSTR("subtype")), &e->description.componentSubType))
        return "has no four-character \"subtype\"";
    if (!fourCC(CFDictionaryGetValue(d, CFSTR("manufacturer")),
                &e->description.componentManufacturer))
        return "has no four-character \"manufacturer\"";
    CFTypeRef name = CFDictionaryGetValue(d, CFSTR("name"));
    if (CFGetTypeID(name) != CFStringGetTypeID()) return "has no \"name\" string";
    e->name = utf8(static_cast<CFStringRef>(name));
    // The version is optional and stays 0 when the key is absent. When present it must be a number
    // that fits 32 unsigned bits.
    if (CFTypeRef version = CFDictionaryGetValue(d, CFSTR("version"))) {
        SInt64 n = 0;
        if (CFGetTypeID(version) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(version), kCFNumberSInt64Type, &n) ||
            n < 0 || n > 0xFFFFFFFFll)
            return "has a \"version\" that is not a 32-bit unsigned integer";
        e->version = static_cast<UInt32>(n);
    }
    CFTypeRef factory = CFDictionaryGetValue(d, CFSTR("factoryFunction"));
    if (CFGetTypeID(factory) != CFStringGetTypeID() ||
        CFStringGetLength(static_cast<CFStringRef>(factory)) == 0)
        return "has no \"factoryFunction\" string";
    e->factory = utf8(static_cast<CFStringRef>(factory));
    return {};
}

std::mutex sLoadMutex; // one bundle load at a time: no half-registered bundle is ever seen

// Appends the raw bytes of the file to *out and returns false only when the file cannot be opened.
// Binary mode and the explicit length keep zero bytes, which a binary property list may contain.
bool readFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->append(buffer, n);
    std::fclose(f);
    return true;
}

} // namespace

// Gives the caller a new string to release. It describes this thread's latest
// AudioComponentLoadBundle call and is empty if that call succeeded.
CFStringRef AudioComponentCopyLoadError(void) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(tLoadError.data()),
                                   static_cast<CFIndex>(tLoadError.size()), kCFStringEncodingUTF8,
                                   false);
}

// Works in three stages: check the bundle and its property list, load the executable and resolve
// all factories, then register. Nothing enters the registry before the last stage, so a failure on
// the way leaves no component behind. On success the handle of the first entry is returned; the
// others are reached through AudioComponentFindNext.
OSStatus AudioComponentLoadBundle(const char* bundlePath, AudioComponent* outComponent) {
    // Cleared before the first check, so that a message from an earlier call does not outlive a
    // later success.
    tLoadError.clear();
    // The out value is null from here on, and only the two successful exits change it.
    if (outComponent) *outComponent = nullptr;
    if (bundlePath == nullptr || outComponent == nullptr || *bundlePath == '\0')
        return failLoad(paramErr, "no bundle path given");
    const std::string path = bundlePath;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return failLoad(fnfErr, "no bundle directory at " + path);

    // Read Info.plist ourselves first, so that a fault is reported precisely.
    const std::string infoPath = path + "/Contents/Info.plist";
    std::string bytes;
    if (!readFile(infoPath, &bytes)) return failLoad(fnfErr, "no Info.plist at " + infoPath);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFErrorRef error = nullptr;
    // This parse serves only to find faults. The values used further down are read from the bundle
    // object, so info is released as soon as its type is known.
    CFPropertyListRef info =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, &error);
    CFRelease(data);
    if (!info) {
        CFStringRef why = CFErrorCopyDescription(error);
        const std::string text = utf8(why);
        CFRelease(why);
        CFRelease(error);
        return failLoad(kAudioUnitErr_InvalidFile, infoPath + ": " + text);
    }
    const bool isDict = CFGetTypeID(info) == CFDictionaryGetTypeID();
    CFRelease(info);
    if (!isDict) return failLoad(kAudioUnitErr_InvalidFile, infoPath + ": not a dictionary");

    // Held until the function returns. Without it two threads loading the same path could both
    // find nothing registered and enter its components twice.
    std::lock_guard lock(sLoadMutex);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
        true);
    // For a path whose bundle object still exists, CFBundleCreate returns that same object with
    // one more reference. Registered components keep theirs alive, so the pointer comparison below
    // recognises a bundle loaded before.
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    if (!bundle) return failLoad(fnfErr, "no bundle directory at " + path);

    // Loaded before: hand out what is registered.
    for (AudioComponent c = AudioComponentFindNext(nullptr, nullptr); c;
         c = AudioComponentFindNext(c, nullptr)) {
        if (at::component(c)->bundle == bundle) {
            CFRelease(bundle);
            *outComponent = c;
            return noErr;
        }
    }

    // From here on this function owns a bundle reference, so error exits go through fail, which
    // drops it. Plain failLoad would leak the bundle.
    auto fail = [&](OSStatus status, const std::string& why) {
        CFRelease(bundle);
        return failLoad(status, why);
    };
    if (!CFBundleGetIdentifier(bundle))
        return fail(kAudioUnitErr_InvalidFile, infoPath + ": no CFBundleIdentifier string");
    CFTypeRef exec = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleExecutableKey);
    if (CFGetTypeID(exec) != CFStringGetTypeID())
        return fail(kAudioUnitErr_InvalidFile, infoPath + ": no CFBundleExecutable string");
    const std::string execName = utf8(static_cast<CFStringRef>(exec));
    // The name must be a single path component. An empty name, one with a slash, "." or ".." is
    // refused before the executable is looked for.
    if (execName.empty() || execName.find('/') != std::string::npos || execName == "." ||
        execName == "..")
        return fail(kAudioUnitErr_InvalidFile,
                    infoPath + ": CFBundleExecutable must be a plain file name");
    CFTypeRef list = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioComponents"));
    if (CFGetTypeID(list) != CFArrayGetTypeID() ||
        CFArrayGetCount(static_cast<CFArrayRef>(list)) == 0)
        return fail(kAudioUnitErr_InvalidFile, infoPath + ": no \"AudioComponents\" entries");

    // The list is borrowed from the bundle and stays valid only while the bundle is held; entries
    // has its own copies of the strings.
    std::vector<Entry> entries(
        static_cast<std::size_t>(CFArrayGetCount(static_cast<CFArrayRef>(list))));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string fault = readEntry(
            CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), static_cast<CFIndex>(i)),
            &entries[i]);
        if (!fault.empty())
            return fail(kAudioUnitErr_InvalidFile,
                        infoPath + ": AudioComponents entry " + std::to_string(i) + " " + fault);
    }

    CFURLRef execURL = CFBundleCopyExecutableURL(bundle);
    CFRelease(execURL);
    if (!execURL) return fail(fnfErr, "no executable " + path + "/Contents/Linux/" + execName);
    if (!CFBundleLoadExecutableAndReturnError(bundle, &error)) {
        CFStringRef why = CFErrorCopyDescription(error);
        const std::string text = utf8(why);
        CFRelease(why);
        CFRelease(error);
        return fail(kAudioUnitErr_InvalidFile, text);
    }

    // All factories are resolved before the first add. If the second of three symbols is missing,
    // none of the three is registered.
    std::vector<AudioComponentFactoryFunction> factories;
    for (const Entry& e : entries) {
        CFStringRef symbol =
            CFStringCreateWithCString(nullptr, e.factory.c_str(), kCFStringEncodingUTF8);
        void* fn = CFBundleGetFunctionPointerForName(bundle, symbol);
        CFRelease(symbol);
        if (!fn)
            return fail(kAudioUnitErr_InvalidFile,
                        "the executable of " + path + " exports no factory \"" + e.factory + "\"");
        factories.push_back(reinterpret_cast<AudioComponentFactoryFunction>(fn));
    }

    AudioComponent first = nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* c = new at::Component();
        c->description = entries[i].description;
        c->name =
            CFStringCreateWithCString(nullptr, entries[i].name.c_str(), kCFStringEncodingUTF8);
        c->version = entries[i].version;
        c->factory = factories[i];
        // One reference per component, because at::Component owns its bundle. The executable's
        // factory code must stay loaded for as long as the component can be opened.
        c->bundle = static_cast<CFBundleRef>(const_cast<void*>(CFRetain(bundle)));
        AudioComponent h = at::add(c);
        if (!first) first = h;
    }
    CFRelease(bundle); // each component holds its own reference
    *outComponent = first;
    return noErr;
}

AudioComponent AudioComponentRegister(const AudioComponentDescription* desc, CFStringRef name,
                                      UInt32 version, AudioComponentFactoryFunction factory) {
    // An in-process registration has no bundle, so its bundle field stays null and a bundle load
    // cannot mistake it for one of its own.
    if (!desc || !factory || CFGetTypeID(name) != CFStringGetTypeID()) return nullptr;
    auto* c = new at::Component();
    c->description = *desc;
    // The component owns its name, so it takes a copy; the caller keeps its own reference and may
    // release it.
    c->name = CFStringCreateCopy(nullptr, name);
    c->version = version;
    c->factory = factory;
    return at::add(c);
}

OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc) {
    at::Component* c = at::component(inComponent);
    if (!c || !outDesc) return paramErr;
    *outDesc = c->description;
    return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion) {
    at::Component* c = at::component(inComponent);
    if (!c || !outVersion) return paramErr;
    *outVersion = c->version;
    return noErr;
}

OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName) {
    at::Component* c = at::component(inComponent);
    if (!c || !outName) return paramErr;
    *outName = static_cast<CFStringRef>(CFRetain(c->name));
    return noErr;
}

// Reserves a record, runs the factory, publishes the record and then opens the plug-in. The host
// receives the handle only after Open has succeeded; on each earlier exit *outInstance is null.
OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                   AudioComponentInstance* outInstance) {
    if (outInstance) *outInstance = nullptr;
    at::Component* c = at::component(inComponent);
    if (!c || !outInstance) return paramErr;
    // The record first: once the factory has run there is no way to give its memory back
    // without an Open.
    at::Instance* record = at::allocateInstance();
    if (!record) return memFullErr;
    AudioComponentPlugInInterface* plugin = c->factory(&c->description);
    // These three entry points are called without further checks by this function, by Dispose and
    // by the dispatch calls, so an interface lacking one is refused here.
    if (!plugin || !plugin->Open || !plugin->Close || !plugin->Lookup) {
        at::freeInstance(record);
        return kAudioUnitErr_FailedInitialization;
    }
    record->plugin = plugin;
    record->component = c;
    // The release store comes after both pointers are set and pairs with the acquire load in
    // at::instance, so a thread that sees live also sees them. It comes before Open so that the
    // plug-in can already use its own handle while opening.
    record->live.store(true, std::memory_order_release);
    auto handle = reinterpret_cast<AudioComponentInstance>(record);
    const OSStatus status = plugin->Open(plugin, handle);
    if (status != noErr) {
        // A failed Open has already freed the plug-in's record; never Close it.
        at::freeInstance(record);
        return status;
    }
    *outInstance = handle;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    at::Instance* record = at::instance(inInstance);
    if (!record) return paramErr;
    AudioComponentPlugInInterface* plugin = record->plugin;
    // The record stays live during Close, so calls the plug-in makes on its own handle still
    // resolve. It is freed even if Close reports an error, and that status goes back to the host;
    // the handle is finished either way.
    const OSStatus status = plugin->Close(plugin);
    at::freeInstance(record);
    return status;
}

// Returns null for a handle that is not live.
AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance) {
    at::Instance* record = at::instance(inInstance);
    return record ? at::handleOf(record->component) : nullptr;
}
