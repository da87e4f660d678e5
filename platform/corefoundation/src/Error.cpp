// Errors: a domain, a code and a user-info dictionary with the description.
#include "Internal.h"

const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorDescriptionKey = CFSTR("NSDescription");

// Gives back the two references taken in CFErrorCreate: the retained domain and the error's own
// user-info dictionary.
__CFError::~__CFError() {
    CFRelease(domain);
    CFRelease(userInfo);
}

// The caller owns the returned error. It is null when the domain is not a string, since
// CFErrorCreate refuses it.
CFErrorRef cf::makeError(CFErrorDomain domain, CFIndex code, const std::string& description) {
    CFStringRef text = makeString(description);
    const void* keys[] = {kCFErrorDescriptionKey};
    const void* values[] = {text};
    CFDictionaryRef info = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary has retained the text, so the local reference can go. The same holds for info
    // after CFErrorCreate has copied it.
    CFRelease(text);
    CFErrorRef err = CFErrorCreate(nullptr, domain, code, info);
    CFRelease(info);
    return err;
}

void cf::setError(CFErrorRef* out, CFErrorDomain domain, CFIndex code,
                  const std::string& description) {
    // Nothing is built when the caller did not ask for an error. The old content of *out is
    // overwritten without a release, so it must not hold an owned error.
    if (out) *out = makeError(domain, code, description);
}

CFTypeID CFErrorGetTypeID(void) {
    return cf::kErrorTypeID;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo) {
    // This check is what lets CFErrorCopyDescription dereference the domain's text without testing
    // it again.
    if (!cf::text(domain)) return nullptr;
    auto* e = new __CFError();
    e->domain = static_cast<CFStringRef>(CFRetain(domain));
    e->code = code;
    // The dictionary is copied, so later changes to a mutable one passed in do not reach the
    // error. A null argument becomes an empty dictionary.
    e->userInfo =
        userInfo ? CFDictionaryCreateCopy(nullptr, userInfo)
                 : CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
    return e;
}

// The domain is borrowed, while the Copy functions below return a reference the caller must
// release.
CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    auto* e = cf::as<__CFError>(err, cf::kErrorTypeID);
    return e ? e->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef err) {
    auto* e = cf::as<__CFError>(err, cf::kErrorTypeID);
    // Zero is also a possible code, so it does not prove that the reference was not an error.
    return e ? e->code : 0;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    auto* e = cf::as<__CFError>(err, cf::kErrorTypeID);
    return e ? static_cast<CFDictionaryRef>(CFRetain(e->userInfo)) : nullptr;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    auto* e = cf::as<__CFError>(err, cf::kErrorTypeID);
    if (!e) return nullptr;
    auto desc = static_cast<CFStringRef>(CFDictionaryGetValue(e->userInfo, kCFErrorDescriptionKey));
    // This covers both a missing description and one that is not a string. The fallback for code 5
    // in the Cocoa domain reads "The operation couldn't be completed. (NSCocoaErrorDomain error
    // 5.)".
    if (cf::text(desc)) return static_cast<CFStringRef>(CFRetain(desc));
    return cf::makeString("The operation couldn't be completed. (" + *cf::text(e->domain) +
                          " error " + std::to_string(e->code) + ".)");
}
