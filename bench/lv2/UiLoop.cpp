// A host's GUI loop around the editor's LV2 UI, for measuring what the UI costs: lilv finds the
// stereo plug-in's X11 UI, suil opens it in a window of ours, and the loop calls its idle every
// 10 ms while feeding the monitor port as a running plug-in would (a moving envelope, or
// silence), for a given time. Once the UI is open, the window is named vrell_lv2_ui_loop.
//
// usage: vrell_lv2_ui_loop SECONDS moving|still [SCALE]
#include "lv2meta/Ports.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kPluginUri = vrell::lv2::kVariants[2].uri;
constexpr std::uint32_t kMonitorPort = vrell::lv2::kMonitorPort;

std::vector<std::string> gUris;

LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    for (std::size_t i = 0; i < gUris.size(); ++i)
        if (gUris[i] == uri) return static_cast<LV2_URID>(i + 1);
    gUris.emplace_back(uri);
    return static_cast<LV2_URID>(gUris.size());
}

void ignoreWrite(SuilController, uint32_t, uint32_t, uint32_t, const void*) {}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS moving|still [SCALE]\n", argv[0]);
        return 1;
    }
    const double seconds = std::atof(argv[1]);
    const bool moving = std::strcmp(argv[2], "moving") == 0;
    float scale = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 1.0f;

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0, 0x404040);
    XMapWindow(display, parent);
    XSync(display, False);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kPluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    if (plugin == nullptr) {
        std::fprintf(stderr, "no plug-in %s on LV2_PATH\n", kPluginUri);
        return 1;
    }
    std::string uiUri, bundle, binary;
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    LilvNode* x11 = lilv_new_uri(world, LV2_UI__X11UI);
    LILV_FOREACH(uis, i, uis) {
        const LilvUI* ui = lilv_uis_get(uis, i);
        if (!lilv_ui_is_a(ui, x11)) continue;
        uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        char* b = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
        char* s = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        bundle = b;
        binary = s;
        lilv_free(b);
        lilv_free(s);
    }
    lilv_node_free(x11);
    lilv_uis_free(uis);
    if (uiUri.empty()) {
        std::fprintf(stderr, "the plug-in has no X11 UI\n");
        return 1;
    }

    SuilHost* host = suil_host_new(ignoreWrite, nullptr, nullptr, nullptr);
    LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    LV2_URID_Map map{nullptr, mapUri};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Options_Option options[2] = {{LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_UI__scaleFactor),
                                      sizeof scale, mapUri(nullptr, LV2_ATOM__Float), &scale},
                                     {}};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    const LV2_Feature* features[] = {&parentFeature, &mapFeature, &optionsFeature, nullptr};
    SuilInstance* instance =
        suil_instance_new(host, nullptr, LV2_UI__X11UI, kPluginUri, uiUri.c_str(), LV2_UI__X11UI,
                          bundle.c_str(), binary.c_str(), features);
    if (instance == nullptr) {
        std::fprintf(stderr, "suil could not open the UI\n");
        return 1;
    }
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(
        suil_instance_extension_data(instance, LV2_UI__idleInterface));
    if (idle == nullptr) {
        std::fprintf(stderr, "the UI has no idle interface\n");
        return 1;
    }
    // The window's name says the UI is open, for a script that waits before it measures.
    XStoreName(display, parent, "vrell_lv2_ui_loop");
    XFlush(display);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (t >= seconds) break;
        // An envelope that breathes about once a second, as music would make it.
        const float monitor =
            moving ? static_cast<float>(0.5 + 0.4 * std::sin(2 * M_PI * 0.9 * t)) : 0.0f;
        suil_instance_port_event(instance, kMonitorPort, sizeof monitor, 0, &monitor);
        if (idle->idle(suil_instance_get_handle(instance)) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    suil_instance_free(instance);
    suil_host_free(host);
    lilv_world_free(world);
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    return 0;
}
