// Core Foundation ownership for the tests (vrell's own holder) and short string helpers.
#pragma once

#include "host/client/CFOwned.h"

#include <CoreFoundation/CoreFoundation.h>

#include <string>

using vrell::CFOwned;

inline CFStringRef str(const char* s) {
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

inline std::string utf8(CFStringRef s) {
    const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? p : "<null>";
}
