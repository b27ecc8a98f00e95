// What the application is, fixed at build time: identity and window.
#pragma once

#include <string_view>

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
};

// Built once at start-up, on a thread of its own (see run).
AppContext generated_context();

}  // namespace sorvane::app
