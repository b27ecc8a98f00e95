// The application's own origin, sorvane://app: the page and its files, served from the
// embedded asset table.
#pragma once

#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace sorvane::platform {

// Scripts and styles only from the application itself, audio only from the player stream on
// the loopback interface, and no network but the product site (the version check).
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "media-src http://127.0.0.1:*; connect-src 'self' https://sorvane.app";

// Registers the scheme on the context, as a secure origin that the page may fetch from.
void register_app_scheme(WebKitWebContext* context);

}  // namespace sorvane::platform
