// The editor view under the mouse: which control a point hits, the absolute mappings from a
// pointer's x to a value, and the press, drag and release handlers that write parameters
// between a begin and an end gesture. A Command-Option press in the top strip also saves a
// picture of the view on the user's desktop, or says in the log why it cannot.
#include "view/CocoaView.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSBitmapImageRep.h>

#include <Foundation/NSLog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The hit rectangle around a control's anchor, and the track that the mappings span.
constexpr double kHitLeft = 20, kHitRight = 180, kHitBelow = 10, kHitAbove = 20;
constexpr double kTrackStart = 5, kTrackLength = 155;
constexpr float kSegmentWidth = 57.5f;
constexpr double kLastSegmentFrom = 155.25;
constexpr double kDepthDeadZone = 0.02;
// The top strip where Command-Option saves the picture.
constexpr double kScreenshotStrip = 30;
constexpr const char* kScreenshotPath = "~/Desktop/Vrell.png";

bool isSelector(SInt32 id) {
    return kParameters[static_cast<UInt32>(id)].kind == ControlKind::indexed;
}

} // namespace

bool OrvaneVrell_CocoaView::isControl(SInt32 parameterID, NSPoint location) {
    if (parameterID < 0 || parameterID >= static_cast<SInt32>(kNumberOfParameters)) {
        return false;
    }
    const CGPoint anchor = uiLocation[parameterID];
    return anchor.x - kHitLeft < location.x && location.x < anchor.x + kHitRight &&
           anchor.y - kHitBelow < location.y && location.y < anchor.y + kHitAbove;
}

Float32 OrvaneVrell_CocoaView::valueForSlider(SInt32 parameterID, NSPoint location) {
    const CGPoint anchor = uiLocation[static_cast<UInt32>(parameterID) % kNumberOfParameters];
    Float32 v = static_cast<Float32>((location.x - anchor.x - kTrackStart) * (1.0 / kTrackLength));
    if (v < 0.0f) {
        v = 0.0f;
    }
    if (v > 1.0f) {
        v = 1.0f;
    }
    return v;
}

Float32 OrvaneVrell_CocoaView::valueForModulationSlider(SInt32 parameterID, NSPoint location,
                                                        Float32 base) {
    const CGPoint anchor = uiLocation[static_cast<UInt32>(parameterID) % kNumberOfParameters];
    Float32 d = static_cast<Float32>((location.x - anchor.x - kTrackStart) * (1.0 / kTrackLength) -
                                     static_cast<double>(base));
    if (d < -1.0f) {
        d = -1.0f;
    }
    if (d > 1.0f) {
        d = 1.0f;
    }
    // A small dead zone so that zero depth can be hit with a mouse.
    const double wide = d;
    if (wide > -kDepthDeadZone && wide < kDepthDeadZone) {
        return 0.0f;
    }
    return d;
}

SInt32 OrvaneVrell_CocoaView::getPositionForSelector(SInt32 parameterID, NSPoint location) {
    const UInt32 id = static_cast<UInt32>(parameterID) % kNumberOfParameters;
    const double x0 = uiLocation[id].x;
    const auto choices = static_cast<SInt32>(choiceCount(kParameters[id]));
    SInt32 position = 0;
    bool found = false;
    for (SInt32 k = 0; k < choices && !found; ++k) {
        const double from = x0 + static_cast<double>(kSegmentWidth * static_cast<float>(k));
        const double to = x0 + static_cast<double>(kSegmentWidth * static_cast<float>(k + 1));
        if (from < location.x && location.x < to) {
            position = k;
            found = true;
        }
    }
    // A point exactly on an inner boundary belongs to the segment on its right, so that every
    // point of the track picks its nearest drawn segment rather than falling back to the first.
    for (SInt32 k = 1; k < choices && !found; ++k) {
        if (location.x == x0 + static_cast<double>(kSegmentWidth * static_cast<float>(k))) {
            position = k;
            found = true;
        }
    }
    if (location.x > x0 + kLastSegmentFrom) {
        position = choices - 1;
    }
    return position;
}

Float32 OrvaneVrell_CocoaView::valueForControl(SInt32 parameterID, NSPoint location) {
    const ParameterDescriptor& p =
        kParameters[static_cast<UInt32>(parameterID) % kNumberOfParameters];
    switch (p.kind) {
    case ControlKind::indexed:
        return valueOfChoice(p, static_cast<UInt32>(getPositionForSelector(parameterID, location)));
    case ControlKind::modulation:
        return valueForModulationSlider(parameterID, location, uiParameter[p.modulates]);
    case ControlKind::unipolar:
    case ControlKind::bipolar:
        break;
    }
    return valueAtPosition(p, valueForSlider(parameterID, location));
}

