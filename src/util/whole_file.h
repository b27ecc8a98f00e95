// A file read or written in one piece.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::util {

// The file's bytes; fails with the system's text (a folder in its place fails too).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Creates or replaces the file through a PartialFile, so that an interrupted write leaves
// the old file or none, never half a new one.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace sorvane::util
