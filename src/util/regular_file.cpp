#include "util/regular_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/utf8.h"

namespace sorvane::util {

namespace {

std::string not_regular(const std::filesystem::path& path, mode_t mode) {
    if (S_ISDIR(mode)) return os_error_text(EISDIR);
    return fmt::format("Not a regular file: {}", to_valid_utf8(path.filename().string()));
}

}  // namespace

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

std::expected<FilePtr, std::string> open_regular_file(const std::filesystem::path& path) {
    // The system would stop reading the name at the NUL and open some other file.
    if (path.native().find('\0') != std::filesystem::path::string_type::npos)
        return std::unexpected(std::string("file name contained an unexpected NUL byte"));

    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(path, info.st_mode));

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular(path, info.st_mode));
    }
    // Reads of a regular file do not block anyway; the flag is dropped so nothing else sees it.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error != 0 ? error : EIO));
    }
    // Unbuffered: a read asks the system for what the caller asked for, no more, so a 12-byte
    // signature test stays a 12-byte read, and a caller's own buffer is the only one.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

}  // namespace sorvane::util
