/*
 * Opens an https address with the system's default handler after is_https_url accepts it; a
 * refused address never reaches the system.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include "platform/gobject_ptr.h"
#include "platform/origin.h"

namespace sorvane::platform {

std::expected<void, std::string> open_in_browser(const std::string& url) {
    if (!is_https_url(url)) return std::unexpected("Not allowed to open url " + url);
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
        GErrorPtr error(raw_error);
        // A failure without an error object still returns a message.
        return std::unexpected(std::string(error ? error->message : "cannot open the browser"));
    }
    return {};
}

}  // namespace sorvane::platform
