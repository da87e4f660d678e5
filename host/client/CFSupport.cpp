// Core Foundation conversions.
#include "host/client/CFSupport.h"

#include <vector>

namespace vrell {

// Tries the string's own storage first and copies only if that gives nothing. A conversion that
// fails ends in "", so callers can't tell it from an empty string.
std::string toStdString(CFStringRef s) {
    if (!s) return "";
    if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) return p;
    // The maximum size leaves out the terminating null, hence the extra byte.
    CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size));
    if (!CFStringGetCString(s, buffer.data(), size, kCFStringEncodingUTF8)) return "";
    return buffer.data();
}

CFOwned<CFStringRef> makeCFString(const std::string& s) {
    return CFOwned<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8));
}

std::string urlPath(CFURLRef url) {
    if (!url) return "";
    UInt8 buffer[4096];
    // The true argument resolves a relative URL against its base. A path too long for the buffer
    // gives "".
    if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) return "";
    return reinterpret_cast<const char*>(buffer);
}

std::string errorText(CFErrorRef error) {
    if (!error) return "unknown error";
    CFOwned<CFStringRef> text(CFErrorCopyDescription(error));
    return toStdString(text.get());
}

} // namespace vrell
