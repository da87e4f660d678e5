// The slider and selector controls: their layers, made once, and the frame updates that show a
// parameter's value. Each update changes one frame; the layer system animates it.
#include "view/CocoaView.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr CGFloat kCornerRadius = 2.5;
constexpr NSTimeInterval kLongTransition = 0.4;
constexpr NSTimeInterval kShortTransition = 0.05;

NSTimeInterval transition(bool animated) {
    return animated ? kLongTransition : kShortTransition;
}

// One frame change inside its own transaction, so that its duration is the control's.
void setFrameAnimated(CALayer* layer, CGRect frame, bool animated) {
    CATransaction::begin();
    CATransaction::setAnimationDuration(transition(animated));
    layer->setFrame(frame);
    CATransaction::commit();
}
} // namespace

void OrvaneVrell_CocoaView::createBackgroundForSlider(SInt32 parameterID, CGColorRef color) {
    const CGPoint a = uiLocation[parameterID];
    CGColorRef track = addTransparencyToColor(color);
    addPlainLayer(CALayer::layer(), CGRectMake(a.x, a.y, 160, 5), track)
        ->setCornerRadius(kCornerRadius);
    CGColorRelease(track);
}

CALayer* OrvaneVrell_CocoaView::createGrooveForSlider(SInt32 parameterID, CGColorRef color) {
    const CGPoint a = uiLocation[parameterID];
    CALayer* groove = addPlainLayer(CALayer::layer(), CGRectMake(a.x, a.y, 5, 5), color);
    groove->setCornerRadius(kCornerRadius);
    return groove;
}

// Both signed sliders start as the 5-point square at the track's centre; only their updates
// differ.
CAShapeLayer* OrvaneVrell_CocoaView::createCentredGroove(SInt32 parameterID, CGColorRef color) {
    const CGPoint a = uiLocation[parameterID];
    CAShapeLayer* groove = CAShapeLayer::layer();
    addPlainLayer(groove, CGRectMake(a.x + 77.5, a.y, 5, 5), color);
    groove->setCornerRadius(kCornerRadius);
    return groove;
}

CAShapeLayer* OrvaneVrell_CocoaView::createGrooveForBipolarSlider(SInt32 parameterID,
                                                                  CGColorRef color) {
    return createCentredGroove(parameterID, color);
}

CAShapeLayer* OrvaneVrell_CocoaView::createGrooveForModulationSlider(SInt32 parameterID,
                                                                     CGColorRef color) {
    return createCentredGroove(parameterID, color);
}

void OrvaneVrell_CocoaView::updateGrooveForSlider(SInt32 parameterID, bool animated) {
    const CGPoint a = uiLocation[parameterID];
    const Float32 v = std::max(0.0f, uiParameter[parameterID]);
    const Float32 w = v > 1.0f ? 160.0f : 155.0f * v + 5.0f;
    setFrameAnimated(sliderGroove[parameterID], CGRectMake(a.x, a.y, w, 5), animated);
}

void OrvaneVrell_CocoaView::updateGrooveForBipolarSlider(SInt32 parameterID, bool animated) {
    const CGPoint a = uiLocation[parameterID];
    const double v = uiParameter[parameterID];
    // A negative value gives a negative width reaching left from the centre square's right
    // edge; the layer normalises it, so a change of sign animates continuously.
    const CGRect frame = v < 0 ? CGRectMake(a.x + 82.5, a.y, 77.5 * v - 5, 5)
                               : CGRectMake(a.x + 77.5, a.y, 77.5 * v + 5, 5);
    setFrameAnimated(sliderGroove[parameterID], frame, animated);
}

void OrvaneVrell_CocoaView::updateGrooveForModulationSlider(SInt32 parameterID, Float32 base,
                                                            bool animated) {
    const CGPoint a = uiLocation[parameterID];
    const Float32 d = uiParameter[parameterID];
    const Float32 p = base;
    Float32 e = std::min(d + p, 1.0f);
    e = std::max(e, 0.0f);
    const double x0 = a.x + static_cast<double>(155.0f * p);
    const double span = 155.0 * static_cast<double>(e - p);
    const CGRect frame =
        d >= 0 ? CGRectMake(x0, a.y, span + 5, 5) : CGRectMake(x0 + 5, a.y, span - 5, 5);
    setFrameAnimated(sliderGroove[parameterID], frame, animated);
}

void OrvaneVrell_CocoaView::createBackgroundForSelector(SInt32 parameterID, CGColorRef color) {
    const CGPoint a = uiLocation[parameterID];
    CGColorRef segment = addTransparencyToColor(color);
    const UInt32 choices = choiceCount(kParameters[static_cast<UInt32>(parameterID)]);
    for (UInt32 k = 0; k < choices; ++k) {
        addPlainLayer(
            CALayer::layer(),
            CGRectMake(a.x + static_cast<double>(57.5f * static_cast<float>(k)), a.y, 45, 18),
            segment)
            ->setCornerRadius(kCornerRadius);
    }
    CGColorRelease(segment);
}

CALayer* OrvaneVrell_CocoaView::createHighlightForSelector(SInt32 parameterID, CGColorRef color) {
    const CGPoint a = uiLocation[parameterID];
    CALayer* highlight = addPlainLayer(CALayer::layer(), CGRectMake(a.x, a.y, 45, 18), color);
    highlight->setCornerRadius(kCornerRadius);
    return highlight;
}

void OrvaneVrell_CocoaView::createLabelsForSelector(SInt32 parameterID, CGColorRef color) {
    const CGPoint a = uiLocation[parameterID];
    const ParameterDescriptor& p = kParameters[static_cast<UInt32>(parameterID)];
    for (UInt32 k = 0; k < choiceCount(p); ++k) {
        addLabel(choiceLabel(p, k),
                 CGRectMake(a.x + static_cast<double>(57.5f * static_cast<float>(k)), a.y, 45, 17),
                 13, color);
    }
}

void OrvaneVrell_CocoaView::updateHighlightForSelector(SInt32 parameterID, bool animated) {
    // No transaction of its own: the duration applies to the run-loop pass's implicit one.
    CATransaction::setAnimationDuration(transition(animated));
    const CGPoint a = uiLocation[parameterID];
    // Truncation toward zero (1.7 shows "ring"), done in floating point so that a wild value
    // cannot overflow an integer conversion.
    const Float32 n = std::trunc(uiParameter[parameterID]);
    selectorHighlight[parameterID]->setFrame(
        CGRectMake(a.x + static_cast<double>(57.5f * n), a.y, 45, 18));
}
