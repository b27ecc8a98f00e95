// The tokenizer.json reader on arbitrary files, and every file it accepts on a few texts: a
// refusal is fine, a crash or a read outside a buffer is not. Hebrew, a mark, a cut-short
// character and runs of blanks reach the splitting into words and the model's best split.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tokenizer = sorvane::ai::Tokenizer::parse(text);
    if (!tokenizer) {
        if (tokenizer.error().size() > 400) std::abort();
        return 0;
    }
    for (std::string_view sample : {"", "שלום עולם", "hello  world ", "caf\u00e9 \u05e9\u05b8\u05c1", "\u2581\u2581x",
                                    "a b\tc\n", "<s></s><unk>", "\U0001F3A7 \u0627\u0644\u0633\u0644\u0627\u0645"}) {
        auto encoded = tokenizer->encode(sample);
        if (encoded && encoded->ids.size() != encoded->attention_mask.size()) std::abort();
        if (encoded)
            for (const auto id : encoded->ids)
                if (id < 0) std::abort();
    }
    return 0;
}
