// Feeds arbitrary bytes to the property-list reader. Anything it accepts must write out and
// read back equal; nothing may crash, leak or trip a sanitizer.
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFDataRef bytes = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    for (CFOptionFlags options :
         {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
        CFErrorRef error = nullptr;
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, bytes, options, nullptr, &error);
        if (!plist) {
            if (!error) std::abort(); // a refusal always says why
            CFRelease(error);
            continue;
        }
        if (error) std::abort();
        CFDataRef written =
            CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        if (!written) std::abort();
        CFPropertyListRef back =
            CFPropertyListCreateWithData(nullptr, written, options, nullptr, nullptr);
        if (!back || !CFEqual(back, plist)) {
            std::fwrite(CFDataGetBytePtr(written), 1, static_cast<size_t>(CFDataGetLength(written)),
                        stderr);
            std::abort();
        }
        CFRelease(back);
        CFRelease(written);
        CFRelease(plist);
    }
    CFRelease(bytes);
    return 0;
}
