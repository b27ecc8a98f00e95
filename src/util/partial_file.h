// A file written under a temporary name beside its destination and given the destination's
// name only when complete, so that no reader ever finds half a file under the real name and a
// write that breaks off leaves nothing behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::util {

class PartialFile {
public:
    // Creates "<destination>.partial-XXXXXX" in the destination's folder; a name of its own
    // per call, so that two writers of one destination never share a file.
    static std::expected<PartialFile, std::string> create(const std::filesystem::path& destination);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&&) = delete;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~PartialFile();

    // Writes all of the bytes; fails with the system's text, or "failed to write whole
    // buffer" when the file takes no more.
    std::expected<void, std::string> write(std::string_view bytes);

    // Flushes to disk, closes and renames over the destination, replacing what was there.
    std::expected<void, std::string> commit();

private:
    PartialFile(int fd, std::filesystem::path temporary, std::filesystem::path destination);

    int fd_;
    std::filesystem::path temporary_;
    std::filesystem::path destination_;
};

}  // namespace sorvane::util
