// Bundles: a directory with Contents/Info.plist, Contents/Resources and the executable in
// Contents/Linux. Every bundle created is entered in one process-wide registry, by location
// and by identifier, until its last reference goes; creating a bundle for a location already
// registered hands out the same object again.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFError.h"
#include "CoreFoundation/CFURL.h"

extern "C" {
extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
extern const CFStringRef kCFBundleExecutableKey;
extern const CFStringRef kCFBundleIdentifierKey;
extern const CFStringRef kCFBundleVersionKey;
extern const CFStringRef kCFBundleNameKey;

CFTypeID CFBundleGetTypeID(void);
// Null when the URL is not an existing directory. A missing or malformed Info.plist gives a
// bundle with an empty info dictionary (and no identifier).
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// The most recently created live bundle with this identifier, or null; not retained.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// Contents/Resources[/subDirName]/resourceName[.resourceType] if it exists, else null.
// resourceType may be null or given with or without its dot; names with ".." or a "/" that
// would leave the resources directory are refused.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName);
// Contents/Linux/<CFBundleExecutable>, or that name with ".so" added, whichever exists; null
// when neither does or the name is not a plain file name.
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);

// dlopen of the executable (once; later calls succeed at once).
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef* error);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
// dlsym in the loaded executable; null when not loaded or not found.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
}
