/*
 * Fetches and checks the version the site publishes. fetch_published_version builds the
 * version.json address, refuses anything that is not https or loopback, and GETs it within the
 * fixed timeout. It then hands the status and body to read_published_version, which accepts only a
 * 2xx answer that is a JSON object with a text "version".
 */
#include "commands/published_version.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/http_client.h"
#include "util/secure_url.h"

namespace sorvane::commands {

std::expected<std::string, std::string> read_published_version(long status, std::string_view body) {
    if (!util::is_success(status)) return std::unexpected(fmt::format("the site answered HTTP {}", status));
    // With no callback and exceptions turned off, bad input becomes a discarded value to test for
    // instead of a throw.
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return std::unexpected(std::string("the site's answer is not JSON"));
    if (!document.is_object()) return std::unexpected(std::string("the site's answer is not a JSON object"));
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string())
        return std::unexpected(std::string("the site's answer has no text \"version\""));
    return version->get<std::string>();
}

std::expected<std::string, std::string> fetch_published_version(std::string_view site) {
    const std::string url = fmt::format("{}/version.json", site);
    // The check runs on the joined URL, so the scheme given with the site decides whether the
    // request is made at all.
    if (!util::is_https_or_loopback_url(url)) return std::unexpected(fmt::format("not an https address: {}", url));
    auto client = util::HttpClient::create(version_check_timeout);
    if (!client) return std::unexpected(client.error());
    const auto response = client->get(url);
    if (!response) return std::unexpected(response.error());
    // A transport failure has already returned above; a non-2xx status becomes an error text
    // there.
    return read_published_version(response->status, response->body);
}

}  // namespace sorvane::commands
