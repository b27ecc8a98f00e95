// A file's identity in the library: the SHA-256 of its whole content.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace sorvane::audio {

// The digest as 64 lower-case hexadecimal characters. The file is read once, front to back,
// in blocks of 64 KiB, so memory stays flat whatever its size. An error is the operating
// system's text for the failed open or read.
std::expected<std::string, std::string> hash_file_sha256(const std::filesystem::path& path);

}  // namespace sorvane::audio
