// The effect's editor as a host obtains it: where the effect keeps its view bundle (property
// 31), and a view made by that bundle's factory for one instance.
#pragma once

#include <AppKit/AppKit.h>
#include <AudioUnit/AudioUnit.h>

namespace vrell {

// A new view from the bundle's factory, retained for the caller; throws ComponentError saying
// what the effect's property or bundle lacks.
NSView* makeEditorView(AudioUnit unit);

} // namespace vrell
