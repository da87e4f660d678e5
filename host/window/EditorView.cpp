// Loading the editor's view bundle and asking its factory for a view, as a host does: the one
// way every vrell front end (the headless editor, the window, live) gets the view.
#include "host/window/EditorView.h"

#include "host/Errors.h"
#include "host/client/CFSupport.h"

#include <AudioUnit/AUCocoaUIView.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <string>
#include <vector>

namespace vrell {
namespace {

struct EditorLocation {
    std::string path;      // the view bundle
    std::string className; // its factory
};

// Where the effect keeps its editor (property 31). A property that names no usable bundle
// or class is the effect's fault, not the user's.
EditorLocation editorLocation(AudioUnit unit) {
    UInt32 size = 0;
    Boolean writable = false;
    check(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0,
                                   &size, &writable),
          "reading the size of the Cocoa view property (31)");
    if (size < sizeof(AudioUnitCocoaViewInfo)) {
        throw ComponentError("the Cocoa view property (31) names no view class", kAudio_ParamError);
    }
    std::vector<unsigned char> storage(size);
    check(AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0,
                               storage.data(), &size),
          "reading the Cocoa view property (31)");
    AudioUnitCocoaViewInfo info{};
    std::memcpy(&info, storage.data(), sizeof info);
    // The property hands over one reference to each.
    const CFOwned<CFURLRef> location(info.mCocoaAUViewBundleLocation);
    const CFOwned<CFStringRef> className(info.mCocoaAUViewClass[0]);
    char path[4096] = {};
    if (!location || !CFURLGetFileSystemRepresentation(
                         location.get(), true, reinterpret_cast<UInt8*>(path), sizeof path)) {
        throw ComponentError("the Cocoa view property (31) gives no usable bundle location",
                             kAudio_ParamError);
    }
    return {path, toStdString(className.get())};
}

} // namespace

NSView* makeEditorView(AudioUnit unit) {
    const EditorLocation where = editorLocation(unit);
    NSBundle* bundle = NSBundle::bundleWithPath(NSString(where.path));
    if (bundle == nullptr) {
        throw ComponentError("the view bundle " + where.path + " is not a directory", fnfErr);
    }
    Class cls = bundle->classNamed(NSString(where.className));
    if (cls == nullptr) {
        throw ComponentError("the view bundle " + where.path + " has no class " + where.className +
                                 (bundle->loadError().empty() ? "" : ": " + bundle->loadError()),
                             kAudio_ParamError);
    }
    NSObject* object = NSCreateInstanceOfClass(cls);
    auto* factory = dynamic_cast<AUCocoaUIBase*>(object);
    if (factory == nullptr) {
        NSRelease(object);
        throw ComponentError("the class " + where.className + " is no Cocoa view factory",
                             kAudio_ParamError);
    }
    NSView* view = factory->uiViewForAudioUnit(unit, NSSize{400, 320});
    if (view != nullptr) {
        view->retain(); // the host's reference
    }
    NSRelease(object);
    if (view == nullptr) {
        throw ComponentError("the view factory " + where.className + " gave no view",
                             kAudio_ParamError);
    }
    return view;
}

} // namespace vrell
