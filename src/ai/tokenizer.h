// The sentence-embedding model's tokenizer, read from its tokenizer.json: the ids must be
// exactly those of the reference tokenizer library that the model was trained with. Only what
// the XLM-R SentencePiece family uses is implemented (see tokenizer_json.h); a file with
// anything else is refused at load.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai/tokenizer_json.h"

namespace sorvane::ai {

struct Encoding {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> attention_mask;
};

class Tokenizer {
public:
    static std::expected<Tokenizer, std::string> load(const std::filesystem::path& path);
    static std::expected<Tokenizer, std::string> parse(std::string_view json_text);

    // One text with the special tokens added, truncated and padded as the file says. Fails
    // only for text that is not UTF-8.
    std::expected<Encoding, std::string> encode(std::string_view text) const;

private:
    explicit Tokenizer(TokenizerParts parts) : parts_(std::move(parts)) {}

    std::expected<std::string, std::string> normalize(std::string_view text) const;
    void append_word_ids(std::string_view normalized, std::vector<std::int64_t>& ids) const;

    TokenizerParts parts_;
};

}  // namespace sorvane::ai
