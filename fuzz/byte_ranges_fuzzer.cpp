// The Range header parser: the first eight bytes are the file's size, the rest is the header.
// Every range it gives lies inside the file, first byte before last.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t file_size = 0;
    if (size < sizeof file_size) return 0;
    std::memcpy(&file_size, data, sizeof file_size);
    const std::string_view header(reinterpret_cast<const char*>(data) + sizeof file_size, size - sizeof file_size);

    const auto ranges = sorvane::platform::requested_ranges(header, file_size);
    if (!ranges) return 0;
    for (const auto& range : *ranges)
        if (range.first > range.last || range.last >= file_size) std::abort();
    return 0;
}
