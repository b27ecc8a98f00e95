/*
 * Decodes percent escapes byte by byte, refusing a short or non-hexadecimal escape and an escape
 * for NUL.
 */
#include "util/percent_decode.h"

namespace sorvane::util {

namespace {

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // A "%" needs two more characters after it: in "a%4", at i = 1 only 2 characters remain,
        // so the text is refused.
        if (text.size() - i < 3) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        // "%2F" gives 2 * 16 + 15 = 47; skipping 2 here plus the loop's own step moves past all
        // three characters.
        i += 2;
    }
    return bytes;
}

}  // namespace sorvane::util
