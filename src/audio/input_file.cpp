/*
 * Opens regular files through util::open_regular_file and reads them with fread, turning each
 * failure into operating-system error text.
 */
#include "audio/input_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace sorvane::audio {

std::string os_error_text(int error_number) { return util::os_error_text(error_number); }

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
    auto file = util::open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    return InputFile(std::move(*file));
}

std::expected<std::size_t, std::string> InputFile::read(std::span<std::byte> buffer) {
    // errno is cleared first so that a stale value is never reported; if the stream fails without
    // setting it, EIO is used.
    errno = 0;
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_.get());
    if (std::ferror(file_.get())) return std::unexpected(os_error_text(errno != 0 ? errno : EIO));
    return count;
}

}  // namespace sorvane::audio
