/*
 * Serves the interface's embedded files. A request path loses one trailing slash, is
 * percent-decoded and stripped of its leading slash, and is then tried as given, with ".html", as
 * a folder's index.html and finally as index.html. The first match is Brotli-decompressed and gets
 * a content type from its extension.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "log/log.h"
#include "util/percent_decode.h"

namespace sorvane::app {

namespace {

const EmbeddedAsset* find_asset(std::string_view key) {
    auto table = embedded_assets();
    // A linear scan on the exact path, leading slash included.
    auto found = std::ranges::find(table, key, &EmbeddedAsset::path);
    return found == table.end() ? nullptr : &*found;
}

std::string_view content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
    }};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // The dot only counts after the last slash: "/legal.v1/terms" has no extension and gets
    // octet-stream, while "/app.js" gets ".js".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        auto extension = path.substr(dot);
        for (const auto& [known, type] : types) {
            if (known == extension) return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    std::string bytes(asset.size, '\0');
    std::size_t decoded_size = bytes.size();
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
    // Success needs both a clean decode and exactly the recorded size; any other byte count is
    // treated as corrupt.
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size, out) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded_size != asset.size) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    // A path with a bad escape names no asset, so it gets the page like any other such path.
    std::string path = util::percent_decode(request_path).value_or("");
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    const EmbeddedAsset* asset = nullptr;
    // For "/about" the tries are "/about", "/about.html", "/about/index.html", then "/index.html".
    for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        if ((asset = find_asset("/" + candidate)) != nullptr) break;
    }
    if (asset == nullptr) return std::nullopt;

    auto bytes = decompress(*asset);
    // A corrupt asset serves nothing and does not fall back to the page.
    if (!bytes) {
        log::error("sorvane_lib::app::assets", "embedded asset does not decompress", {{"path", asset->path}});
        return std::nullopt;
    }
    return ServedAsset{.content_type = std::string(content_type_of(asset->path)), .bytes = std::move(*bytes)};
}

}  // namespace sorvane::app
