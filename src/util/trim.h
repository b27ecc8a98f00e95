// Cutting characters off both ends of a text, for the readers of small text formats.
#pragma once

#include <string_view>

namespace sorvane::util {

// ASCII white space, as `std::isspace` knows it in the C locale.
inline constexpr std::string_view ascii_space = " \t\n\v\f\r";

// The text without the leading and trailing characters of `characters`; a text of nothing
// else becomes empty.
constexpr std::string_view trim(std::string_view text, std::string_view characters = ascii_space) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace sorvane::util
