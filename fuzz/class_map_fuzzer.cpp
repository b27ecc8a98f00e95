// The class-map parser on arbitrary files: a list of names or a refusal, one name at most per line.
#include <algorithm>
#include <cstdlib>

#include "ai/model_manager.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    auto names = sorvane::ai::parse_class_map(file.hold(data, size));
    if (names && names->size() > static_cast<std::size_t>(std::count(data, data + size, '\n')) + 1) std::abort();
    return 0;
}
