// Bundles: a directory with Contents/Info.plist, Contents/Linux/<executable>.so and
// Contents/Resources/. Loading dlopens the executable; the classes its static registrars
// register (NS_REGISTER_CLASS) belong to the bundle.
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSString.h>

#include <string>

class NSBundle : public NSObject {
  public:
    // The bundle at a directory, or null when it is not a directory. One object per path,
    // kept for the life of the process (as the platform's); not to be released.
    static NSBundle* bundleWithPath(const NSString& path);
    // The bundle whose executable registered `cls`, or null.
    static NSBundle* bundleForClass(Class cls);

    NSString bundlePath() const { return path_; }
    NSString resourcePath() const;
    // Contents/Linux/<CFBundleExecutable of Info.plist>; without a readable key, the bundle's
    // name without its extension, with ".so".
    NSString executablePath() const;
    NSString bundleIdentifier() const { return identifier_; }

    // dlopens the executable (once). False, with the reason in loadError(), on failure.
    bool load();
    bool isLoaded() const { return handle_ != nullptr; }
    const std::string& loadError() const { return error_; }
    // A class registered by this bundle's executable, loading it first; null when none.
    Class classNamed(const NSString& name);
    Class principalClass();

    // A file in Resources: <name>.<type> (type may be empty), or empty when absent.
    NSString pathForResource(const NSString& name, const NSString& type) const;

    // Interface files (AppKit/NSNib.h): defined by AppKit, which a caller links.
    // From this bundle; `error` (may be null) receives the reason of a failure.
    bool loadNibNamed(const NSString& name, NSObject* owner, std::string* error);
    // From the bundle whose executable registered the owner's class.
    static bool loadNibNamed(const NSString& name, NSObject* owner);

  private:
    explicit NSBundle(std::string path);
    std::string path_;
    std::string identifier_;
    std::string executable_;
    std::string principal_;
    void* handle_ = nullptr;
    std::string error_;
};
