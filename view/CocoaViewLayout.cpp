// The editor's fixed layout: the palette, the labels, the layer tree built once when the
// interface file is loaded, the backing scale, and the dispatch of a control update.
#include "view/CocoaView.h"

#include "engine/Product.h"

#include <cctype>
#include <string>

namespace {
constexpr const char* kFontName = "GillSans-Light";

// A control's anchor, the bottom-left corner of its track (or of the selector's first segment),
// from its place: the groups are columns 190 points apart, their rows 32 points apart.
CGPoint anchorOf(const EditorPlace& place) {
    return {30.0 + 190.0 * place.group, 151.0 - 32.0 * place.row};
}

// The product's name in lower case and its version, "orvane vrell 1.0.0".
std::string titleText() {
    std::string title = product::kName;
    for (char& c : title)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return title + " " + product::kVersionString;
}
} // namespace

CGColorRef OrvaneVrell_CocoaView::addTransparencyToColor(CGColorRef color) {
    const CGFloat* c = CGColorGetComponents(color);
    return CGColorCreateGenericRGB(c[0], c[1], c[2], 0.2);
}

CATextLayer* OrvaneVrell_CocoaView::addLabel(const char* text, CGRect frame, CGFloat fontSize,
                                             CGColorRef color) {
    CATextLayer* label = CATextLayer::layer();
    layer()->addSublayer(label);
    label->setFrame(frame);
    label->setString(text);
    label->setAlignmentMode(kCAAlignmentCenter);
    label->setFont(kFontName);
    label->setForegroundColor(color);
    label->setFontSize(fontSize);
    return label;
}

CALayer* OrvaneVrell_CocoaView::addPlainLayer(CALayer* sublayer, CGRect frame, CGColorRef color) {
    layer()->addSublayer(sublayer);
    sublayer->setFrame(frame);
    sublayer->setBackgroundColor(color);
    return sublayer;
}

void OrvaneVrell_CocoaView::createProductTitleLabel(const char* text) {
    CGColorRef grey = CGColorCreateGenericRGB(0.26, 0.26, 0.26, 1);
    addLabel(text, CGRectMake(0, 15, bounds().size.width, 25), 18, grey);
    CGColorRelease(grey);
}

CATextLayer* OrvaneVrell_CocoaView::createGroupNameLabel(const char* text, SInt32 topParameter,
                                                         CGColorRef color) {
    const CGPoint a = uiLocation[topParameter];
    return addLabel(text, CGRectMake(a.x, a.y + 32, 160, 25), 18, color);
}

CATextLayer* OrvaneVrell_CocoaView::createParamNameLabel(const char* text, SInt32 parameterID,
                                                         CGColorRef color) {
    const CGPoint a = uiLocation[parameterID];
    return addLabel(text, CGRectMake(a.x, a.y + 6, 160, 17), 13, color);
}

