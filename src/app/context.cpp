/*
 * Builds the fixed application identity, window size and embedded assets.
 */
#include "app/context.h"

#include "app/version.h"

namespace sorvane::app {

AppContext generated_context() {
    // The double braces are plain text in this concatenation, so they reach the updater as
    // written.
    return AppContext{
        .product_name = "Sorvane",
        .version = app_version,
        .identifier = "com.sorvane.app",
        .package_name = "sorvane",
        .window = {.label = "main", .title = "Sorvane", .width = 1200, .height = 800, .min_width = 900, .min_height = 600},
        .assets = embedded_assets(),
        .window_icon = window_icon_rgba(),
        .updater = {.endpoint = std::string(product_site) + "/releases/{{target}}/{{arch}}/{{current_version}}",
                    .dialog = false,
                    .pubkey = updater_public_key},
    };
}

}  // namespace sorvane::app
