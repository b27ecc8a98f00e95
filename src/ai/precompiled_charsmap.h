// The "Precompiled" normalizer of a tokenizer.json: a SentencePiece character map, a
// double-array trie from UTF-8 byte strings to replacement strings, applied the way the
// reference tokenizer library applies it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::ai {

class PrecompiledCharsmap {
public:
    // The blob as stored (after base64): a 32-bit little-endian trie size in bytes, the trie's
    // 32-bit little-endian units, then the NUL-terminated replacement strings.
    static std::expected<PrecompiledCharsmap, std::string> parse(std::string_view blob);

    // The replacement of the shortest prefix of `chunk` that the map holds, if any.
    std::optional<std::string_view> transform(std::string_view chunk) const;

    // Goes by extended grapheme cluster: a cluster shorter than 6 bytes with a mapped prefix
    // is replaced whole by that prefix's replacement (dropping the rest of the cluster, as the
    // reference does); everything else is mapped code point by code point. `text` is UTF-8.
    std::expected<std::string, std::string> normalize(std::string_view text) const;

private:
    PrecompiledCharsmap(std::vector<std::uint32_t> units, std::string replacements)
        : units_(std::move(units)), replacements_(std::move(replacements)) {}

    std::vector<std::uint32_t> units_;
    std::string replacements_;
};

}  // namespace sorvane::ai
