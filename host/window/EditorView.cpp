// Loading the editor's view bundle and asking its factory for a view, as a host does.
#include "EditorView.h"

#include "CFSupport.h"
#include "Errors.h"

#include <AudioUnit/AUCocoaUIView.h>
#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <utility>

namespace vrell {
namespace {

// Where the effect keeps its editor: the view bundle's path and the factory's class name.
std::pair<std::string, std::string> editorLocation(AudioUnit unit) {
    AudioUnitCocoaViewInfo info{};
    UInt32 size = sizeof info;
    check(AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info,
                               &size),
          "reading the editor's location (property 31)");
    // The property hands over one reference to each.
    const CFOwned<CFURLRef> location(info.mCocoaAUViewBundleLocation);
    const CFOwned<CFStringRef> factoryClass(info.mCocoaAUViewClass[0]);
    const std::string path = urlPath(location.get());
    const std::string className = toStdString(factoryClass.get());
    if (path.empty() || className.empty()) {
        throw ComponentError("the effect names no editor view bundle", kAudio_ParamError);
    }
    return {path, className};
}

} // namespace

NSView* makeEditorView(AudioUnit unit) {
    const auto [path, className] = editorLocation(unit);
    NSBundle* bundle = NSBundle::bundleWithPath(path);
    if (bundle == nullptr || !bundle->load()) {
        throw UserError("cannot load the editor's view bundle " + path);
    }
    Class cls = bundle->classNamed(className);
    if (cls == nullptr) {
        throw UserError("the view bundle " + path + " has no class " + className);
    }
    NSObject* object = NSCreateInstanceOfClass(cls);
    auto* factory = dynamic_cast<AUCocoaUIBase*>(object);
    if (factory == nullptr) {
        NSRelease(object);
        throw UserError(className + " in " + path + " is not a view factory");
    }
    NSView* view = factory->uiViewForAudioUnit(unit, NSSize{400, 320});
    if (view != nullptr) {
        view->retain();
    }
    NSRelease(object);
    if (view == nullptr) {
        throw UserError("the editor's view factory made no view");
    }
    return view;
}

} // namespace vrell
