// Interface files ("nibs"): our own small text format, one view with its owner's outlet.
//
// A file <name>.nib in a bundle's Resources holds lines of `key = value` ('#' starts a comment):
//     class  = OrvaneVrell_CocoaView   the view's class, registered by the bundle
//     (NS_REGISTER_CLASS) size   = 400 x 320               the view's frame size in points (origin
//     0, 0) outlet = uiFreshlyLoadedView     the owner's key that receives the view
//     (setValueForKey)
// Loading makes the view (class by name, initWithFrame), connects the outlet, then sends
// awakeFromNib. The view is handed to the owner with the one reference it was made with (the
// outlet does not retain it): the owner releases or autoreleases it.
#pragma once

#include <AppKit/NSView.h>
#include <Foundation/NSBundle.h>

#include <string>

struct NSNibContents {
    std::string className;
    NSSize size;
    std::string outlet;
};
// Parses an interface file's text; false with a reason in `error` when a key is missing or
// malformed.
bool NSNibParse(const std::string& text, NSNibContents* contents, std::string* error);
