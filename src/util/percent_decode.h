// Reading back a percent-encoded text (a file URI's path, a requested URL path).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::util {

// The bytes the text stands for, every "%XX" decoded (either case of hexadecimal digit). None
// when a "%" is not followed by two hexadecimal digits, or when an escape stands for a NUL
// byte: such a text names no file, and a NUL would cut a name short where the system reads it.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace sorvane::util
