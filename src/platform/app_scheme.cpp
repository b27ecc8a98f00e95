/*
 * Serves the application's custom scheme. serve checks that the request URI is the application's
 * origin, looks the path up among the embedded assets, and answers either with the bytes, content
 * type and security headers or with a not-found error. register_app_scheme installs serve on a web
 * context and marks the scheme as secure and CORS-enabled.
 */
#include "platform/app_scheme.h"

#include <webkit2/webkit2.h>

#include <string>

#include "app/assets.h"
#include "app/version.h"
#include "platform/gobject_ptr.h"
#include "platform/origin.h"

namespace sorvane::platform {

std::string content_security_policy() {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
           "media-src http://127.0.0.1:*; connect-src 'self' http://127.0.0.1:* " + std::string(app::product_site);
}

namespace {

void fail(WebKitURISchemeRequest* request, const char* message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    // A request from any other origin is refused before any asset lookup; a missing path is looked
    // up as the empty path.
    if (uri == nullptr || !is_app_origin(uri)) return fail(request, "not the application's origin");
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto asset = app::serve_asset(path == nullptr ? "" : path);
    if (!asset) return fail(request, "no such asset");

    // The size is read before the bytes are moved out below.
    auto size = static_cast<gint64>(asset->bytes.size());
    // The asset string moves to the heap so that the GBytes can point at its buffer without a
    // copy. The free function deletes the string once the last reference to the bytes is dropped.
    auto* bytes = new std::string(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer data) { delete static_cast<std::string*>(data); }, bytes);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    // The stream holds its own reference to the bytes, so this one is dropped at once.
    g_bytes_unref(body);

    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    // Setting headers replaces all of them, the content type included: it goes in again here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(app_scheme);
    // No user data and no destroy function are passed, because serve keeps no state.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace sorvane::platform
