// Interface files: parsing the text format of AppKit/NSNib.h and NSBundle's loading of them,
// which makes the view, connects the owner's outlet and wakes the view.
#include <AppKit/NSNib.h>
#include <Foundation/NSBundle.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Also strips the carriage return that getline leaves on lines ending in CR LF.
std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

} // namespace

// Reads line by line and stops at the first error, naming the line by its number in the file,
// since blank and comment lines count too. Keys may come in any order, and a repeated key replaces
// the earlier value. The three required keys are checked only after the last line.
bool NSNibParse(const std::string& text, NSNibContents* contents, std::string* error) {
    NSNibContents c{"", {0, 0}, ""};
    bool haveSize = false;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        // The caller may pass null when it needs only the result.
        if (error) *error = why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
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
            // %c after a space skips blanks, so "400x320" and "400 x 320" both give 400, 'x' and
            // 320. The upper limit also refuses infinity.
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
    if (contents) *contents = c;
    return true;
}

// Each step returns false with its reason. Up to the creation of the object there is nothing to
// undo; after it, each failure must release the object, and on success that reference passes to
// the owner.
bool NSBundle::loadNibNamed(const NSString& name, NSObject* owner, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // "Main.nib" and "Main" both become "Main", because pathForResource adds the extension itself.
    // The name ".nib" alone is left as it is.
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
    if (!cls) cls = NSClassFromString(contents.className);
    if (!cls) return fail("no class " + contents.className);
    NSObject* object = NSCreateInstanceOfClass(cls);
    // The class comes from text in a file, so its type is known only at run time; the cast gives
    // null for an object that is not an NSView.
    auto* view = dynamic_cast<NSView*>(object);
    if (!view) {
        NSRelease(object);
        return fail(contents.className + " is not a view");
    }
    view->initWithFrame(NSMakeRect(0, 0, contents.size.width, contents.size.height));
    if (!contents.outlet.empty() && (!owner || !owner->setValueForKey(view, contents.outlet))) {
        view->release();
        return fail("the owner has no outlet " + contents.outlet);
    }
    view->awakeFromNib();
    return true;
}

bool NSBundle::loadNibNamed(const NSString& name, NSObject* owner) {
    NSBundle* bundle = bundleForClass(NSClassOfObject(owner));
    // A null bundle ends the test before the call through it.
    return bundle && bundle->loadNibNamed(name, owner, nullptr);
}
