// File URLs, kept as a tidied absolute POSIX path.
#include "Internal.h"

#include <unistd.h>

#include <cstring>

namespace {
// Builds file URL objects and answers questions about them by string work on an absolute path,
// without checking the disk. The create functions all end in cf::makeFileURL, whose tidied path
// lets later functions split at the last slash with only the root as a special case. The
// constructor makes the escaped URL text once, while the path itself stays unescaped.
std::string tidy(std::string_view raw) {
    std::string path;
    if (raw.empty() || raw[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = cwd;
        path += '/';
    }
    path += raw;
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Runs of slashes shrink to one, but "." and ".." stay: a//b/../c/ under /home/u becomes
        // /home/u/a/b/../c.
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string escaped(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        // Unsigned, so that both table indexes stay within 0 to 15: byte 0xC3 becomes %C3 even
        // where char is signed.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("-._~/!$&'()*+,;=:@", c);
        // strchr also finds the string's terminator, so a zero byte would count as plain without
        // the second test; it becomes %00.
        if (plain && c != 0) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string lastComponent(const std::string& path) {
    if (path == "/") return "/";
    return path.substr(path.rfind('/') + 1);
}
} // namespace

__CFURL::__CFURL(std::string p, bool dir)
    : __CFRuntimeBase(cf::kURLTypeID), path(std::move(p)), isDirectory(dir) {
    std::string s = "file://" + escaped(path);
    if (isDirectory && path != "/") s += '/';
    string = cf::makeString(std::move(s));
}

__CFURL::~__CFURL() {
    CFRelease(string);
}

CFURLRef cf::makeFileURL(const std::string& path, bool isDirectory) {
    // tidy would turn an empty path into the working directory, so it is refused first.
    if (path.empty()) return nullptr;
    return new __CFURL(tidy(path), isDirectory);
}

CFTypeID CFURLGetTypeID(void) {
    return cf::kURLTypeID;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory) {
    const std::string* p = cf::text(filePath);
    if (!p || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    return cf::makeFileURL(*p, isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
    if (buffer == nullptr || bufLen <= 0) return nullptr;
    std::string p(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen));
    // A zero byte would cut the path short wherever it is later read as a C string.
    if (p.find('\0') != std::string::npos) return nullptr;
    return cf::makeFileURL(p, isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory) {
    auto* u = cf::url(url);
    const std::string* c = cf::text(pathComponent);
    if (!u || !c) return nullptr;
    return cf::makeFileURL(u->path + "/" + *c, isDirectory);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    auto* u = cf::url(url);
    if (!u) return nullptr;
    const std::size_t slash = u->path.rfind('/');
    // /a/b gives /a. For /a and for the root itself the slash is at 0 and substr would be empty,
    // so the root is named outright.
    return cf::makeFileURL(slash == 0 ? "/" : u->path.substr(0, slash), true);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
    auto* u = cf::url(url);
    if (!u || buffer == nullptr || maxBufLen <= 0) return false;
    // The terminator counts too: /tmp needs 5 bytes. A smaller buffer is left untouched.
    if (static_cast<CFIndex>(u->path.size()) + 1 > maxBufLen) return false;
    std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    auto* u = cf::url(anURL);
    if (!u || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    return cf::makeString(u->path);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    auto* u = cf::url(url);
    return u ? cf::makeString(lastComponent(u->path)) : nullptr;
}

CFStringRef CFURLCopyPathExtension(CFURLRef url) {
    auto* u = cf::url(url);
    if (!u) return nullptr;
    const std::string last = lastComponent(u->path);
    const std::size_t dot = last.rfind('.');
    // a.tar.gz gives gz; .profile and a name ending in a dot have no extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return nullptr;
    return cf::makeString(last.substr(dot + 1));
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
    auto* u = cf::url(anURL);
    return u && u->isDirectory;
}

CFStringRef CFURLGetString(CFURLRef anURL) {
    auto* u = cf::url(anURL);
    // Borrowed: the URL's destructor releases this string, so a caller who keeps it longer must
    // retain it.
    return u ? u->string : nullptr;
}
