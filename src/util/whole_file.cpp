#include "util/whole_file.h"

#include <sys/stat.h>

#include <algorithm>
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
    // Read straight into a string of the file's size: growing it chunk by chunk would copy and
    // fault in a large file several times over.
    std::string text;
    struct stat info{};
    if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode)) text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            // Full: grow only if the file goes on (it may have grown, or have no size).
            const int next = std::fgetc(file.get());
            if (next == EOF) break;
            text.resize(std::max<std::size_t>(2 * text.size(), 64 * 1024));
            text[filled++] = static_cast<char>(next);
        }
        const std::size_t read = std::fread(text.data() + filled, 1, text.size() - filled, file.get());
        if (read == 0) break;
        filled += read;
    }
    if (std::ferror(file.get())) return std::unexpected(std::generic_category().message(errno));
    text.resize(filled);
    return text;
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& destination, std::string_view bytes) {
    auto file = PartialFile::create(destination);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

}  // namespace sorvane::util
