// The interface's files, compiled into the program: the page, its script and style sheet, the
// favicon, the legal texts and the two package lists, each stored Brotli-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::app {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/legal/terms_en.md", ...
    std::span<const std::uint8_t> brotli;
    std::size_t size;  // once decompressed
};

struct ServedAsset {
    std::string content_type;
    std::string bytes;
};

// The build-time table, ordered by path.
std::span<const EmbeddedAsset> embedded_assets();

// The default window icon: 16 x 16 pixels, RGBA, rows top to bottom, not premultiplied.
std::span<const std::uint8_t> window_icon_rgba();

// Answers a request of the page for `request_path` (as the URL carries it: percent-encoded,
// with its leading "/"). A path that names no asset gets the page itself, so that a reload on
// any path shows the interface; nothing is served only when the page is missing too.
std::optional<ServedAsset> serve_asset(std::string_view request_path);

}  // namespace sorvane::app
