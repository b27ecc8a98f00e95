// What a tokenizer.json describes, read and checked: every component the encoder does not
// implement is refused here, with an error that names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/onig_regex.h"
#include "ai/precompiled_charsmap.h"
#include "ai/unigram_model.h"

namespace sorvane::ai {

struct AddedToken {
    std::string content;
    std::int64_t id;
    bool lstrip;  // takes the white space on its left
    bool rstrip;  // takes the white space on its right
};

struct ReplaceStep {
    OnigRegex pattern;
    std::string content;
};

using NormalizerStep = std::variant<PrecompiledCharsmap, ReplaceStep>;

struct Metaspace {
    std::string replacement;
    bool prepend;  // a replacement is put before text that does not start with one
    bool split;    // words begin at every replacement
};

// One part of the single-text template: fixed ids, or none where the text's ids go.
using TemplatePart = std::optional<std::vector<std::int64_t>>;

struct Truncation {
    std::size_t max_length;  // special tokens included
    bool from_left;
};

struct Padding {
    std::optional<std::size_t> fixed_length;  // none: the batch's longest, for one text its own
    std::size_t multiple_of;                  // 0: none
    bool on_left;
    std::int64_t pad_id;
};

struct TokenizerParts {
    std::vector<AddedToken> raw_tokens;         // matched in the text as given
    std::vector<AddedToken> normalized_tokens;  // matched after normalisation
    std::vector<NormalizerStep> normalizer;
    std::optional<Metaspace> metaspace;
    UnigramModel model;
    std::vector<TemplatePart> single_template;
    std::optional<Truncation> truncation;
    std::optional<Padding> padding;
};

std::expected<TokenizerParts, std::string> read_tokenizer_json(std::string_view json_text);

}  // namespace sorvane::ai
