// Layer trees, colours and paths: ownership and the values they keep.
#include <QuartzCore/QuartzCore.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts deallocations, so that ownership can be checked without touching freed memory.
int gFreed = 0;
class CountedLayer : public CALayer {
  protected:
    // Runs when the last reference goes. The base call has to stay, as it completes the teardown.
    void dealloc() override {
        ++gFreed;
        CALayer::dealloc();
    }
};

TEST(LayerTree, SublayersAreOwnedInOrderAndReleasedWithTheirSuperlayer) {
    // The counter is global, so it must be reset before use.
    gFreed = 0;
    auto* root = new CountedLayer();
    auto* a = new CountedLayer();
    auto* b = new CountedLayer();
    root->addSublayer(a);
    root->addSublayer(b);
    // One reference from new and one held by the superlayer.
    EXPECT_EQ(a->retainCount(), 2u);
    EXPECT_EQ(root->sublayers(), (std::vector<CALayer*>{a, b}));
    EXPECT_EQ(a->superlayer(), root);

    root->addSublayer(a); // re-adding moves it on top
    EXPECT_EQ(root->sublayers(), (std::vector<CALayer*>{b, a}));
    // Moving a layer within its parent must not add a reference or lose one.
    EXPECT_EQ(a->retainCount(), 2u);

    // From here the tree holds the only references to a and b, so removing b frees it at once.
    a->release();
    b->release();
    b->removeFromSuperlayer(); // the tree's reference was the last one
    EXPECT_EQ(gFreed, 1);
    EXPECT_EQ(root->sublayers(), (std::vector<CALayer*>{a}));
    root->release();
    // Releasing the root frees it and a as well; with b that makes three.
    EXPECT_EQ(gFreed, 3);
    // Ends any transaction the layer changes opened, so none is carried into the next test.
    CATransaction::flush();
}

TEST(LayerTree, SublayersIsASnapshot) {
    CALayer* root = new CALayer();
    // Autoreleased, so it outlives its removal from the tree and the pointer in the copy stays
    // valid until the pool is drained.
    CALayer* a = CALayer::layer();
    root->addSublayer(a);
    auto copy = root->sublayers();
    // Each step changes the root's own list. Walking the copy keeps the iteration valid.
    for (CALayer* l : copy)
        l->removeFromSuperlayer();
    EXPECT_TRUE(root->sublayers().empty());
    EXPECT_EQ(copy.size(), 1u);
    root->release();
    NSAutoreleasePool::drainThreadPool();
    CATransaction::flush();
}

TEST(LayerTree, PropertiesRetainTheirColoursAndPaths) {
    CGColorRef red = CGColorCreateGenericRGB(0.871, 0.247, 0.275, 1);
    CGMutablePathRef p1 = CGPathCreateMutable();
    CGMutablePathRef p2 = CGPathCreateMutable();
    auto* shape = new CAShapeLayer();
    shape->setBackgroundColor(red);
    shape->setStrokeColor(red);
    shape->setPath(p1);
    // The test's own reference, plus one each for background and stroke.
    EXPECT_EQ(CGColorGetRetainCount(red), 3);
    EXPECT_EQ(CGPathGetRetainCount(p1), 2);
    shape->setPath(p2); // the old path is let go
    EXPECT_EQ(CGPathGetRetainCount(p1), 1);
    EXPECT_EQ(CGPathGetRetainCount(p2), 2);
    // Drops both colour references and the one on p2, leaving just those the test created.
    shape->release();
    EXPECT_EQ(CGColorGetRetainCount(red), 1);
    EXPECT_EQ(CGPathGetRetainCount(p2), 1);
    CGColorRelease(red);
    CGPathRelease(p1);
    CGPathRelease(p2);
    CATransaction::flush();
}

TEST(LayerTree, DefaultsMatchThePlatform) {
    auto* text = new CATextLayer();
    auto* shape = new CAShapeLayer();
    EXPECT_DOUBLE_EQ(text->contentsScale(), 1);
    EXPECT_EQ(text->alignmentMode(), kCAAlignmentNatural);
    EXPECT_DOUBLE_EQ(CGColorGetComponents(text->foregroundColor())[0], 1);
    // A shape starts with an opaque fill, whereas stroke and background start as null, meaning no
    // colour at all.
    EXPECT_DOUBLE_EQ(CGColorGetAlpha(shape->fillColor()), 1);
    EXPECT_EQ(shape->strokeColor(), nullptr);
    EXPECT_DOUBLE_EQ(shape->lineWidth(), 1);
    EXPECT_EQ(shape->lineJoin(), kCALineJoinMiter);
    EXPECT_EQ(text->backgroundColor(), nullptr);
    text->release();
    shape->release();
    CATransaction::flush();
}

