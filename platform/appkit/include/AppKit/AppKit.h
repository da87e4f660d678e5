// The AppKit stand-ins: views and controls, windows, events, screen, bitmap capture,
// interface files; with Foundation (timers, bundles, log, assertion handler) and the layers.
#pragma once

#include <AppKit/NSApplication.h>
#include <AppKit/NSBitmapImageRep.h>
#include <AppKit/NSControl.h>
#include <AppKit/NSEvent.h>
#include <AppKit/NSGeometry.h>
#include <AppKit/NSNib.h>
#include <AppKit/NSResponder.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <Foundation/Foundation.h>
#include <QuartzCore/QuartzCore.h>
