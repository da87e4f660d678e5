// Layers, their frame animations, and the per-thread transaction stack.
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CAShapeLayer.h>
#include <QuartzCore/CATextLayer.h>
#include <QuartzCore/CATransaction.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

// Layers keep model values, and a frame change may add a timed animation from what was showing to
// the new frame. The frame, bounds and position setters all end in setModelFrame, which opens a
// transaction if needed, reads the presentation frame, stores the new geometry and then starts or
// drops the animation. Nothing steps an animation: presentation frames are computed from the time
// asked for. Transaction stacks are per thread, while the change count, serial numbers and commit
// generation are shared by all threads.
const CATextLayerAlignmentMode kCAAlignmentNatural = "natural";
const CATextLayerAlignmentMode kCAAlignmentLeft = "left";
const CATextLayerAlignmentMode kCAAlignmentRight = "right";
const CATextLayerAlignmentMode kCAAlignmentCenter = "center";
const CATextLayerAlignmentMode kCAAlignmentJustified = "justified";
const CAShapeLayerLineJoin kCALineJoinMiter = "miter";
const CAShapeLayerLineJoin kCALineJoinRound = "round";
const CAShapeLayerLineJoin kCALineJoinBevel = "bevel";

CFTimeInterval CACurrentMediaTime() {
    return CFAbsoluteTimeGetCurrent();
}

namespace {
// Counts changes to any layer in the process, so two equal readings of CALayerTreeGeneration
// suggest that nothing needs drawing again. Relaxed order is enough because the count guards no
// other data.
std::atomic<unsigned long> gChanges{0};
// The constructor adds 1 to the value it fetches, so serials start at 1 and the renderer can pass
// 0 as the parent of a root.
std::atomic<unsigned long> gSerials{0};
} // namespace
unsigned long CALayerTreeGeneration() {
    return gChanges.load(std::memory_order_relaxed);
}
void CALayerNoteChange() {
    gChanges.fetch_add(1, std::memory_order_relaxed);
}

// Searches depth first and stops at the first layer still moving. Hidden layers are searched too.
bool CALayerTreeIsAnimating(const CALayer* root, CFTimeInterval time) {
    if (!root) return false;
    if (root->isAnimatingAtTime(time)) return true;
    for (const CALayer* l : root->sublayerList())
        if (CALayerTreeIsAnimating(l, time)) return true;
    return false;
}

namespace {

constexpr CFTimeInterval kDefaultDuration = 0.25;

// Every outermost commit, on any thread, starts a new generation. A layer made in an
// earlier generation than the current one has been committed, so its changes animate.
std::atomic<unsigned long> gGeneration{1};

// The platform's default timing: a cubic Bezier from (0, 0) to (1, 1) through the control
// points (0.25, 0.1) and (0.25, 1.0). Progress p is the curve's x; the result is its y.
double easeInEaseOut(double p) {
    constexpr double x1 = 0.25, y1 = 0.1, x2 = 0.25, y2 = 1.0;
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    auto bx = [](double s) {
        // The end points are 0 and 1, so the curve's first term vanishes and its last is s cubed.
        return 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s;
    };
    auto by = [](double s) {
        return 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s * y2 + s * s * s;
    };
    // x(s) is increasing on [0, 1] for these control points: bisection converges safely.
    double lo = 0, hi = 1, s = p;
    // Sixty halvings narrow the interval to 2^-60, about as fine as a double can tell apart here.
    // For p = 0.5 the search ends near s = 0.70, where y is about 0.80: half the time covers four
    // fifths of the way.
    for (int i = 0; i < 60; ++i) {
        s = 0.5 * (lo + hi);
        if (bx(s) < p)
            lo = s;
        else
            hi = s;
    }
    return by(0.5 * (lo + hi));
}

CGRect lerp(const CGRect& a, const CGRect& b, double e) {
    return CGRectMake(a.origin.x + (b.origin.x - a.origin.x) * e,
                      a.origin.y + (b.origin.y - a.origin.y) * e,
                      a.size.width + (b.size.width - a.size.width) * e,
                      a.size.height + (b.size.height - a.size.height) * e);
}

} // namespace

