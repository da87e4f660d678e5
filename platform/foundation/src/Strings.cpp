// Strings and data: path helpers, file reading and the atomic write.
#include <Foundation/NSData.h>
#include <Foundation/NSString.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Edits paths as plain text, reads whole files into memory and writes them either in place or
// through a temporary file renamed over the target. Only tilde expansion consults the environment
// or the user database; the other path helpers never check that a path exists. File failures come
// back as empty or partial data when reading and as false when writing.
NSString NSString::stringByExpandingTildeInPath() const {
    // Only "~" and "~/..." are expanded; "~user/x" comes back unchanged.
    if (s_.empty() || s_[0] != '~' || (s_.size() > 1 && s_[1] != '/')) return *this;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    else
        return *this;
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return NSString(home + s_.substr(1));
}

NSString NSString::stringByAppendingPathComponent(const NSString& component) const {
    // An empty receiver adds no slash, which would turn a relative component into an absolute
    // path.
    if (s_.empty()) return component;
    if (s_.back() == '/') return NSString(s_ + component.s_);
    return NSString(s_ + "/" + component.s_);
}

NSString NSString::stringByDeletingLastPathComponent() const {
    std::string p = s_;
    // Trailing slashes do not count as a component: "/a/b/" gives "/a", "/a" gives "/" and "a"
    // gives an empty string.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return NSString("");
    if (slash == 0) return NSString("/");
    return NSString(p.substr(0, slash));
}

NSString NSString::lastPathComponent() const {
    std::string p = s_;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    // The root is returned whole, since the text after its only slash would be empty.
    return NSString(slash == std::string::npos || p == "/" ? p : p.substr(slash + 1));
}

// A file that cannot be opened gives the same empty data as an empty file.
NSData NSData::dataWithContentsOfFile(const NSString& path) {
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.UTF8String(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return NSData(std::move(bytes));
}

namespace {
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // One write may take fewer bytes than asked, so the loop carries on from where it stopped.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
} // namespace

bool NSData::writeToFile(const NSString& path, bool atomically) const {
    const std::string& target = path.string();
    if (target.empty()) return false;
    // The temporary sits in the target's directory, so the rename stays on one file system and
    // readers see either the old contents or the new.
    const std::string temp = atomically ? target + ".XXXXXX" : target;
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = atomically ? ::mkstemp(name.data())
                              : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes_.data(), bytes_.size());
    if (atomically) {
        // mkstemp makes the file private to its owner, so the mode is widened. The sync precedes
        // the rename so that the target's name does not reach data not yet on disk.
        ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
        // close stands on the left so that it runs even after an earlier failure.
        ok = (::close(fd) == 0) && ok;
        ok = ok && ::rename(name.data(), target.c_str()) == 0;
        if (!ok) ::unlink(name.data());
    } else {
        ok = (::close(fd) == 0) && ok;
    }
    return ok;
}
