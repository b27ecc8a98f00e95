/*
 * Writes a file under a unique temporary name and moves it onto its destination only on commit.
 * create() makes the temporary beside the destination, write() appends to it, and commit() syncs,
 * closes and renames it. An fd_ of -1 means the object no longer owns a temporary to remove: a
 * moved-from object has it, and commit sets it once fsync succeeds, cleaning up itself on any
 * later failure.
 */
#include "util/partial_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace sorvane::util {

namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

PartialFile::PartialFile(int fd, std::filesystem::path temporary, std::filesystem::path destination)
    : fd_(fd), temporary_(std::move(temporary)), destination_(std::move(destination)) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)) {}

PartialFile::~PartialFile() {
    // A moved-from object, or one that commit has already dealt with, has nothing to close or
    // remove.
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
}

std::expected<PartialFile, std::string> PartialFile::create(const std::filesystem::path& destination) {
    std::string name = destination.string() + ".partial-XXXXXX";
    // mkostemp replaces the six X's in place and creates the file, so name then holds the real
    // temporary path.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_text(errno));
    return PartialFile(fd, std::filesystem::path(std::move(name)), destination);
}

std::expected<void, std::string> PartialFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        // A write interrupted by a signal before any byte is retried; a short write loops on for
        // the remaining bytes.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(system_text(errno));
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> PartialFile::commit() {
    // Without the flush a crash soon after the rename could leave an empty file under the
    // real name, which would then count as present for good.
    if (::fsync(fd_) != 0) return std::unexpected(system_text(errno));
    // fd_ is cleared before close so that, whatever close does, the destructor never touches the
    // descriptor or the file again.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        return std::unexpected(system_text(error));
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        return std::unexpected(system_text(error));
    }
    return {};
}

}  // namespace sorvane::util