// The thread's open transactions, innermost last; the implicit one, when open, is first.
struct CATransactionState {
    struct Level {
        bool implicit = false;
        // Empty means not set at this level, so the lookup goes on outward. A 0 is a set value and
        // ends the lookup.
        std::optional<CFTimeInterval> duration;
        std::optional<bool> disableActions;
    };
    std::vector<Level> stack;
    CFRunLoopObserverRef observer = nullptr;

    ~CATransactionState() {
        if (observer) {
            // Invalidating takes the observer off the run loop when the thread's state is
            // destroyed; the release then gives up the reference from its creation.
            CFRunLoopObserverInvalidate(observer);
            CFRelease(observer);
        }
    }

    static CATransactionState& current() {
        thread_local CATransactionState state;
        return state;
    }

    // Opens the implicit transaction when nothing is open, and makes sure this thread's run
    // loop commits it at the end of its pass.
    void touch() {
        // An explicit transaction already covers the change, so the implicit one is pushed onto an
        // empty stack and nowhere else.
        if (!stack.empty()) return;
        stack.push_back(Level{true, {}, {}});
        // Created once per thread and repeating, so later implicit transactions reuse it. The high
        // order number runs it after observers with lower ones, whose layer changes then join the
        // same commit.
        if (!observer) {
            observer = CFRunLoopObserverCreateWithHandler(
                nullptr, kCFRunLoopBeforeWaiting | kCFRunLoopExit, true, 1000000,
                [](CFRunLoopObserverRef, CFRunLoopActivity) { CATransaction::flush(); });
            CFRunLoopAddObserver(CFRunLoopGetCurrent(), observer, kCFRunLoopCommonModes);
        }
    }

    CFTimeInterval duration() const {
        // Searches from the innermost level outward. With 1 s set outside and nothing inside the
        // answer is 1 s; with 0 set inside it is 0, and frame changes jump.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (it->duration) return *it->duration;
        return kDefaultDuration;
    }
    bool disabled() const {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (it->disableActions) return *it->disableActions;
        return false;
    }
    // The stack must not be empty. Closing a nested level leaves the generation alone, so layers
    // made inside it do not animate until the outermost level closes.
    void pop() {
        stack.pop_back();
        if (stack.empty()) gGeneration.fetch_add(1, std::memory_order_relaxed);
    }
};

void CATransaction::begin() {
    // Pushed on top of an open implicit transaction, not in place of it. A frame change, begin and
    // commit take the depth through 1, 2 and 1, and the generation moves on at the later flush.
    CATransactionState::current().stack.push_back({});
}

void CATransaction::commit() {
    auto& s = CATransactionState::current();
    // An unbalanced commit (only the implicit transaction open) is ignored.
    if (!s.stack.empty() && !s.stack.back().implicit) s.pop();
}

void CATransaction::flush() {
    auto& s = CATransactionState::current();
    // Does nothing while an explicit transaction is open, so a run loop pass that ends between
    // begin and commit leaves the stack as it is.
    if (s.stack.size() == 1 && s.stack.back().implicit) s.pop();
}

CFTimeInterval CATransaction::animationDuration() {
    return CATransactionState::current().duration();
}

void CATransaction::setAnimationDuration(CFTimeInterval duration) {
    auto& s = CATransactionState::current();
    s.touch();
    s.stack.back().duration = duration;
}

bool CATransaction::disableActions() {
    return CATransactionState::current().disabled();
}

void CATransaction::setDisableActions(bool disable) {
    auto& s = CATransactionState::current();
    s.touch();
    s.stack.back().disableActions = disable;
}

int CATransaction::depth() {
    return static_cast<int>(CATransactionState::current().stack.size());
}

// ---- CALayer ----

CALayer::CALayer() : serial_(gSerials.fetch_add(1, std::memory_order_relaxed) + 1) {
    // Making a layer opens a transaction, so a commit will follow that moves the generation past
    // birth_. A layer born in generation 5 can animate once the count reaches 6.
    CATransactionState::current().touch();
    birth_ = gGeneration.load(std::memory_order_relaxed);
}

CALayer::~CALayer() {
    CGColorRelease(backgroundColor_);
}

