/*
 * Parses a precompiled character map and normalises text with it. The map holds a little-endian
 * 32-bit trie size in bytes, then the trie's 32-bit units, then NUL-ended UTF-8 replacement
 * strings. Only parse builds the object, so transform and normalize always work on a checked
 * layout. normalize cuts the text into grapheme clusters with ICU. A short cluster is replaced as
 * a whole when the trie maps it; otherwise each character the trie maps is replaced and the rest
 * is copied unchanged.
 */
#include "ai/precompiled_charsmap.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>

#include "util/utf8.h"

namespace sorvane::ai {

namespace {

// Every call needs at + 4 <= bytes.size(). parse checks this before each read.
std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// The fields of one double-array unit, as darts packs them.
std::size_t unit_offset(std::uint32_t unit) { return std::size_t(unit >> 10) << ((unit & (1u << 9)) >> 6); }
std::uint32_t unit_label(std::uint32_t unit) { return unit & ((1u << 31) | 0xFFu); }
bool unit_has_leaf(std::uint32_t unit) { return ((unit >> 8) & 1u) == 1u; }
std::uint32_t unit_value(std::uint32_t unit) { return unit & ((1u << 31) - 1); }

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// One grapheme iterator per thread: opening one loads ICU's rules, which costs more than
// normalising a query.
UBreakIterator* grapheme_iterator(UErrorCode& status) {
    // thread_local gives each thread its own iterator, because an ICU break iterator holds
    // per-text state. It is closed when the thread ends.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator;
    // A failed open leaves the pointer null and the error in status, which normalize checks before
    // any use.
    if (!iterator) iterator.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    return iterator.get();
}

}  // namespace

std::expected<PrecompiledCharsmap, std::string> PrecompiledCharsmap::parse(std::string_view blob) {
    if (blob.size() < 4) return std::unexpected("precompiled_charsmap is too short");
    const std::size_t trie_bytes = read_le32(blob, 0);
    // The trie size must be whole 4-byte units that fit after the 4-byte header. A 12-byte blob
    // allows at most 8 trie bytes, which is two units and leaves 0 bytes of replacements.
    if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4)
        return std::unexpected("precompiled_charsmap: trie size does not fit the data");
    std::vector<std::uint32_t> units(trie_bytes / 4);
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = read_le32(blob, 4 + 4 * i);
    std::string replacements(blob.substr(4 + trie_bytes));
    if (!util::is_valid_utf8(replacements))
        return std::unexpected("precompiled_charsmap: replacement strings are not valid UTF-8");
    return PrecompiledCharsmap(std::move(units), std::move(replacements));
}

std::optional<std::string_view> PrecompiledCharsmap::transform(std::string_view chunk) const {
    // An empty trie maps nothing.
    if (units_.empty()) return std::nullopt;
    // Longest-prefix search in darts' layout, keeping only the first (shortest) match. A
    // position outside the trie ends the search, where a damaged file would otherwise read
    // beyond it.
    std::size_t node = unit_offset(units_[0]);
    for (unsigned char byte : chunk) {
        // A NUL byte stops the search with no match.
        if (byte == 0) break;
        // Moving to a child XORs the current offset with the byte. The unit there belongs to this
        // parent only if its label equals that byte.
        node ^= byte;
        if (node >= units_.size()) return std::nullopt;
        const std::uint32_t unit = units_[node];
        if (unit_label(unit) != byte) return std::nullopt;
        node ^= unit_offset(unit);
        if (unit_has_leaf(unit)) {
            if (node >= units_.size()) return std::nullopt;
            // The leaf's value is a byte offset into replacements_. The replacement runs from
            // there to the next NUL or to the end.
            const std::size_t start = unit_value(units_[node]);
            if (start >= replacements_.size()) return std::nullopt;
            std::size_t end = replacements_.find('\0', start);
            if (end == std::string::npos) end = replacements_.size();
            std::string_view replacement(replacements_.data() + start, end - start);
            // A start inside a character would make invalid text.
            if (!util::is_valid_utf8(replacement)) return std::nullopt;
            return replacement;
        }
    }
    return std::nullopt;
}

std::expected<std::string, std::string> PrecompiledCharsmap::normalize(std::string_view text) const {
    // The iterator reports positions as 32-bit numbers.
    if (text.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        return std::unexpected("text is too long");
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* iterator = grapheme_iterator(status);
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    // setUText runs only if opening the UText succeeded, so the one status check below covers
    // both.
    if (U_SUCCESS(status)) ubrk_setUText(iterator, utext.get(), &status);
    if (U_FAILURE(status)) return std::unexpected(std::string("grapheme segmentation failed: ") + u_errorName(status));

    std::string out;
    out.reserve(text.size());
    std::int32_t start = ubrk_first(iterator);
    // Each pair of consecutive boundaries is one cluster, starting from the first boundary at 0.
    for (std::int32_t end = ubrk_next(iterator); end != UBRK_DONE; start = end, end = ubrk_next(iterator)) {
        const std::string_view grapheme = text.substr(start, end - start);
        // Clusters of 6 bytes or more are never looked up whole. A 3-byte character with a 2-byte
        // combining mark (5 bytes) may map as one cluster; a 7-byte cluster goes straight to the
        // per-character loop.
        if (grapheme.size() < 6) {
            if (auto replacement = transform(grapheme)) {
                out += *replacement;
                continue;
            }
        }
        // Each character's length comes from its UTF-8 lead byte. A character with no mapping is
        // copied as it stands.
        for (std::size_t at = 0; at < grapheme.size();) {
            const std::string_view character =
                grapheme.substr(at, util::utf8_sequence_length(grapheme[at]));
            if (auto replacement = transform(character)) out += *replacement;
            else out += character;
            at += character.size();
        }
    }
    return out;
}

}  // namespace sorvane::ai
