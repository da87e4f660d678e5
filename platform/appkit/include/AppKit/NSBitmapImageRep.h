// A bitmap of a view (ARGB, premultiplied) and its PNG encoding.
#pragma once

#include <AppKit/NSGeometry.h>
#include <Foundation/NSData.h>
#include <Foundation/NSObject.h>

#include <map>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

enum NSBitmapImageFileType : NSUInteger {
    NSBitmapImageFileTypeTIFF = 0,
    NSBitmapImageFileTypeBMP = 1,
    NSBitmapImageFileTypeGIF = 2,
    NSBitmapImageFileTypeJPEG = 3,
    NSBitmapImageFileTypePNG = 4,
    NSBitmapImageFileTypeJPEG2000 = 5,
};

class NSBitmapImageRep : public NSObject {
  public:
    // A transparent bitmap of `size` points at `scale` pixels per point.
    NSBitmapImageRep(NSSize size, CGFloat scale);

    NSSize size() const { return size_; }
    NSInteger pixelsWide() const;
    NSInteger pixelsHigh() const;
    CGFloat scale() const { return scale_; }
    cairo_surface_t* surface() const { return surface_; }

    // The encoded image; only PNG is supported (empty data for the other types).
    NSData representationUsingType(NSBitmapImageFileType type,
                                   const std::map<std::string, std::string>& properties) const;

  protected:
    ~NSBitmapImageRep() override;

  private:
    NSSize size_;
    CGFloat scale_;
    cairo_surface_t* surface_ = nullptr;
};
