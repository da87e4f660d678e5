// A layer that draws a path in its own coordinates: filled, then stroked.
#pragma once

#include <QuartzCore/CALayer.h>

typedef const char* CAShapeLayerLineJoin;
extern const CAShapeLayerLineJoin kCALineJoinMiter;
extern const CAShapeLayerLineJoin kCALineJoinRound;
extern const CAShapeLayerLineJoin kCALineJoinBevel;

class CAShapeLayer : public CALayer {
  public:
    CAShapeLayer();
    static CAShapeLayer* layer();

    // Retained; the previous path is released. Null draws nothing.
    CGPathRef path() const { return path_; }
    void setPath(CGPathRef path);
    // Retained. Fill is opaque black by default, stroke none.
    CGColorRef fillColor() const { return fillColor_; }
    void setFillColor(CGColorRef color);
    CGColorRef strokeColor() const { return strokeColor_; }
    void setStrokeColor(CGColorRef color);
    // 1 by default.
    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat width) {
        lineWidth_ = width;
        noteDrawingChange();
    }
    // Miter by default.
    const std::string& lineJoin() const { return lineJoin_; }
    void setLineJoin(CAShapeLayerLineJoin join) {
        lineJoin_ = join ? join : kCALineJoinMiter;
        noteDrawingChange();
    }

    const char* kind() const override { return "shape"; }

  protected:
    ~CAShapeLayer() override;

  private:
    CGPathRef path_ = nullptr;
    CGColorRef fillColor_;
    CGColorRef strokeColor_ = nullptr;
    CGFloat lineWidth_ = 1;
    std::string lineJoin_ = kCALineJoinMiter;
};
