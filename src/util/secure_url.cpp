#include "util/secure_url.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <string>

namespace sorvane::util {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct PartDeleter {
    void operator()(char* part) const { curl_free(part); }
};
using Part = std::unique_ptr<char, PartDeleter>;

// The part, or none when the address lacks it.
Part url_part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return nullptr;
    return Part(text);
}

bool is_loopback_host(const char* host) {
    return std::string_view(host) == "127.0.0.1" || std::string_view(host) == "[::1]" ||
           strcasecmp(host, "localhost") == 0;
}

}  // namespace

bool is_https_or_loopback_url(std::string_view url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return false;
    if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;

    // Credentials in the address are never ours to send, and they are how a host in front
    // of the "@" passes for the one connected to.
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
        if (url_part(parsed.get(), part)) return false;
    }
    const Part scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    const Part host = url_part(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host || *host == '\0') return false;
    if (std::string_view(scheme.get()) == "https") return true;
    return std::string_view(scheme.get()) == "http" && is_loopback_host(host.get());
}

}  // namespace sorvane::util
