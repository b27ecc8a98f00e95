// The command get_published_version: the version the product's web site publishes in its
// version.json, for the About tab's update check. The page cannot read another site's answer
// from its own origin, so the back end asks.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace sorvane::commands {

// From the start of connecting to the end of the response.
inline constexpr std::chrono::seconds version_check_timeout{10};

// The "version" text of the site's answer. Only a 2xx answer whose body is a JSON object with a
// text member "version" counts: an error page, a login portal's HTML or a number is a failure,
// never a version that differs from ours.
std::expected<std::string, std::string> read_published_version(long status, std::string_view body);

// GETs {site}/version.json. The site must be an https address (the machine's own loopback is
// let through for tests); nothing is downloaded or installed beyond the document.
std::expected<std::string, std::string> fetch_published_version(std::string_view site);

}  // namespace sorvane::commands
