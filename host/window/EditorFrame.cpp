// The editor window's set-up, shared by `vrell editor` and `vrell live`.
#include "host/window/EditorFrame.h"

#include "engine/Product.h"
#include "host/Errors.h"
#include "host/window/EditorView.h"

#include <AppKit/AppKit.h>

#include <exception>

namespace vrell {

double parseWindowScale(const ParsedArgs& args) {
    return parseScale(args, 0.5, 4);
}

std::unique_ptr<x11::ViewWindow> openEditorWindow(AudioUnit unit, double scale,
                                                  const std::string& noDisplayHint) {
    // The view reads the screen's factor for its layers' contents scale.
    NSScreen::mainScreen()->setBackingScaleFactor(scale);
    NSView* view = makeEditorView(unit);
    x11::ViewWindowOptions options;
    options.title = product::kName;
    options.scale = scale;
    std::unique_ptr<x11::ViewWindow> window;
    try {
        window = std::make_unique<x11::ViewWindow>(view, options);
    } catch (const std::exception& e) {
        view->removeFromSuperview();
        view->release();
        throw UserError(std::string(e.what()) + "; " + noDisplayHint);
    }
    view->release(); // the window holds it now
    return window;
}

} // namespace vrell
