#include "app/context.h"

#include "app/version.h"

namespace sorvane::app {

AppContext generated_context() {
    return AppContext{
        .product_name = "Sorvane",
        .version = app_version,
        .identifier = "com.sorvane.app",
        .window = {.label = "main", .title = "Sorvane", .width = 1200, .height = 800, .min_width = 900, .min_height = 600},
        .assets = embedded_assets(),
        .window_icon = window_icon_rgba(),
    };
}

}  // namespace sorvane::app
