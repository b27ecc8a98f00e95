// Opening a file that came from outside for reading, refusing anything but a regular file.
//
// A path may name a FIFO, a device or a socket, whose open or first read can wait for ever for
// a writer that never comes: the thread that tried would be lost with everything it held.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace sorvane::util {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading, unbuffered. Fails with the system's text and error number
// ("No such file or directory (os error 2)", "Is a directory (os error 21)"), with "Not a
// regular file: {name}" for anything else that is not a regular file (the name's invalid
// UTF-8 replaced), and for a name holding a NUL byte. The kind of file is tested before the
// open and again on the opened file, which is opened without blocking, so a FIFO put in
// place between the two never holds the caller.
std::expected<FilePtr, std::string> open_regular_file(const std::filesystem::path& path);

// The text of an operating-system error number: its message, then "(os error N)".
std::string os_error_text(int error_number);

}  // namespace sorvane::util