void CALayer::dealloc() {
    for (CALayer* l : sublayers_) {
        // Cleared before the release because a child retained elsewhere outlives this layer and
        // must not point back to it. removeFromSuperlayer is not used here, as it would erase from
        // the list being walked.
        l->superlayer_ = nullptr;
        l->release();
    }
    sublayers_.clear();
    NSObject::dealloc();
}

void CALayer::noteDrawingChange() {
    // The version is this layer's own and tells the renderer to hash its drawing again. Frame
    // changes bump the shared count alone, since the renderer compares frames separately.
    ++drawingVersion_;
    CALayerNoteChange();
}

CALayer* CALayer::layer() {
    return NSAutorelease(new CALayer());
}

CGRect CALayer::frame() const {
    // The frame is derived, not stored: position is the centre, so position (50, 40) with size 20
    // x 10 gives origin (40, 35).
    return CGRectMake(position_.x - bounds_.size.width * 0.5,
                      position_.y - bounds_.size.height * 0.5, bounds_.size.width,
                      bounds_.size.height);
}

void CALayer::setFrame(CGRect frame) {
    // A negative size is turned round first: x 10 with width -4 becomes x 6 with width 4.
    setModelFrame(CGRectStandardize(frame));
}

void CALayer::setBounds(CGRect bounds) {
    bounds = CGRectStandardize(bounds);
    const CGRect f =
        CGRectMake(position_.x - bounds.size.width * 0.5, position_.y - bounds.size.height * 0.5,
                   bounds.size.width, bounds.size.height);
    // The origin takes effect at once and is not animated. The size is left to setModelFrame,
    // which must still see the old one to know where the animation starts.
    bounds_.origin = bounds.origin;
    setModelFrame(f);
}

void CALayer::setPosition(CGPoint position) {
    const CGRect f =
        CGRectMake(position.x - bounds_.size.width * 0.5, position.y - bounds_.size.height * 0.5,
                   bounds_.size.width, bounds_.size.height);
    setModelFrame(f);
}

void CALayer::setModelFrame(CGRect f) {
    CALayerNoteChange();
    auto& t = CATransactionState::current();
    t.touch();
    const CFTimeInterval now = CACurrentMediaTime();
    // Must be read before the model values are overwritten. If an animation is under way this is
    // its point in flight, so a layer moving from 0 to 100 and now showing at 80 sets off from 80
    // without a jump.
    const CGRect from = presentationFrameAtTime(now);
    bounds_.size = f.size;
    position_ = CGPointMake(f.origin.x + f.size.width * 0.5, f.origin.y + f.size.height * 0.5);
    const CFTimeInterval duration = t.duration();
    const bool committed = birth_ < gGeneration.load(std::memory_order_relaxed);
    // A layer not yet committed, disabled actions or a zero duration makes the change immediate,
    // and that also drops any animation still running.
    if (committed && !t.disabled() && duration > 0) {
        animation_ = FrameAnimation{from, frame(), now, duration};
        hasAnimation_ = true;
    } else {
        hasAnimation_ = false;
    }
}

CGRect CALayer::presentationFrame() const {
    return presentationFrameAtTime(CACurrentMediaTime());
}

CGRect CALayer::presentationFrameAtTime(CFTimeInterval time) const {
    if (!hasAnimation_) return frame();
    // setModelFrame stores positive durations only, so the division is sound. A time before the
    // start gives a negative p, which the easing turns into the starting frame.
    const double p = (time - animation_.begin) / animation_.duration;
    // A finished animation keeps its flag and is passed over here, so const readers never have to
    // clear it.
    if (p >= 1) return frame();
    return lerp(animation_.from, animation_.to, easeInEaseOut(p));
}

bool CALayer::isAnimating() const {
    return isAnimatingAtTime(CACurrentMediaTime());
}
bool CALayer::isAnimatingAtTime(CFTimeInterval time) const {
    return hasAnimation_ && time < animationEndTime();
}

CFTimeInterval CALayer::animationEndTime() const {
    // Gives 0 when there is no animation; a finished one still reports its past end time.
    return hasAnimation_ ? animation_.begin + animation_.duration : 0;
}

