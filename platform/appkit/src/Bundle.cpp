// Bundles on disk, their executables and the interface files in their resources.
#include <AppKit/NSNib.h>
#include <Foundation/NSBundle.h>

#include <cctype>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace {

// stat follows symbolic links, so a link to a directory counts as one; a path that can't be read
// counts as absent.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// A file that can't be opened reads as empty text, the same as an empty file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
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
    // The value must follow its key directly, apart from white space. A key with another type,
    // such as an array, gives an empty string, as a missing key does.
    if (plist.compare(i, open.size(), open) != 0) return {};
    i += open.size();
    const auto end = plist.find("</string>", i);
    return end == std::string::npos ? std::string() : plist.substr(i, end - i);
}

// Guards the map below. A function-local static is built on first use, so it is ready even for
// calls made during static initialisation.
std::mutex& bundlesMutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: bundles and their libraries stay for the life of the process.
std::map<std::string, NSBundle*>& bundles() {
    static auto* b = new std::map<std::string, NSBundle*>();
    return *b;
}

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

} // namespace

// Without a readable Info.plist all three values stay empty: executablePath then falls back to the
// folder's name, and principalClass returns null.
NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
    const std::string plist = readText(path_ + "/Contents/Info.plist");
    identifier_ = plistString(plist, "CFBundleIdentifier");
    executable_ = plistString(plist, "CFBundleExecutable");
    principal_ = plistString(plist, "NSPrincipalClass");
}

NSBundle* NSBundle::bundleWithPath(const NSString& path) {
    std::string p = path.string();
    // Trailing slashes go so that "/a/B/" and "/a/B" find the same bundle; a lone "/" stays. The
    // key is otherwise the text as given, so a link and its target make two bundles.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (!isDirectory(p)) return nullptr;
    std::lock_guard g(bundlesMutex());
    auto& all = bundles();
    auto it = all.find(p);
    // The bundle is constructed only after the lookup fails, and under the lock, so two threads
    // asking for one path get the same object. The map keeps the pointer it was made with.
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
        // "/a/Synth.component" gives "Synth". A dot at the very start is no extension, so ".synth"
        // stays whole.
        if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    }
    std::string p = path_ + "/Contents/Linux/" + name;
    // The plain name wins if that file exists. Otherwise ".so" is added whether or not such a file
    // is there, so the error from load() names the ".so" path.
    if (!isFile(p) && isFile(p + ".so"))
        p += ".so";
    else if (!isFile(p))
        p += ".so";
    return NSString(p);
}

bool NSBundle::load() {
    // Loading happens once; later calls return at once. A failed load leaves handle_ null, so the
    // next call tries again.
    if (handle_) return true;
    const std::string exe = executablePath().string();
    if (!isFile(exe)) {
        error_ = "no executable at " + exe;
        return false;
    }
    // dlopen runs the library's static initialisers before it returns, so the registry must know
    // the bundle beforehand. The end call comes before the result is checked, so a failed load
    // closes the bracket too.
    NSClassRegistryBeginLoading(this);
    // RTLD_NOW makes a missing symbol fail here instead of at its first call; RTLD_LOCAL keeps
    // this library's symbols from resolving those of libraries loaded later.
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

// Loads the executable if need be, then searches this bundle's classes only, so an equal name in
// another bundle is not returned.
Class NSBundle::classNamed(const NSString& name) {
    if (!load()) return nullptr;
    for (Class c : NSClassesOfBundle(this))
        if (c->name == name.string()) return c;
    return nullptr;
}

Class NSBundle::principalClass() {
    return principal_.empty() ? nullptr : classNamed(principal_);
}

NSString NSBundle::pathForResource(const NSString& name, const NSString& type) const {
    std::string file = name.string();
    // Any ".." refuses the name, even inside a word such as "a..b"; a slash is allowed and reaches
    // subfolders.
    if (file.empty() || file.find("..") != std::string::npos) return NSString();
    if (!type.string().empty()) file += "." + type.string();
    const std::string p = resourcePath().string() + "/" + file;
    return isFile(p) ? NSString(p) : NSString();
}

// ---- Interface files ----

bool NSNibParse(const std::string& text, NSNibContents* contents, std::string* error) {
    NSNibContents c{"", {0, 0}, ""};
    bool haveSize = false;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // The comment is cut before trimming, so a value can't contain '#', and a line with only a
        // comment becomes empty and is skipped.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        // Splits at the first '=', so "outlet = a=b" gives the value "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return fail("line " + std::to_string(number) + ": expected key = value");
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "class") {
            c.className = value;
        } else if (key == "outlet") {
            c.outlet = value;
        } else if (key == "size") {
            double w = 0, h = 0;
            char x = 0, rest = 0;
            // The fourth conversion catches trailing text: "400 x 320" converts three items and
            // passes, "400 x 320 px" converts four and fails. Writing !(w > 0) refuses NaN as well
            // as zero and negatives.
            if (std::sscanf(value.c_str(), "%lf %c %lf %c", &w, &x, &h, &rest) != 3 ||
                (x != 'x' && x != 'X') || !(w > 0) || !(h > 0) || w > 100000 || h > 100000)
                return fail("line " + std::to_string(number) +
                            ": size must read W x H, both positive");
            c.size = {w, h};
            haveSize = true;
        } else {
            return fail("line " + std::to_string(number) + ": unknown key " + key);
        }
    }
    if (c.className.empty()) return fail("no class");
    if (c.outlet.empty()) return fail("no outlet");
    if (!haveSize) return fail("no size");
    // Written only on success, so a failed parse leaves the caller's contents as they were.
    if (contents) *contents = c;
    return true;
}

bool NSBundle::loadNibNamed(const NSString& name, NSObject* owner, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string file = name.string();
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".nib") == 0)
        file.resize(file.size() - 4);
    const NSString path = pathForResource(file, "nib");
    if (path.string().empty())
        return fail("no interface file " + file + ".nib in " + resourcePath().string());
    NSNibContents contents;
    std::string why;
    if (!NSNibParse(readText(path.string()), &contents, &why))
        return fail(path.string() + ": " + why);
    Class cls = classNamed(contents.className);
    // The bundle's own class takes precedence; the process-wide lookup serves names it lacks, and
    // also runs when its executable won't load.
    if (!cls) cls = NSClassFromString(contents.className);
    if (!cls) return fail("no class " + contents.className);
    NSObject* object = NSCreateInstanceOfClass(cls);
    auto* view = dynamic_cast<NSView*>(object);
    if (!view) {
        NSRelease(object);
        return fail(contents.className + " is not a view");
    }
    // The frame is set before the owner sees the view, and the outlet is connected before
    // awakeFromNib, which can therefore count on both.
    view->initWithFrame(NSMakeRect(0, 0, contents.size.width, contents.size.height));
    if (!contents.outlet.empty() && (!owner || !owner->setValueForKey(view, contents.outlet))) {
        // The owner did not take the view, so the reference it was made with is given up here.
        view->release();
        return fail("the owner has no outlet " + contents.outlet);
    }
    view->awakeFromNib();
    return true;
}

// Looks in the bundle that holds the owner's class; an owner whose class has no bundle gives
// false. The reason for a failure is dropped, so call the other overload to get it.
bool NSBundle::loadNibNamed(const NSString& name, NSObject* owner) {
    NSBundle* bundle = bundleForClass(NSClassOfObject(owner));
    return bundle && bundle->loadNibNamed(name, owner, nullptr);
}
