#include "audio/input_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace sorvane::audio {

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
    // The system would stop reading the name at the NUL and open some other file.
    if (path.native().find('\0') != std::filesystem::path::string_type::npos)
        return std::unexpected(std::string("file name contained an unexpected NUL byte"));
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::unexpected(os_error_text(errno != 0 ? errno : EIO));
    InputFile input(file);
    // Unbuffered: a read asks the system for what the caller asked for, no more, so a
    // 12-byte signature test stays a 12-byte read.
    if (std::setvbuf(file, nullptr, _IONBF, 0) != 0) return std::unexpected(os_error_text(errno != 0 ? errno : EIO));
    return input;
}

std::expected<std::size_t, std::string> InputFile::read(std::span<std::byte> buffer) {
    errno = 0;
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_.get());
    if (std::ferror(file_.get())) return std::unexpected(os_error_text(errno != 0 ? errno : EIO));
    return count;
}

}  // namespace sorvane::audio