namespace {

// Saves the whole view as PNG. A failure (no desktop folder, no permission, full disk) leaves
// no file behind and says in the log where and why; the press carries on.
void saveScreenshot(NSView* view) {
    const NSRect bounds = view->bounds();
    const NSString path = NSString(kScreenshotPath).stringByExpandingTildeInPath();
    NSBitmapImageRep* bitmap = view->bitmapImageRepForCachingDisplayInRect(bounds);
    if (bitmap == nullptr) {
        NSLog("Cannot save the screenshot %s: the view has no size to draw.",
              path.string().c_str());
        return;
    }
    view->cacheDisplayInRect(bounds, bitmap);
    const NSData png = bitmap->representationUsingType(NSBitmapImageFileTypePNG, {});
    if (png.length() == 0) {
        NSLog("Cannot save the screenshot %s: the picture could not be encoded.",
              path.string().c_str());
        return;
    }
    errno = 0;
    if (!png.writeToFile(path, true)) {
        // The file calls leave the reason of the one that failed.
        const int reason = errno;
        NSLog("Cannot save the screenshot %s: %s.", path.string().c_str(),
              reason != 0 ? std::strerror(reason) : "the file could not be written");
    }
}

} // namespace

void OrvaneVrell_CocoaView::mouseDown(NSEvent* event) {
    currentParameterAdjusted = -1;
    currentParameterSendsAutomation = false;

    const NSEvent* current = NSApp->currentEvent();
    const NSEventModifierFlags flags = current != nullptr ? current->modifierFlags() : 0;
    const NSPoint p = convertPoint(event->locationInWindow(), nullptr);

    const NSEventModifierFlags both = NSEventModifierFlagCommand | NSEventModifierFlagOption;
    const double height = bounds().size.height;
    if ((flags & both) == both && height - kScreenshotStrip <= p.y && p.y <= height) {
        saveScreenshot(this);
    }

    // Where the two columns' rectangles overlap, the press operates one control only, split
    // at the middle of the overlap, so that every gesture begun is also ended.
    SInt32 hit = -1;
    for (SInt32 id = 0; id < static_cast<SInt32>(kNumberOfParameters); ++id) {
        if (!isControl(id, p)) {
            continue;
        }
        if (hit < 0) {
            hit = id;
            continue;
        }
        const double left = std::min(uiLocation[hit].x, uiLocation[id].x);
        const double right = std::max(uiLocation[hit].x, uiLocation[id].x);
        const double middle = ((right - kHitLeft) + (left + kHitRight)) / 2;
        const bool takeRight = p.x >= middle;
        const bool idIsRight = uiLocation[id].x > uiLocation[hit].x;
        if (takeRight == idIsRight && uiLocation[id].x != uiLocation[hit].x) {
            hit = id;
        }
    }
    if (hit < 0) {
        return;
    }

    currentParameterAdjusted = hit;
    currentParameterSendsAutomation = true;
    beginParameterGesture(hit);
    setParameter(static_cast<UInt32>(hit), valueForControl(hit, p));
    updateControl(hit, true);
}

void OrvaneVrell_CocoaView::mouseDragged(NSEvent* event) {
    const SInt32 id = currentParameterAdjusted;
    // The selector reacts to the press alone; a press on nothing leaves nothing to drag.
    if (id < 0 || id >= static_cast<SInt32>(kNumberOfParameters) || isSelector(id)) {
        return;
    }
    // No hit test: the pressed control follows the pointer anywhere, clamped at its ends.
    const NSPoint p = convertPoint(event->locationInWindow(), nullptr);
    const Float32 value = valueForControl(id, p);
    beginParameterGesture(id);
    setParameter(static_cast<UInt32>(id), value);
    updateControl(id, false);
}

void OrvaneVrell_CocoaView::mouseUp(NSEvent*) {
    if (currentParameterSendsAutomation) {
        endParameterGesture(currentParameterAdjusted);
    }
}

bool OrvaneVrell_CocoaView::acceptsFirstMouse(NSEvent*) {
    return true;
}

bool OrvaneVrell_CocoaView::acceptsFirstResponder() {
    return true;
}

bool OrvaneVrell_CocoaView::becomeFirstResponder() {
    return true;
}