void CALayer::removeAllAnimations() {
    hasAnimation_ = false;
}

void CALayer::setBackgroundColor(CGColorRef color) {
    noteDrawingChange();
    CATransactionState::current().touch();
    // Retaining first matters when the same colour is set again: releasing first could delete it
    // if this layer held the last reference.
    CGColorRetain(color);
    CGColorRelease(backgroundColor_);
    backgroundColor_ = color;
}

void CALayer::setCornerRadius(CGFloat radius) {
    noteDrawingChange();
    CATransactionState::current().touch();
    cornerRadius_ = radius;
}

void CALayer::setContentsScale(CGFloat scale) {
    noteDrawingChange();
    CATransactionState::current().touch();
    // Zero, negative and NaN scales become 1, as the renderer divides by this value.
    contentsScale_ = scale > 0 ? scale : 1;
}

void CALayer::setHidden(bool hidden) {
    noteDrawingChange();
    CATransactionState::current().touch();
    hidden_ = hidden;
}

void CALayer::setMasksToBounds(bool masks) {
    noteDrawingChange();
    masksToBounds_ = masks;
}

void CALayer::addSublayer(CALayer* layer) {
    insertSublayerAtIndex(layer, static_cast<unsigned>(sublayers_.size()));
}

void CALayer::insertSublayerAtIndex(CALayer* layer, unsigned index) {
    CALayerNoteChange();
    if (!layer || layer == this) return;
    CATransactionState::current().touch();
    // Taken before the removal, which releases the old parent's reference and could otherwise
    // destroy the layer. It then serves as this parent's reference.
    layer->retain();
    layer->removeFromSuperlayer();
    // Clamped after the removal because the layer may come from this same list. Adding A again to
    // A, B, C asks for index 3, but two layers remain, so it goes in at 2 and gives B, C, A.
    index = std::min<unsigned>(index, static_cast<unsigned>(sublayers_.size()));
    sublayers_.insert(sublayers_.begin() + index, layer);
    layer->superlayer_ = this;
}

void CALayer::removeFromSuperlayer() {
    CALayerNoteChange();
    CALayer* parent = superlayer_;
    if (!parent) return;
    auto& v = parent->sublayers_;
    auto it = std::find(v.begin(), v.end(), this);
    if (it != v.end()) v.erase(it);
    superlayer_ = nullptr;
    // Comes last because it may drop the final reference, after which no member may be touched.
    release();
}

// ---- Text and shape layers ----

CATextLayer::CATextLayer() : foregroundColor_(CGColorCreateGenericRGB(1, 1, 1, 1)) {}
CATextLayer::~CATextLayer() {
    CGColorRelease(foregroundColor_);
}
CATextLayer* CATextLayer::layer() {
    return NSAutorelease(new CATextLayer());
}

void CATextLayer::setForegroundColor(CGColorRef color) {
    noteDrawingChange();
    CGColorRetain(color);
    CGColorRelease(foregroundColor_);
    foregroundColor_ = color;
}

CAShapeLayer::CAShapeLayer() : fillColor_(CGColorCreateGenericRGB(0, 0, 0, 1)) {}
CAShapeLayer::~CAShapeLayer() {
    CGPathRelease(path_);
    CGColorRelease(fillColor_);
    CGColorRelease(strokeColor_);
}
CAShapeLayer* CAShapeLayer::layer() {
    return NSAutorelease(new CAShapeLayer());
}

void CAShapeLayer::setPath(CGPathRef path) {
    noteDrawingChange();
    // The path is shared, not copied. After editing it in place, call setPath again: the renderer
    // hashes the points anew when the drawing version has moved.
    CGPathRetain(path);
    CGPathRelease(path_);
    path_ = path;
}

void CAShapeLayer::setFillColor(CGColorRef color) {
    noteDrawingChange();
    CGColorRetain(color);
    CGColorRelease(fillColor_);
    fillColor_ = color;
}

void CAShapeLayer::setStrokeColor(CGColorRef color) {
    noteDrawingChange();
    CGColorRetain(color);
    CGColorRelease(strokeColor_);
    strokeColor_ = color;
}
