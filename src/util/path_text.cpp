/*
 * Turns a path into text for transport and back. path_to_text keeps UTF-8 as it is and
 * percent-encodes any other absolute path into a file URI. path_from_text recognises such a URI
 * and decodes its bytes, taking any other text as a path just as it stands.
 */
#include "util/path_text.h"

#include <optional>

#include "util/percent_decode.h"
#include "util/utf8.h"

namespace sorvane::util {

namespace {

constexpr std::string_view file_scheme = "file://";
constexpr std::string_view hex_digits = "0123456789ABCDEF";

bool travels_bare(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
}

// The bytes of a file URI's path; none when it is not one that path_to_text could have written
// (another host, a query or fragment, a bad escape, a NUL).
std::optional<std::string> file_uri_bytes(std::string_view text) {
    if (!text.starts_with(file_scheme)) return std::nullopt;
    text.remove_prefix(file_scheme.size());
    if (text.starts_with("localhost/")) text.remove_prefix(std::string_view("localhost").size());
    if (!text.starts_with('/') || text.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    return percent_decode(text);
}

}  // namespace

std::string path_to_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (is_valid_utf8(bytes)) return bytes;
    if (!path.is_absolute()) return to_valid_utf8(bytes);
    std::string text(file_scheme);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (travels_bare(byte)) {
            text += c;
        } else {
            text += '%';
            // Every other byte becomes "%" and two uppercase digits, the high nibble from byte >>
            // 4 and the low from byte & 0x0F: 0xFF becomes "%FF".
            text += hex_digits[byte >> 4];
            text += hex_digits[byte & 0x0F];
        }
    }
    return text;
}

std::filesystem::path path_from_text(std::string_view text) {
    if (auto bytes = file_uri_bytes(text)) return std::filesystem::path(std::move(*bytes));
    // Any other text, a file URI with a query, another host or a bad escape included, is taken as
    // the path's raw bytes.
    return std::filesystem::path(std::string(text));
}

}  // namespace sorvane::util