void OrvaneVrell_CocoaView::awakeFromNib() {
    const CGFloat W = bounds().size.width;
    const CGFloat H = bounds().size.height;

    setWantsLayer(true);
    CGColorRef background = CGColorCreateGenericRGB(0.11, 0.11, 0.11, 1);
    layer()->setBackgroundColor(background);
    CGColorRelease(background);

    CGColorRef panelColor = CGColorCreateGenericRGB(0.13, 0.13, 0.13, 1);
    addPlainLayer(CALayer::layer(), CGRectMake(0, 0, W, H - 100), panelColor);
    CGColorRelease(panelColor);

    white = CGColorCreateGenericRGB(0.9, 0.9, 0.9, 1);
    dark = CGColorCreateGenericRGB(0.11, 0.11, 0.11, 1);
    darker = CGColorCreateGenericRGB(0.05, 0.05, 0.05, 1);
    red = CGColorCreateGenericRGB(0.871, 0.247, 0.275, 1);
    orange = CGColorCreateGenericRGB(0.855, 0.439, 0.278, 1);
    yellow = CGColorCreateGenericRGB(0.88435, 0.95105, 0.3335, 1);
    green = CGColorCreateGenericRGB(0.0, 0.839, 0.51, 1);
    blue = CGColorCreateGenericRGB(0.27945, 0.6624, 0.9338, 1);
    violet = CGColorCreateGenericRGB(0.537, 0.208, 0.808, 1);
    magenta = CGColorCreateGenericRGB(0.882, 0.157, 0.686, 1);

    createProductTitleLabel(titleText().c_str());

    waveform = CAShapeLayer::layer();
    waveform->retain();
    CGColorRef clear = CGColorCreateGenericRGB(0, 0, 0, 0);
    addPlainLayer(waveform, CGRectMake(-2, H - 100, W + 2, 100), clear);
    waveform->setFillColor(clear);
    CGColorRelease(clear);
    waveform->setStrokeColor(green);
    waveform->setLineWidth(2);
    waveform->setLineJoin(kCALineJoinRound);
    updateWaveformGraphic();

    // A named slider: its label, its track, then its groove above the track, drawn from the
    // track's start or, for signed kinds, from its centre.
    auto slider = [this](SInt32 i, const char* name, CGColorRef colour) {
        createParamNameLabel(name, i, colour);
        createBackgroundForSlider(i, colour);
        switch (kParameters[static_cast<UInt32>(i)].kind) {
        case ControlKind::bipolar:
            sliderGroove[i] = createGrooveForBipolarSlider(i, colour);
            break;
        case ControlKind::modulation:
            sliderGroove[i] = createGrooveForModulationSlider(i, colour);
            break;
        case ControlKind::unipolar:
        case ControlKind::indexed:
            sliderGroove[i] = createGrooveForSlider(i, colour);
            break;
        }
    };
    // Group by group, each from its top row down, the group's title with its first control:
    // the layers are made (and so drawn) in that order.
    for (UInt32 g = 0; g < kEditorGroups.size(); ++g) {
        bool titled = false;
        for (UInt32 row = 0; row < kNumberOfParameters; ++row) {
            for (const ParameterDescriptor& p : kParameters) {
                if (p.editor.group != g || p.editor.row != row) {
                    continue;
                }
                uiLocation[p.id] = anchorOf(p.editor);
                const auto i = static_cast<SInt32>(p.id);
                if (!titled) {
                    createGroupNameLabel(kEditorGroups[g].title, i,
                                         colour(kEditorGroups[g].colour));
                    titled = true;
                }
                if (p.kind == ControlKind::indexed) {
                    createBackgroundForSelector(i, colour(p.editor.colour));
                    selectorHighlight[p.id] =
                        createHighlightForSelector(i, colour(p.editor.colour));
                    createLabelsForSelector(i, dark);
                } else {
                    slider(i, p.editor.label, colour(p.editor.colour));
                }
            }
        }
    }
    // The tree is shown as built: committing it now makes the first values that the binding
    // announces glide in from these frames instead of jumping there.
    CATransaction::flush();
}

CGColorRef OrvaneVrell_CocoaView::colour(EditorColour c) const {
    switch (c) {
    case EditorColour::red:
        return red;
    case EditorColour::green:
        return green;
    }
    return white;
}

void OrvaneVrell_CocoaView::viewDidChangeBackingProperties() {
    // The main screen's factor, read for every layer, as the layers are direct sublayers.
    for (CALayer* sublayer : layer()->sublayers()) {
        sublayer->setContentsScale(NSScreen::mainScreen()->backingScaleFactor());
    }
}

void OrvaneVrell_CocoaView::updateControl(SInt32 parameterID, bool animated) {
    if (parameterID < 0 || parameterID >= static_cast<SInt32>(kNumberOfParameters)) {
        return;
    }
    const ParameterDescriptor& p = kParameters[static_cast<UInt32>(parameterID)];
    // A parameter the layout made no control for has nothing of its own to move.
    const bool shown =
        (p.kind == ControlKind::indexed ? selectorHighlight[p.id] : sliderGroove[p.id]) != nullptr;
    if (shown) {
        switch (p.kind) {
        case ControlKind::unipolar:
            updateGrooveForSlider(parameterID, animated);
            break;
        case ControlKind::bipolar:
            updateGrooveForBipolarSlider(parameterID, animated);
            break;
        case ControlKind::indexed:
            updateHighlightForSelector(parameterID, animated);
            break;
        case ControlKind::modulation:
            updateGrooveForModulationSlider(parameterID, uiParameter[p.modulates], animated);
            break;
        }
    }
    // A modulation groove starts at the position of the parameter it offsets, so it moves too.
    for (const ParameterDescriptor& m : kParameters) {
        if (m.kind == ControlKind::modulation && m.modulates == p.id &&
            sliderGroove[m.id] != nullptr) {
            updateGrooveForModulationSlider(static_cast<SInt32>(m.id), uiParameter[p.id], animated);
        }
    }
}
