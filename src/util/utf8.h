// Text that crosses into JSON or the log must be UTF-8; file names from disk need not be.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::util {

bool is_valid_utf8(std::string_view text);

// The length of the sequence that `lead` begins in well-formed UTF-8.
inline std::size_t utf8_sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// The text with every byte that does not belong to a well-formed UTF-8 sequence (including
// overlong forms and encoded surrogates) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The length of a sequence cut short at the end of the text: a lead byte followed by fewer
// continuation bytes than it announces, which the rest of the character may still complete.
// 0 when the text ends on a whole character (or on bytes no continuation could mend).
std::size_t incomplete_utf8_tail(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end. Expects valid
// UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace sorvane::util
