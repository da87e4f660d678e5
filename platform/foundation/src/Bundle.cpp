// Bundles on disk, their executables and their resources. Loading interface files is AppKit's
// part of NSBundle (src/Nib.cpp there), as it is on the platform.
#include <Foundation/NSBundle.h>

#include <cctype>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace {

// Turns a bundle directory into one shared NSBundle per path, reads three keys of its Info.plist,
// and finds its executable and resources by name. The library is opened only when load or a class
// lookup asks for it. load brackets dlopen with two registry calls, so that classes registered by
// the library's static initialisers carry this bundle's address, which classNamed and
// bundleForClass rely on.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A missing or unreadable file adds nothing to the stream, so the keys read from it come out
    // empty too.
    s << in.rdbuf();
    return s.str();
}

// One string value of an XML property list's dictionary: <key>K</key> then <string>V</string>.
std::string plistString(const std::string& plist, const std::string& key) {
    const std::string tag = "<key>" + key + "</key>";
    const auto at = plist.find(tag);
    if (at == std::string::npos) return {};
    std::size_t i = at + tag.size();
    while (i < plist.size() && std::isspace(static_cast<unsigned char>(plist[i])))
        ++i;
    static const std::string open = "<string>";
    if (plist.compare(i, open.size(), open) != 0) return {};
    i += open.size();
    const auto end = plist.find("</string>", i);
    return end == std::string::npos ? std::string() : plist.substr(i, end - i);
}

std::mutex& bundlesMutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: bundles and their libraries stay for the life of the process.
std::map<std::string, NSBundle*>& bundles() {
    static auto* b = new std::map<std::string, NSBundle*>();
    return *b;
}

} // namespace

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
    const std::string plist = readText(path_ + "/Contents/Info.plist");
    identifier_ = plistString(plist, "CFBundleIdentifier");
    executable_ = plistString(plist, "CFBundleExecutable");
    principal_ = plistString(plist, "NSPrincipalClass");
}

NSBundle* NSBundle::bundleWithPath(const NSString& path) {
    std::string p = path.string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (!isDirectory(p)) return nullptr;
    // Lookup and creation share one lock, so two threads asking for the same path get the same
    // object. Trailing slashes are already gone, so /a/B.bundle/ matches /a/B.bundle, but a
    // symbolic link counts as a different path.
    std::lock_guard g(bundlesMutex());
    auto& all = bundles();
    auto it = all.find(p);
    if (it == all.end()) it = all.emplace(p, new NSBundle(p)).first;
    return it->second;
}

NSBundle* NSBundle::bundleForClass(Class cls) {
    return cls ? static_cast<NSBundle*>(const_cast<void*>(cls->bundle)) : nullptr;
}

NSString NSBundle::resourcePath() const {
    return NSString(path_ + "/Contents/Resources");
}

NSString NSBundle::executablePath() const {
    std::string name = executable_;
    if (name.empty()) {
        name = NSString(path_).lastPathComponent().string();
        const auto dot = name.rfind('.');
        // B.bundle gives B; a name whose only dot comes first is kept whole.
        if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    }
    // Without a file of the plain name, the shared object's name, whether or not it exists, so
    // that a failed load names the file it looked for.
    std::string p = path_ + "/Contents/Linux/" + name;
    if (!isFile(p)) p += ".so";
    return NSString(p);
}

bool NSBundle::load() {
    if (handle_) return true;
    const std::string exe = executablePath().string();
    if (!isFile(exe)) {
        error_ = "no executable at " + exe;
        return false;
    }
    // The registry's lock is not held across dlopen, because the registrars that run inside it
    // take that lock themselves.
    NSClassRegistryBeginLoading(this);
    // RTLD_NOW makes unresolved functions fail here rather than at their first call. After a
    // failure handle_ stays null, so the next load tries again.
    handle_ = ::dlopen(exe.c_str(), RTLD_NOW | RTLD_LOCAL);
    NSClassRegistryEndLoading();
    if (!handle_) {
        const char* e = ::dlerror();
        error_ = e ? e : "dlopen failed";
        return false;
    }
    error_.clear();
    return true;
}

Class NSBundle::classNamed(const NSString& name) {
    if (!load()) return nullptr;
    // Searches this bundle's own records only: a name that another bundle registered later belongs
    // to that bundle and is not found here.
    for (Class c : NSClassesOfBundle(this))
        if (c->name == name.string()) return c;
    return nullptr;
}

Class NSBundle::principalClass() {
    return principal_.empty() ? nullptr : classNamed(principal_);
}

NSString NSBundle::pathForResource(const NSString& name, const NSString& type) const {
    std::string file = name.string();
    // Refuses a name with two dots in a row anywhere, so a..b fails as well as ../b.
    if (file.empty() || file.find("..") != std::string::npos) return NSString();
    if (!type.string().empty()) file += "." + type.string();
    const std::string p = resourcePath().string() + "/" + file;
    return isFile(p) ? NSString(p) : NSString();
}
