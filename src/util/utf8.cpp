/*
 * Checks, repairs and trims UTF-8 byte by byte. sequence_length is the single test of
 * well-formedness, shared by validation, repair and trimming; decode and is_white_space act only
 * on sequences it accepted, and incomplete_utf8_tail applies the same lead and second-byte ranges
 * to the text's end.
 */
#include "util/utf8.h"

#include <algorithm>
#include <cstdint>

namespace sorvane::util {

namespace {

// Length of the well-formed sequence at the start of text, or 0 when there is none.
std::size_t sequence_length(std::string_view text) {
    // byte(0) is read unchecked, so the text must not be empty; continuation checks its index, so
    // a sequence cut off by the end of the text gives 0.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        std::uint8_t second = byte(1);
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        std::uint8_t second = byte(1);
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// The number of bytes a lead byte announces; 0 for a continuation or a byte that leads nothing.
std::size_t announced_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char32_t decode(std::string_view sequence) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sequence[i]); };
    if (sequence.size() == 1) return byte(0);
    // The lead keeps its low 7 - size bits (0x7F >> 2 is 0x1F, >> 3 is 0x0F, >> 4 is 0x07), then
    // each continuation adds six: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = byte(0) & (0x7F >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

}  // namespace

// Walks back over continuation bytes to the last lead. Ending E2 82: E2 wants 3 bytes, only 2 are
// there, and 82 is a fitting second byte, so 2 is returned; a lone trailing C3 gives 1; ASCII or a
// whole character gives 0.
std::size_t incomplete_utf8_tail(std::string_view text) {
    // A cut character has at most three bytes.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
        const auto byte = static_cast<std::uint8_t>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t wanted = announced_length(byte);
        if (wanted <= back) return 0;
        // Only a tail that is a true beginning of that character may wait for the rest.
        if (back == 1) return back;
        const auto second = static_cast<std::uint8_t>(text[text.size() - back + 1]);
        // A tail such as E0 80 or ED A0 could never be completed into a valid character, so it
        // gives 0.
        const bool fits = byte == 0xE0 ? second >= 0xA0 : byte == 0xED ? second <= 0x9F
                        : byte == 0xF0 ? second >= 0x90 : byte == 0xF4 ? second <= 0x8F : true;
        return fits ? back : 0;
    }
    return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        // An invalid sequence ends the trim, so everything from it on is kept.
        if (length == 0 || !is_white_space(decode(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // At most three continuation bytes are stepped over, so last holds one to four bytes; E3
        // 80 80 (U+3000) is one whole sequence and is removed.
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        const std::string_view last = text.substr(start);
        if (sequence_length(last) != last.size() || !is_white_space(decode(last))) break;
        text.remove_suffix(last.size());
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = sequence_length(text);
        // Each byte that starts no valid sequence is replaced on its own and scanning resumes at
        // the next byte: E2 82 41 yields two U+FFFD and then A.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace sorvane::util
