// The application's own origin, sorvane://app: the page and its files, served from the
// embedded asset table.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace sorvane::platform {

// Scripts and styles only from the application itself, audio and long command answers only from
// the player stream on the loopback interface, and no network but the product site (the
// version check).
std::string content_security_policy();

// Registers the scheme on the context, as a secure origin that the page may fetch from.
void register_app_scheme(WebKitWebContext* context);

}  // namespace sorvane::platform
