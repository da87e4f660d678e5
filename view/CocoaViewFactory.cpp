// The factory: loads the interface file with itself as owner, binds the new view to the
// instance and hands it to the host.
#include "view/CocoaViewFactory.h"

#include "view/CocoaView.h"

bool OrvaneVrell_CocoaViewFactory::setValueForKey(NSObject* value, const std::string& key) {
    if (key == "uiFreshlyLoadedView") {
        uiFreshlyLoadedView = dynamic_cast<OrvaneVrell_CocoaView*>(value);
        return uiFreshlyLoadedView != nullptr || value == nullptr;
    }
    return NSObject::setValueForKey(value, key);
}

NSView* OrvaneVrell_CocoaViewFactory::uiViewForAudioUnit(AudioUnit inAudioUnit, NSSize) {
    NSBundle* bundle = NSBundle::bundleForClass(NSClassOfObject(this));
    if (bundle == nullptr || !bundle->loadNibNamed(NSString("CocoaView"), this, nullptr) ||
        uiFreshlyLoadedView == nullptr) {
        NSLog("Unable to load nib for view.");
        return nullptr;
    }
    OrvaneVrell_CocoaView* view = uiFreshlyLoadedView;
    view->setAU(inAudioUnit);
    uiFreshlyLoadedView = nullptr;
    view->autorelease();
    return view;
}
