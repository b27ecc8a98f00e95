#include "util/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "util/partial_file.h"

namespace sorvane::util {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::unexpected(std::generic_category().message(errno));
    std::string text;
    char buffer[64 * 1024];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, read);
    if (std::ferror(file.get())) return std::unexpected(std::generic_category().message(errno));
    return text;
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& destination, std::string_view bytes) {
    auto file = PartialFile::create(destination);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

}  // namespace sorvane::util
