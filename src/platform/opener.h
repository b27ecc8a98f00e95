// "plugin:opener|open_url": hands an https address to the system's browser.
#pragma once

#include <expected>
#include <string>

namespace sorvane::platform {

// Anything but an https address is refused with "Not allowed to open url {}" before the
// system is asked; the system's own failure comes back as its text.
std::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace sorvane::platform
