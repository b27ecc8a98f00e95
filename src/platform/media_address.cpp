/*
 * Helpers for the player stream's addresses: random hex for tokens, a comparison that reads every
 * byte, percent-encoding of a path into a URL, and decoding a requested path back into a checked
 * file path. The functions share no state.
 */
#include "platform/media_address.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/gobject_ptr.h"
#include "util/path_text.h"
#include "util/percent_decode.h"

namespace sorvane::platform {

std::expected<std::string, std::string> random_hex(std::size_t byte_count) {
    std::vector<unsigned char> bytes(byte_count);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // A signal interrupting the call is retried; any other failure ends with the error text.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(fmt::format("no random source: {}", g_strerror(errno)));
        filled += static_cast<std::size_t>(got);
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        // High nibble first: byte 0x3c becomes "3c", so byte_count bytes yield 2 * byte_count
        // digits.
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

bool same_token(std::string_view given, std::string_view token) {
    // Only the length can show in the timing; differing lengths return at once.
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::string percent_encode(std::string_view text) {
    const GCharPtr encoded(g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr));
    return encoded.get();
}

std::optional<std::filesystem::path> requested_file(std::string_view encoded) {
    auto decoded = util::percent_decode(encoded);
    if (!decoded) return std::nullopt;
    const std::filesystem::path file = util::path_from_text(*decoded);
    if (!file.is_absolute()) return std::nullopt;
    // Checked after decoding, so an encoded "%2E%2E" segment is caught as well.
    for (const auto& part : file)
        if (part == "." || part == "..") return std::nullopt;
    return file;
}

}  // namespace sorvane::platform
