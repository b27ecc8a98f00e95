// The application's own origin, and the one kind of outside address the page may open.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::platform {

inline constexpr std::string_view app_scheme = "sorvane";
inline constexpr std::string_view app_host = "app";
// Where the window starts: the interface's index page.
inline constexpr std::string_view app_start_uri = "sorvane://app/";

// True for sorvane://app and every path under it; a look-alike host ("app.example"), another
// scheme, a port or user information is not the application.
bool is_app_origin(const std::string& uri);

// True for an absolute https URL with a host and no user information: the only addresses
// handed to the system browser.
bool is_https_url(const std::string& url);

}  // namespace sorvane::platform
