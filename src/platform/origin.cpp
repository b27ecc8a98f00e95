#include "platform/origin.h"

#include <glib.h>

#include <memory>

namespace sorvane::platform {

namespace {

struct GUriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

GUriPtr parse(const std::string& text) {
    return GUriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

bool equals(const char* part, std::string_view expected) {
    return part != nullptr && std::string_view(part) == expected;
}

}  // namespace

bool is_app_origin(const std::string& uri) {
    auto parsed = parse(uri);
    if (!parsed) return false;
    return equals(g_uri_get_scheme(parsed.get()), app_scheme) && equals(g_uri_get_host(parsed.get()), app_host) &&
           g_uri_get_port(parsed.get()) == -1 && g_uri_get_userinfo(parsed.get()) == nullptr;
}

bool is_https_url(const std::string& url) {
    auto parsed = parse(url);
    if (!parsed) return false;
    const char* host = g_uri_get_host(parsed.get());
    // "https://bank.example@evil.example" reads as the first host to a person and goes to
    // the second; a password in the address would reach the browser's history.
    return equals(g_uri_get_scheme(parsed.get()), "https") && host != nullptr && *host != '\0' &&
           g_uri_get_userinfo(parsed.get()) == nullptr;
}

}  // namespace sorvane::platform
