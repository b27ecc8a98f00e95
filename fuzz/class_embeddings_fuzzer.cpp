// The class-embedding cache reader on arbitrary files: a list of entries or a short refusal,
// never a crash, whatever the nesting.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/class_embeddings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = sorvane::ai::parse_class_embeddings(text);
    if (!entries && entries.error().size() > 400) std::abort();
    // What was read is written back and reads again as the same entries (a non-finite value
    // is written as null, which the reader refuses).
    if (entries) {
        auto again = sorvane::ai::parse_class_embeddings(sorvane::ai::class_embeddings_json(*entries));
        if (again && *again != *entries) std::abort();
    }
    return 0;
}
