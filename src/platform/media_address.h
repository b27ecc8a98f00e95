// The player stream's addresses: the random token of each run, a file's path written into its
// URL, and a requested path read back into a file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform {

// byte_count bytes of the kernel's random source, as lower-case hexadecimal digits.
std::expected<std::string, std::string> random_hex(std::size_t byte_count);

// Compares every byte whatever the first difference, so the time taken says nothing of the token.
bool same_token(std::string_view given, std::string_view token);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") percent-encoded,
// "/" included, with upper-case digits.
std::string percent_encode(std::string_view text);

// The decoded path when it is absolute and has no "." or ".." component: such a path could name
// another file than the one whose registration is asked about. The decoded text is the path as
// the page knows it (a file URI for a name that is not UTF-8).
std::optional<std::filesystem::path> requested_file(std::string_view encoded);

}  // namespace sorvane::platform
