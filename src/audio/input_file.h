// A file opened for reading, whose failures carry the operating system's own message and
// error number, the form the interface shows for a file that cannot be read. Only a regular
// file opens (see util::open_regular_file).
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "util/regular_file.h"

namespace sorvane::audio {

class InputFile {
public:
    // Fails with, for example, "No such file or directory (os error 2)" or "Not a regular
    // file: {name}"; a name holding a NUL byte is refused before the system sees it.
    static std::expected<InputFile, std::string> open(const std::filesystem::path& path);

    // Reads up to buffer.size() bytes straight from the file (no buffering in between);
    // returns how many it got, 0 at the end of the file.
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer);

private:
    explicit InputFile(util::FilePtr file) : file_(std::move(file)) {}

    util::FilePtr file_;
};

// The text of an operating-system error number: its message, then "(os error N)".
std::string os_error_text(int error_number);

}  // namespace sorvane::audio
