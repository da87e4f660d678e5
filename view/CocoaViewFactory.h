// OrvaneVrell_CocoaViewFactory: the view bundle's entry object. The host makes it by name and
// asks it for one editor view per effect instance.
#pragma once

#include <AppKit/AppKit.h>
#include <AudioUnit/AUCocoaUIView.h>

#include <string>

class OrvaneVrell_CocoaView;

class OrvaneVrell_CocoaViewFactory : public NSObject, public AUCocoaUIBase {
  public:
    UInt32 interfaceVersion() override { return 0; }
    std::string description() const override { return " Cocoa View"; }
    NSView* uiViewForAudioUnit(AudioUnit inAudioUnit, NSSize inPreferredSize) override;

    // The interface file's outlet.
    bool setValueForKey(NSObject* value, const std::string& key) override;

  private:
    OrvaneVrell_CocoaView* uiFreshlyLoadedView = nullptr;
};
