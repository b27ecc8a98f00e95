#include "commands/fts_query.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sorvane::commands {

namespace {

// The code points of Unicode's White_Space property.
constexpr std::array<char32_t, 25> white_space = {
    U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u2001', U'\u2002', U'\u2003',
    U'\u2004', U'\u2005', U'\u2006', U'\u2007', U'\u2008', U'\u2009', U'\u200A', U'\u2028', U'\u2029', U'\u202F',
    U'\u205F', U'\u3000'};

bool is_white_space(char32_t c) { return std::ranges::find(white_space, c) != white_space.end(); }

// The length in bytes of the UTF-8 sequence at `at` when it is white space, else 0. A byte
// that starts no well-formed sequence is never white space.
std::size_t white_space_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return is_white_space(c) ? length : 0;
}

}  // namespace

bool is_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t space = white_space_length(text, at);
        if (space == 0) return false;
        at += space;
    }
    return true;
}

std::string nul_as_space(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '\0', ' ');
    return spaced;
}

std::string fts_expression(std::string_view query) {
    std::string expression;
    bool in_word = false;
    for (std::size_t at = 0; at < query.size();) {
        if (const std::size_t space = white_space_length(query, at); space > 0) {
            if (in_word) expression += '"';
            in_word = false;
            at += space;
            continue;
        }
        if (!in_word) expression += expression.empty() ? "\"" : " \"";
        in_word = true;
        if (query[at] != '"') expression += query[at];
        ++at;
    }
    if (in_word) expression += '"';
    return expression;
}

}  // namespace sorvane::commands
