// What the application is, fixed at build time: identity, window and embedded assets.
#pragma once

#include <cstdint>
#include <span>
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

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    WindowConfig window;
    std::span<const EmbeddedAsset> assets;
    std::span<const std::uint8_t> window_icon;  // 16 x 16 RGBA
};

// Built once at start-up, on a thread of its own (see run).
AppContext generated_context();

}  // namespace sorvane::app
