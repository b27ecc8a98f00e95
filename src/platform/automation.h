// Remote control of the window by WebKitWebDriver, for the end-to-end tests. Off unless the
// program is started with --automation: a driver can do anything the page can.
#pragma once

#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace sorvane::platform {

// Lets a driver start sessions on the context; every session drives `view`, which must have
// been created controlled by automation and must outlive the context.
void allow_automation(WebKitWebContext* context, WebKitWebView* view, std::string_view version);

}  // namespace sorvane::platform
