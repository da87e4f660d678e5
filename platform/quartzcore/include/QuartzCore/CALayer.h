// Layers: a tree of rectangles with colours, drawn by the renderer (CALayerRender.h).
//
// Geometry is the platform's, not flipped: a sublayer's frame is in its superlayer's bounds,
// origin bottom-left, y up; the anchor point is the centre (0.5, 0.5). A frame whose width or
// height is negative is normalised (CGRectStandardize) when it is set.
//
// Model and presentation: setters change the model at once. A change of frame (position and
// bounds) of a layer that has been committed at least once animates from its current
// presentation value to the new one, starting now, over the animation duration of the
// innermost open transaction (CATransaction.h), with the default ease-in-ease-out timing
// (cubic Bezier 0.25, 0.1, 0.25, 1.0). A layer's changes before its first commit, and changes
// with actions disabled or a zero duration, take effect at once. Colours, radius, contents
// scale, text and paths never animate.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/NSObject.h>
#include <QuartzCore/CABase.h>

#include <string>
#include <vector>

// A counter that every change of any layer's drawn state bumps (our own: lets a window
// repaint only when something changed). Running animations change the picture without it:
// see CALayerTreeIsAnimating.
unsigned long CALayerTreeGeneration();
void CALayerNoteChange();
class CALayer;
// Whether `root` or any layer below it has a frame animation running at `time`.
bool CALayerTreeIsAnimating(const CALayer* root, CFTimeInterval time);

class CALayer : public NSObject {
  public:
    CALayer();
    // A new layer, autoreleased.
    static CALayer* layer();

    CGRect frame() const;
    void setFrame(CGRect frame);
    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect bounds);
    CGPoint position() const { return position_; }
    void setPosition(CGPoint position);
    CGPoint anchorPoint() const { return {0.5, 0.5}; }

    // The frame as drawn now (model frame once every animation is over).
    CGRect presentationFrame() const;
    CGRect presentationFrameAtTime(CFTimeInterval time) const;
    // Whether a frame animation is still running now.
    bool isAnimating() const;
    // The end time of the running frame animation (0 when none).
    CFTimeInterval animationEndTime() const;
    // Ends every animation of the layer at once (presentation = model).
    void removeAllAnimations();

    // Retained; null draws nothing.
    CGColorRef backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(CGColorRef color);
    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat radius);
    // 1 by default.
    CGFloat contentsScale() const { return contentsScale_; }
    void setContentsScale(CGFloat scale);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);

    // Sublayers in drawing order (later above earlier). A copy, so the tree may change while
    // the caller walks it. The tree retains its sublayers.
    std::vector<CALayer*> sublayers() const { return sublayers_; }
    // The same without the copy, for walks that leave the tree alone (the renderer's, every
    // frame).
    const std::vector<CALayer*>& sublayerList() const { return sublayers_; }
    CALayer* superlayer() const { return superlayer_; }
    // Appends `layer` on top (removing it from its old superlayer first).
    void addSublayer(CALayer* layer);
    void insertSublayerAtIndex(CALayer* layer, unsigned index);
    void removeFromSuperlayer();

    // A name for dumps and debugging.
    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    bool isAnimatingAtTime(CFTimeInterval time) const;
    // "layer", "text" or "shape".
    virtual const char* kind() const { return "layer"; }

    // Our own, for renderers that keep what they drew: a number no other layer of the process
    // ever has, and a counter that every change of the layer's own drawing (colours, radius,
    // contents scale, visibility, masking, text, path...) bumps. Frames and sublayers are not
    // counted here: a renderer sees them as it walks the tree.
    unsigned long serial() const { return serial_; }
    unsigned long drawingVersion() const { return drawingVersion_; }

  protected:
    void dealloc() override;
    ~CALayer() override;
    // Records a change of what this layer itself draws.
    void noteDrawingChange();

  private:
    friend struct CATransactionState;
    struct FrameAnimation {
        CGRect from;
        CGRect to;
        CFTimeInterval begin;
        CFTimeInterval duration;
    };
    void setModelFrame(CGRect standardized);

    CGRect bounds_{CGRectZero};
    CGPoint position_{CGPointZero};
    CGColorRef backgroundColor_ = nullptr;
    CGFloat cornerRadius_ = 0;
    CGFloat contentsScale_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    unsigned long birth_ = 0; // transaction generation the layer was made in
    unsigned long serial_;
    unsigned long drawingVersion_ = 0;
    bool hasAnimation_ = false;
    FrameAnimation animation_{};
    std::vector<CALayer*> sublayers_;
    CALayer* superlayer_ = nullptr;
    std::string name_;
};
