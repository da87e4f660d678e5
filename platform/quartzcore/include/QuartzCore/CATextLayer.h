// A layer that draws one string: font by name, size in points, colour, alignment. The text
// starts at the top of the layer's bounds and is clipped to them; no wrapping.
#pragma once

#include <QuartzCore/CALayer.h>

typedef const char* CATextLayerAlignmentMode;
extern const CATextLayerAlignmentMode kCAAlignmentNatural;
extern const CATextLayerAlignmentMode kCAAlignmentLeft;
extern const CATextLayerAlignmentMode kCAAlignmentRight;
extern const CATextLayerAlignmentMode kCAAlignmentCenter;
extern const CATextLayerAlignmentMode kCAAlignmentJustified;

class CATextLayer : public CALayer {
  public:
    CATextLayer();
    static CATextLayer* layer();

    const std::string& string() const { return string_; }
    void setString(const std::string& text) {
        string_ = text;
        noteDrawingChange();
    }
    // The font's PostScript-style name, e.g. "GillSans-Light"; "Helvetica" by default.
    const std::string& font() const { return font_; }
    void setFont(const std::string& name) {
        font_ = name;
        noteDrawingChange();
    }
    // 36 by default.
    CGFloat fontSize() const { return fontSize_; }
    void setFontSize(CGFloat size) {
        fontSize_ = size;
        noteDrawingChange();
    }
    // Retained; opaque white by default.
    CGColorRef foregroundColor() const { return foregroundColor_; }
    void setForegroundColor(CGColorRef color);
    // One of the kCAAlignment names (compared by text); natural by default.
    const std::string& alignmentMode() const { return alignmentMode_; }
    void setAlignmentMode(CATextLayerAlignmentMode mode) {
        alignmentMode_ = mode ? mode : kCAAlignmentNatural;
        noteDrawingChange();
    }

    const char* kind() const override { return "text"; }

  protected:
    ~CATextLayer() override;

  private:
    std::string string_;
    std::string font_ = "Helvetica";
    CGFloat fontSize_ = 36;
    CGColorRef foregroundColor_;
    std::string alignmentMode_ = kCAAlignmentNatural;
};
