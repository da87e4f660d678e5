// OrvaneVrell_CocoaView: the editor view. It binds to one effect instance through the host's
// Audio Unit services only, keeps the last value of each parameter in uiParameter, and draws
// everything with layers built once in awakeFromNib: labels, sliders, the mode selector and
// the waveform picture that a 25 Hz timer rebuilds from the effect's monitor value.
#pragma once

#include <AppKit/AppKit.h>
#include <AudioToolbox/AudioUnitUtilities.h>
#include <AudioUnit/AudioUnit.h>
#include <OrvaneVrell/ViewState.h>

#include "engine/Parameters.h"

class OrvaneVrell_CocoaView : public NSControl, public OrvaneVrellViewState {
  public:
    OrvaneVrell_CocoaView() = default;

    // Binding and teardown.
    void setAU(AudioUnit inAU);
    void removeFromSuperview() override;

    // Parameter writes and gestures (the pointer handlers call these).
    void setParameter(UInt32 parameterID, Float32 value);
    void beginParameterGesture(SInt32 parameterID);
    void endParameterGesture(SInt32 parameterID);

    // Construction and display.
    void awakeFromNib() override;
    void viewDidChangeBackingProperties() override;
    CGColorRef addTransparencyToColor(CGColorRef color);
    void createProductTitleLabel(const char* text);
    CATextLayer* createGroupNameLabel(const char* text, SInt32 topParameter, CGColorRef color);
    CATextLayer* createParamNameLabel(const char* text, SInt32 parameterID, CGColorRef color);
    void updateControl(SInt32 parameterID, bool animated);

    // Sliders.
    void createBackgroundForSlider(SInt32 parameterID, CGColorRef color);
    CALayer* createGrooveForSlider(SInt32 parameterID, CGColorRef color);
    CAShapeLayer* createGrooveForBipolarSlider(SInt32 parameterID, CGColorRef color);
    CAShapeLayer* createGrooveForModulationSlider(SInt32 parameterID, CGColorRef color);
    void updateGrooveForSlider(SInt32 parameterID, bool animated);
    void updateGrooveForBipolarSlider(SInt32 parameterID, bool animated);
    void updateGrooveForModulationSlider(SInt32 parameterID, Float32 base, bool animated);

    // Selector.
    void createBackgroundForSelector(SInt32 parameterID, CGColorRef color);
    CALayer* createHighlightForSelector(SInt32 parameterID, CGColorRef color);
    void createLabelsForSelector(SInt32 parameterID, CGColorRef color);
    void updateHighlightForSelector(SInt32 parameterID, bool animated);

    // Waveform.
    void updateWaveformGraphic();

    // Pointer (CocoaViewPointer.cpp).
    bool isControl(SInt32 parameterID, NSPoint location);
    Float32 valueForSlider(SInt32 parameterID, NSPoint location);
    Float32 valueForModulationSlider(SInt32 parameterID, NSPoint location, Float32 base);
    SInt32 getPositionForSelector(SInt32 parameterID, NSPoint location);
    // The value a point gives the control, by the parameter's kind.
    Float32 valueForControl(SInt32 parameterID, NSPoint location);
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    bool acceptsFirstMouse(NSEvent* event) override;
    bool acceptsFirstResponder() override;
    bool becomeFirstResponder() override;

    // Read access for the host tool's dump and for tests; the view stays the only writer.
    AudioUnit boundUnit() const { return mAU; }
    Float32 cachedParameterValue(UInt32 parameterID) const override {
        return parameterID < kNumberOfParameters ? uiParameter[parameterID] : 0.0f;
    }
    CGPoint location(UInt32 parameterID) const {
        return uiLocation[parameterID % kNumberOfParameters];
    }
    CALayer* groove(UInt32 parameterID) const {
        return sliderGroove[parameterID % kNumberOfParameters];
    }
    CALayer* highlight(UInt32 parameterID) const {
        return selectorHighlight[parameterID % kNumberOfParameters];
    }
    CAShapeLayer* waveformLayer() const { return waveform; }
    NSTimer* waveformRefreshTimer() const { return waveformTimer; }
    AUParameterListenerRef parameterListener() const { return mParameterListener; }
    // Deliveries that reached _parameterListener so far (tests count echoes with it).
    UInt64 listenerDeliveryCount() const { return uiListenerDeliveries; }

    SInt32 adjustedParameter() const { return currentParameterAdjusted; }
    bool adjustedParameterSendsAutomation() const { return currentParameterSendsAutomation; }

    // Entry point the listener service calls; forwards to the view in inUserData.
    static void ParameterListenerDispatcher(void* inUserData, void* inObject,
                                            const AudioUnitParameter* inParameter,
                                            AudioUnitParameterValue inValue);

  protected:
    void dealloc() override;

  private:
    void _addListeners();
    void _removeListeners();
    void _synchronizeUIWithParameterValues();
    void _parameterListener(void* inObject, const AudioUnitParameter* inParameter,
                            AudioUnitParameterValue inValue);
    void failure(const char* method, NSInteger line, const char* description);
    CATextLayer* addLabel(const char* text, CGRect frame, CGFloat fontSize, CGColorRef color);
    CALayer* addPlainLayer(CALayer* layer, CGRect frame, CGColorRef color);
    // The palette's colour for an editor colour of the parameter table.
    CGColorRef colour(EditorColour c) const;
    CAShapeLayer* createCentredGroove(SInt32 parameterID, CGColorRef color);

    AudioUnit mAU = nullptr;
    AudioUnitParameter mParameter[kNumberOfParameters]{};
    AUParameterListenerRef mParameterListener = nullptr;
    Float32 uiParameter[kNumberOfParameters]{};
    SInt32 currentParameterAdjusted = 0;
    bool currentParameterSendsAutomation = false;
    CGPoint uiLocation[kNumberOfParameters]{};
    CGColorRef white = nullptr, dark = nullptr, darker = nullptr, red = nullptr, orange = nullptr,
               yellow = nullptr, green = nullptr, blue = nullptr, violet = nullptr,
               magenta = nullptr;
    CALayer* sliderGroove[kNumberOfParameters]{};
    CALayer* selectorHighlight[kNumberOfParameters]{};
    NSTimer* waveformTimer = nullptr;
    CAShapeLayer* waveform = nullptr;
    UInt64 uiListenerDeliveries = 0;
};
