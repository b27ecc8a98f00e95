// What the application is, fixed at build time: identity, window and embedded assets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/assets.h"

namespace sorvane::app {

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

// The self-updater is registered with this, but nothing asks it to look for an update and the
// window may call none of its commands.
struct UpdaterConfig {
    std::string endpoint;  // the updater fills in {{target}}, {{arch}} and {{current_version}}
    bool dialog;
    std::string_view pubkey;
};

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    WindowConfig window;
    std::span<const EmbeddedAsset> assets;
    std::span<const std::uint8_t> window_icon;  // 16 x 16 RGBA
    UpdaterConfig updater;
};

// Built once at start-up, on a thread of its own (see run).
AppContext generated_context();

}  // namespace sorvane::app
