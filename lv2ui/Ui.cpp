// The editor as an LV2 UI (ui:X11UI): the view bundle's own view, bound to an EffectProxy that
// stands for the effect, shown in an X11 window embedded into the host's parent window and
// driven from the host's idle callback. The view bundle is a copy inside the LV2 bundle, so
// the LV2 bundle needs nothing from the Audio Unit component at run time.
#include "lv2ui/EffectProxy.h"

#include "engine/Product.h"
#include "lv2meta/Variants.h"

#include <AppKit/AppKit.h>
#include <AudioUnit/AUCocoaUIView.h>
#include <Foundation/NSBundle.h>
#include <VrellX11/ViewWindow.h>

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using vrell::lv2ui::EffectProxy;
using vrell::lv2ui::HostPort;

using vrell::lv2::kUiUri;
constexpr const char* kViewBundleName = "OrvaneVrell_CocoaViewFactory.bundle";

struct Ui {
    std::unique_ptr<EffectProxy> proxy;
    std::unique_ptr<vrell::x11::ViewWindow> window;
};

// The data of the host's feature `uri`, or null when the host does not offer it.
const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
        }
    }
    return nullptr;
}

// The host's ui:scaleFactor, when it passes one among its options; else 1.
double scaleFactor(const LV2_Feature* const* features) {
    const auto* options =
        static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    if (options == nullptr || map == nullptr) {
        return 1.0;
    }
    const LV2_URID scale = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->key == scale && o->type == floatType && o->size == sizeof(float) &&
            o->value != nullptr) {
            float value;
            std::memcpy(&value, o->value, sizeof value);
            if (value >= 0.5f && value <= 4.0f) {
                return value;
            }
        }
    }
    return 1.0;
}

// Which of our plug-ins the host opens the UI for; null for any other.
const vrell::lv2::Variant* variantFor(const char* uri) {
    for (const auto& v : vrell::lv2::kVariants) {
        if (uri != nullptr && std::strcmp(uri, v.uri) == 0) {
            return &v;
        }
    }
    return nullptr;
}

// A new view from the view bundle's factory for `unit`, retained for the caller.
NSView* makeView(const std::string& bundlePath, AudioUnit unit) {
    NSBundle* bundle = NSBundle::bundleWithPath(bundlePath);
    if (bundle == nullptr || !bundle->load()) {
        throw std::runtime_error("cannot load the view bundle " + bundlePath);
    }
    Class cls = bundle->classNamed(product::kViewFactoryClass);
    if (cls == nullptr) {
        throw std::runtime_error(bundlePath + " has no class " + product::kViewFactoryClass);
    }
    NSObject* object = NSCreateInstanceOfClass(cls);
    auto* factory = dynamic_cast<AUCocoaUIBase*>(object);
    if (factory == nullptr) {
        NSRelease(object);
        throw std::runtime_error(std::string(product::kViewFactoryClass) + " is no view factory");
    }
    NSView* view = factory->uiViewForAudioUnit(unit, NSSize{410, 320});
    if (view != nullptr) {
        view->retain();
    }
    NSRelease(object);
    if (view == nullptr) {
        throw std::runtime_error("the view factory made no view");
    }
    return view;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    const vrell::lv2::Variant* variant = variantFor(pluginUri);
    if (variant == nullptr || bundlePath == nullptr || write == nullptr || widget == nullptr) {
        return nullptr;
    }
    const void* parent = feature(features, LV2_UI__parent);
    const auto* touch = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
    const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
    auto ui = std::make_unique<Ui>();
    try {
        HostPort host;
        host.write = [write, controller](std::uint32_t port, float value) {
            write(controller, port, sizeof value, 0, &value);
        };
        if (touch != nullptr && touch->touch != nullptr) {
            host.touch = [touch](std::uint32_t port, bool grabbed) {
                touch->touch(touch->handle, port, grabbed);
            };
        }
        ui->proxy = std::make_unique<EffectProxy>(*variant, std::move(host));

        vrell::x11::ViewWindowOptions options;
        options.title = product::kName;
        // ui:parent's data is the X window id itself; without it the window is top-level.
        options.parent = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent));
        options.scale = scaleFactor(features);
        // The view reads the screen's factor for its layers' contents scale.
        NSScreen::mainScreen()->setBackingScaleFactor(options.scale);

        std::string path = bundlePath;
        if (!path.empty() && path.back() != '/') {
            path += '/';
        }
        NSView* view = makeView(path + kViewBundleName, ui->proxy->unit());
        try {
            ui->window = std::make_unique<vrell::x11::ViewWindow>(view, options);
        } catch (...) {
            view->removeFromSuperview();
            view->release();
            throw;
        }
        view->release(); // the window holds it now
        const NSSize size = view->bounds().size;
        if (resize != nullptr && resize->ui_resize != nullptr) {
            resize->ui_resize(resize->handle,
                              static_cast<int>(std::lround(size.width * options.scale)),
                              static_cast<int>(std::lround(size.height * options.scale)));
        }
        *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(ui->window->xid()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s UI: %s\n", product::kName, e.what());
        ui->window.reset();
        ui->proxy.reset();
        return nullptr;
    }
    return ui.release();
}

void cleanup(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    // The view first: its listener and timer go before the instance they point at.
    ui->window.reset();
    ui->proxy.reset();
    delete ui;
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
    static_cast<Ui*>(handle)->proxy->portEvent(port, size, format, buffer);
}

int idle(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    ui->window->idle();
    ui->proxy->flush();
    return ui->window->closeRequested() ? 1 : 0;
}

const LV2UI_Idle_Interface kIdle{&idle};

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0) {
        return &kIdle;
    }
    return nullptr;
}

const LV2UI_Descriptor kDescriptor{kUiUri, &instantiate, &cleanup, &portEvent, &extensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
