// Bundles and the process-wide registry of them. The registry holds no references: a bundle
// leaves it when its last reference goes, and lookups never hand out a dying bundle.
#include "Internal.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");

struct __CFBundle : __CFRuntimeBase {
    __CFBundle() : __CFRuntimeBase(cf::kBundleTypeID) {}
    ~__CFBundle() override;
    const char* cfClassName() const override { return "CFBundle"; }

    std::string path; // canonical
    CFURLRef url = nullptr;
    CFDictionaryRef info = nullptr;
    CFStringRef identifier = nullptr; // owned by info
    // Recursive: the executable's static constructors may look up its own functions.
    std::recursive_mutex loadMutex;
    void* handle = nullptr;
};

namespace {

std::mutex& registryMutex() {
    // Allocated once and never freed, so a bundle released during process exit can still lock it
    // after static destructors have run.
    static auto* m = new std::mutex();
    return *m;
}
// Oldest first; lookups by identifier take the newest.
std::vector<__CFBundle*>& registry() {
    static auto* r = new std::vector<__CFBundle*>();
    return *r;
}

bool isDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p, bool* dir) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    if (dir) *dir = S_ISDIR(st.st_mode);
    return true;
}

// One reference more, unless the bundle is already on its way out.
bool tryRetain(__CFBundle* b) {
    // A plain increment could revive a bundle whose count already reached 0 and whose destructor
    // is waiting for the registry lock. The exchange writes n + 1 only if the count is still n,
    // say 2 to 3; on failure it reloads n and the loop tests for 0 again.
    CFIndex n = b->cfRetainCount.load();
    while (n > 0)
        if (b->cfRetainCount.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

// The caller owns the result. A file that cannot be opened, or a property list whose root is not a
// dictionary, gives an empty dictionary, so key lookups on such a bundle simply find nothing.
CFDictionaryRef readInfo(const std::string& bundlePath) {
    std::ifstream in(bundlePath + "/Contents/Info.plist", std::ios::binary);
    if (in) {
        std::ostringstream buffer;
        buffer << in.rdbuf();
        const std::string bytes = buffer.str();
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
        CFRelease(data);
        if (CFGetTypeID(plist) == CFDictionaryGetTypeID())
            return static_cast<CFDictionaryRef>(plist);
        CFRelease(plist);
    }
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// A single path component we may join under a directory of the bundle.
bool plainName(const std::string& s) {
    // Refusing slashes and the two dot names keeps a joined name from stepping up to a parent or
    // down several levels.
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

__CFBundle* bundle(CFBundleRef b) {
    return cf::as<__CFBundle>(b, cf::kBundleTypeID);
}

// An empty string means there is no executable. For the name Tool it tries Contents/Linux/Tool
// first and Contents/Linux/Tool.so second; a directory under either name is passed over.
std::string executablePath(__CFBundle* b) {
    auto* name =
        cf::text(static_cast<CFStringRef>(CFDictionaryGetValue(b->info, kCFBundleExecutableKey)));
    if (!name || !plainName(*name)) return {};
    std::string base = b->path + "/Contents/Linux/" + *name;
    bool dir = false;
    if (exists(base, &dir) && !dir) return base;
    if (exists(base + ".so", &dir) && !dir) return base + ".so";
    return {};
}

} // namespace

__CFBundle::~__CFBundle() {
    {
        // Registry entries are raw pointers, so the bundle must remove itself before its memory
        // goes. Until this lock is taken, other threads can still see the entry, with a count of
        // 0. The lock is dropped before the releases below.
        std::lock_guard lock(registryMutex());
        auto& r = registry();
        std::erase(r, this);
    }
    // The executable stays loaded: code from it may still be referenced (as on the platform).
    CFRelease(url);
    // The identifier belongs to this dictionary, so it gets no release of its own.
    CFRelease(info);
}

CFTypeID CFBundleGetTypeID(void) {
    return cf::kBundleTypeID;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    auto* u = cf::url(bundleURL);
    if (!u || !isDirectory(u->path)) return nullptr;
    char resolved[PATH_MAX];
    // Resolving links and relative parts makes different spellings of one directory compare equal,
    // so they share one bundle. If realpath fails, the given path is used as it stands.
    const std::string path = ::realpath(u->path.c_str(), resolved) ? resolved : u->path;

    // Held from the search to push_back, so two threads creating the same path cannot both
    // register a new bundle. A match gains a reference, so the caller owns one either way. An
    // entry already on its way out is skipped and a new bundle is made beside it.
    std::lock_guard lock(registryMutex());
    for (__CFBundle* b : registry())
        if (b->path == path && tryRetain(b)) return b;

    auto* b = new __CFBundle();
    b->path = path;
    b->url = cf::makeFileURL(path, true);
    b->info = readInfo(path);
    auto id = static_cast<CFStringRef>(CFDictionaryGetValue(b->info, kCFBundleIdentifierKey));
    // An identifier that is not a string is stored as null, which keeps the bundle out of lookups
    // by identifier.
    b->identifier = cf::text(id) ? id : nullptr;
    registry().push_back(b);
    return b;
}

// The result carries no new reference, so the caller must not release it without retaining it
// first.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
    if (!cf::text(bundleID)) return nullptr;
    std::lock_guard lock(registryMutex());
    auto& r = registry();
    for (auto it = r.rbegin(); it != r.rend(); ++it)
        if ((*it)->identifier && CFEqual((*it)->identifier, bundleID) &&
            (*it)->cfRetainCount.load() > 0)
            return *it;
    return nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef b) {
    auto* p = bundle(b);
    return p ? p->identifier : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef b) {
    auto* p = bundle(b);
    return p ? p->info : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef b, CFStringRef key) {
    auto* p = bundle(b);
    return p ? CFDictionaryGetValue(p->info, key) : nullptr;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef b) {
    auto* p = bundle(b);
    return p ? static_cast<CFURLRef>(CFRetain(p->url)) : nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef b) {
    auto* p = bundle(b);
    // Built from the path without looking at the disk, so a URL comes back even when the directory
    // does not exist.
    return p ? cf::makeFileURL(p->path + "/Contents/Resources", true) : nullptr;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef b, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
    auto* p = bundle(b);
    const std::string* name = cf::text(resourceName);
    if (!p || !name) return nullptr;
    std::string file = *name;
    // The name logo with type png or .png gives logo.png either way; a null or empty type adds
    // nothing.
    if (const std::string* type = cf::text(resourceType); type && !type->empty())
        file += (*type)[0] == '.' ? *type : "." + *type;
    // Tested after the type is appended, so a slash in the type is refused too.
    if (!plainName(file)) return nullptr;
    std::string dir = p->path + "/Contents/Resources";
    if (const std::string* sub = cf::text(subDirName); sub && !sub->empty()) {
        // Empty pieces are skipped, so a//b/ becomes a/b, while a dot or double-dot piece fails
        // the whole call.
        std::stringstream parts(*sub);
        std::string part;
        while (std::getline(parts, part, '/')) {
            if (part.empty()) continue;
            if (!plainName(part)) return nullptr;
            dir += "/" + part;
        }
    }
    bool isDir = false;
    if (!exists(dir + "/" + file, &isDir)) return nullptr;
    return cf::makeFileURL(dir + "/" + file, isDir);
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef b) {
    auto* p = bundle(b);
    if (!p) return nullptr;
    const std::string path = executablePath(p);
    return path.empty() ? nullptr : cf::makeFileURL(path, false);
}

Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef b, CFErrorRef* error) {
    if (error) *error = nullptr;
    auto* p = bundle(b);
    if (!p) {
        cf::setError(error, kCFErrorDomainCocoa, kCFExecutableLoadError, "Not a bundle");
        return false;
    }
    std::lock_guard lock(p->loadMutex);
    // After a success, later calls end here without another dlopen. After a failure the handle is
    // still null, so the next call tries again.
    if (p->handle) return true;
    const std::string path = executablePath(p);
    if (path.empty()) {
        cf::setError(error, kCFErrorDomainCocoa, kCFFileReadNoSuchFileError,
                     "The bundle " + p->path + " has no executable in Contents/Linux");
        return false;
    }
    // Discards any older message, so the dlerror() below reports on this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here rather than at their first call. RTLD_LOCAL
    // keeps the symbols from resolving references in libraries loaded later; they are reached
    // through the handle.
    p->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!p->handle) {
        const char* why = dlerror();
        cf::setError(error, kCFErrorDomainCocoa, kCFExecutableLoadError,
                     "The executable " + path + " could not be loaded: " + (why ? why : "?"));
        return false;
    }
    return true;
}

Boolean CFBundleLoadExecutable(CFBundleRef b) {
    return CFBundleLoadExecutableAndReturnError(b, nullptr);
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef b) {
    auto* p = bundle(b);
    if (!p) return false;
    std::lock_guard lock(p->loadMutex);
    return p->handle != nullptr;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef b, CFStringRef functionName) {
    auto* p = bundle(b);
    const std::string* name = cf::text(functionName);
    if (!p || !name) return nullptr;
    std::lock_guard lock(p->loadMutex);
    // A lookup does not load the executable: before a successful load the answer is null, just as
    // for an unknown name.
    return p->handle ? dlsym(p->handle, name->c_str()) : nullptr;
}