TEST(Graphics, ColoursKeepTheirComponents) {
    CGColorRef c = CGColorCreateGenericRGB(0.0, 0.839, 0.51, 1);
    // Makes a separate colour with alpha 0.2 in place of 1; c stays as it was, which the
    // comparison with same relies on.
    CGColorRef t = CGColorCreateCopyWithAlpha(c, 0.2);
    // Points into t, so it must not be used after t is released.
    const CGFloat* k = CGColorGetComponents(t);
    EXPECT_EQ(CGColorGetNumberOfComponents(t), 4u);
    EXPECT_DOUBLE_EQ(k[0], 0.0);
    EXPECT_DOUBLE_EQ(k[1], 0.839);
    EXPECT_DOUBLE_EQ(k[2], 0.51);
    EXPECT_DOUBLE_EQ(k[3], 0.2);
    // The red, green and blue parts agree, so alpha alone must be enough to make colours unequal.
    EXPECT_FALSE(CGColorEqualToColor(c, t));
    CGColorRef same = CGColorCreateGenericRGB(0.0, 0.839, 0.51, 1);
    EXPECT_TRUE(CGColorEqualToColor(c, same));
    for (CGColorRef x : {c, t, same})
        CGColorRelease(x);
}

TEST(Graphics, PathsReplayTheirElements) {
    CGMutablePathRef p = CGPathCreateMutable();
    EXPECT_TRUE(CGPathIsEmpty(p));
    CGPathAddLineToPoint(p, nullptr, 1, 2); // no current point: starts a subpath
    CGPathAddLineToPoint(p, nullptr, 3, 4);
    // The identity matrix plus a shift of (10, 20), so the point (5, 6) is stored as (15, 26).
    const CGAffineTransform shift{1, 0, 0, 1, 10, 20};
    CGPathMoveToPoint(p, &shift, 5, 6);
    CGPathCloseSubpath(p);
    struct Seen {
        std::vector<CGPathElementType> types;
        std::vector<CGPoint> points;
    } seen;
    // The callback is a plain C function pointer, so the lambda can capture nothing and reaches
    // seen through info.
    CGPathApply(p, &seen, [](void* info, const CGPathElement* e) {
        auto* s = static_cast<Seen*>(info);
        s->types.push_back(e->type);
        if (e->points) s->points.push_back(e->points[0]);
    });
    EXPECT_EQ(seen.types, (std::vector<CGPathElementType>{
                              kCGPathElementMoveToPoint, kCGPathElementAddLineToPoint,
                              kCGPathElementMoveToPoint, kCGPathElementCloseSubpath}));
    // Four elements but three points, because closing a subpath carries none.
    ASSERT_EQ(seen.points.size(), 3u);
    EXPECT_DOUBLE_EQ(seen.points[2].x, 15);
    EXPECT_DOUBLE_EQ(seen.points[2].y, 26);
    // Spans the points (1, 2), (3, 4) and (15, 26), so the height is 26 - 2 = 24.
    const CGRect box = CGPathGetBoundingBox(p);
    EXPECT_DOUBLE_EQ(box.origin.x, 1);
    EXPECT_DOUBLE_EQ(box.size.height, 24);
    CGPathRelease(p);
}

TEST(Graphics, RectanglesStandardise) {
    struct Case {
        CGRect in, out;
    } cases[] = {
        {CGRectMake(112.5, 55, -43.75, 5), CGRectMake(68.75, 55, 43.75, 5)},
        {CGRectMake(10, 20, 5, -5), CGRectMake(10, 15, 5, 5)},
        {CGRectMake(1, 2, 3, 4), CGRectMake(1, 2, 3, 4)},
    };
    for (const auto& c : cases) {
        // A negative size moves the origin to the lower edge and flips the sign: in the second
        // case y becomes 20 - 5 = 15 and the height 5.
        const CGRect r = CGRectStandardize(c.in);
        EXPECT_TRUE(CGRectEqualToRect(r, c.out))
            << r.origin.x << "," << r.origin.y << " " << r.size.width;
        // Reads the width directly, so its sign is checked however CGRectEqualToRect compares.
        EXPECT_DOUBLE_EQ(r.size.width, c.out.size.width);
    }
}

} // namespace
