/*
 * Turns one UTF-8 text into model ids and an attention mask, using the parts read at load. Encode
 * splits the raw text at the added tokens that skip normalization. It runs each text piece through
 * the normalizer steps in order and splits the result again at the normalized added tokens. Each
 * remaining piece goes to append_word_ids, which applies the Metaspace pre-tokenizer and the
 * Unigram model. The collected ids are then truncated to leave room for the template's special
 * tokens, wrapped in the single template, and padded, with the mask marking pads as 0.
 */
#include "ai/tokenizer.h"

#include <unicode/uchar.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/std.h>

#include "util/utf8.h"
#include "util/whole_file.h"

namespace sorvane::ai {

namespace {

// One piece of a text split at added tokens: either text or a token's id.
struct Section {
    // Left empty when token holds an id; a section is text only when token is empty.
    std::string_view text;
    std::optional<std::int64_t> token;
};

// The code point of a well-formed UTF-8 sequence.
UChar32 code_point(std::string_view sequence) {
    // Each byte is read as unsigned first, so a lead byte above 0x7F does not sign-extend into the
    // masks below.
    const auto byte = [&](std::size_t i) { return static_cast<UChar32>(static_cast<unsigned char>(sequence[i])); };
    // The length picks the lead-byte mask: 0x1F keeps 5 bits of a two-byte lead, 0x0F keeps 4 bits
    // of a three-byte lead and 0x07 keeps 3 bits of a four-byte lead; each continuation byte adds
    // its low 6 bits.
    switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// White space here is the Unicode White_Space property through ICU, so a no-break space counts as
// well as the ASCII blanks.
bool is_white_space(std::string_view sequence) { return u_isUWhiteSpace(code_point(sequence)) != 0; }

// Where the white space that ends `text` begins (text.size() when there is none).
std::size_t trailing_space_start(std::string_view text) {
    std::size_t at = text.size();
    while (at > 0) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, so each test sees one
        // whole character.
        std::size_t before = at - 1;
        while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80) --before;
        if (!is_white_space(text.substr(before, at - before))) break;
        at = before;
    }
    // For "ab \t" this returns 2.
    return at;
}

// How many bytes of white space `text` starts with.
std::size_t leading_space_length(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Advances one whole character at a time, by the length its lead byte gives.
        const std::size_t length = util::utf8_sequence_length(text[at]);
        if (!is_white_space(text.substr(at, length))) break;
        at += length;
    }
    return at;
}

// Splits at the added tokens: at each position the leftmost token to match, the longest of
// those that match there. A token with lstrip or rstrip takes the white space beside it.
void split_at_tokens(std::string_view text, const std::vector<AddedToken>& tokens, std::vector<Section>& out) {
    std::size_t kept_from = 0;
    for (std::size_t at = 0; at < text.size();) {
        const AddedToken* found = nullptr;
        // Among the tokens matching at this byte, the longest wins; on equal length the earlier
        // one in the list stays, since only a strictly longer one replaces it.
        for (const auto& token : tokens)
            if (text.substr(at).starts_with(token.content) && (!found || token.content.size() > found->content.size()))
                found = &token;
        if (!found) {
            ++at;
            continue;
        }
        std::size_t start = at;
        std::size_t stop = at + found->content.size();
        // The white space before the token is taken in, but never back past kept_from, into text
        // already given to an earlier section or token. Example: in "a  <t>", lstrip moves start
        // from 3 to 1, so the text section is just "a".
        if (found->lstrip) start = std::max(trailing_space_start(text.substr(0, start)), kept_from);
        // The white space after the token is swallowed, so the next text section starts after it.
        if (found->rstrip) stop += leading_space_length(text.substr(stop));
        if (kept_from < start) out.push_back({text.substr(kept_from, start - kept_from), std::nullopt});
        out.push_back({{}, found->id});
        kept_from = stop;
        at += found->content.size();
    }
    // The text after the last token is the final section; with no token at all, the whole text is
    // one section.
    if (kept_from < text.size()) out.push_back({text.substr(kept_from), std::nullopt});
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::load(const std::filesystem::path& path) {
    auto text = util::read_whole_file(path);
    // A read failure names the path; readable contents go through parse like any other text.
    if (!text) return std::unexpected(fmt::format("cannot read {}: {}", path, text.error()));
    return parse(*text);
}

std::expected<Tokenizer, std::string> Tokenizer::parse(std::string_view json_text) {
    auto parts = read_tokenizer_json(json_text);
    if (!parts) return std::unexpected(parts.error());
    return Tokenizer(*std::move(parts));
}

std::expected<std::string, std::string> Tokenizer::normalize(std::string_view text) const {
    std::string normalized(text);
    // Steps run in the file's order, each on the previous step's output; the first failing step
    // ends normalization with its error.
    for (const auto& step : parts_.normalizer) {
        std::expected<std::string, std::string> next;
        if (const auto* charsmap = std::get_if<PrecompiledCharsmap>(&step)) next = charsmap->normalize(normalized);
        else {
            // A step that is not a charsmap is a Replace step, the only other kind
            // read_normalizer_step produces.
            const auto& replace = std::get<ReplaceStep>(step);
            next = replace.pattern.replace_all(normalized, replace.content);
        }
        if (!next) return std::unexpected(next.error());
        normalized = *std::move(next);
    }
    return normalized;
}

void Tokenizer::append_word_ids(std::string_view normalized, std::vector<std::int64_t>& ids) const {
    auto append = [&](std::string_view word) {
        auto word_ids = parts_.model.tokenize(word);
        ids.insert(ids.end(), word_ids.begin(), word_ids.end());
    };
    // Without Metaspace, the whole piece goes to the model as one word.
    if (!parts_.metaspace) return append(normalized);
    const Metaspace& metaspace = *parts_.metaspace;
    // With Metaspace set, an empty piece adds no ids.
    if (normalized.empty()) return;

    std::string text;
    // No replacement is prepended when the piece already starts with one or with a space, which
    // the loop turns into one anyway; so a piece never gains a doubled replacement at its start.
    if (metaspace.prepend && !normalized.starts_with(metaspace.replacement) && !normalized.starts_with(' '))
        text = metaspace.replacement;
    // Only the ASCII space byte becomes the replacement; other white space is kept as it is.
    for (char c : normalized) {
        if (c == ' ') text += metaspace.replacement;
        else text += c;
    }
    if (!metaspace.split) return append(text);
    // Every word begins with the replacement, except perhaps the first.
    std::size_t start = 0;
    // The search starts at 1, so a replacement at position 0 opens the first word instead of
    // cutting off an empty one. With replacement R and prepend set, "a b" becomes "RaRb" and
    // yields the words "Ra" and "Rb".
    for (std::size_t next = text.find(metaspace.replacement, 1); next != std::string::npos;
         next = text.find(metaspace.replacement, next + 1)) {
        append(std::string_view(text).substr(start, next - start));
        start = next;
    }
    append(std::string_view(text).substr(start));
}

std::expected<Encoding, std::string> Tokenizer::encode(std::string_view text) const {
    if (!util::is_valid_utf8(text)) return std::unexpected("text is not valid UTF-8");

    std::vector<std::int64_t> ids;
    std::vector<Section> raw_sections;
    // Ids of tokens matched in the raw text go straight out; only the text between them is
    // normalized.
    split_at_tokens(text, parts_.raw_tokens, raw_sections);
    for (const auto& raw : raw_sections) {
        if (raw.token) {
            ids.push_back(*raw.token);
            continue;
        }
        auto normalized = normalize(raw.text);
        if (!normalized) return std::unexpected(normalized.error());
        std::vector<Section> sections;
        // Normalized added tokens are matched only in the text the normalizer produced.
        split_at_tokens(*normalized, parts_.normalized_tokens, sections);
        for (const auto& section : sections) {
            if (section.token) ids.push_back(*section.token);
            else append_word_ids(section.text, ids);
        }
    }

    if (parts_.truncation) {
        std::size_t added = 0;
        // Parts with a value are special-token ids; the empty part stands for the text's own ids
        // and adds nothing to this count.
        for (const auto& part : parts_.single_template) added += part ? part->size() : 0;
        // This cannot wrap below zero, because read_truncation refuses a max_length smaller than
        // this same sum. Example: max_length 512 with a template adding 2 ids keeps at most 510.
        const std::size_t keep = parts_.truncation->max_length - added;
        if (ids.size() > keep) {
            // Cutting from the left keeps the last keep ids; otherwise the first keep ids are
            // kept.
            if (parts_.truncation->from_left) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(keep));
            else ids.resize(keep);
        }
    }

    Encoding encoding;
    for (const auto& part : parts_.single_template) {
        // The empty part is where the text's ids go, so a template of start token, text and end
        // token wraps them.
        const auto& part_ids = part ? *part : ids;
        encoding.ids.insert(encoding.ids.end(), part_ids.begin(), part_ids.end());
    }
    encoding.attention_mask.assign(encoding.ids.size(), 1);

    if (parts_.padding) {
        const Padding& padding = *parts_.padding;
        // Without a fixed length, the target is the encoding's own length, which the multiple then
        // rounds up. Example: 13 ids with multiple_of 8 become 16, with 3 pads.
        std::size_t length = padding.fixed_length.value_or(encoding.ids.size());
        if (padding.multiple_of > 0 && length % padding.multiple_of != 0)
            length += padding.multiple_of - length % padding.multiple_of;
        // A fixed length shorter than the encoding adds nothing; padding never cuts.
        if (length > encoding.ids.size()) {
            const std::size_t missing = length - encoding.ids.size();
            // Ids and mask get the same number of entries at the same end, pad_id in the ids and 0
            // in the mask, so both stay equally long.
            const auto at_ids = padding.on_left ? encoding.ids.begin() : encoding.ids.end();
            encoding.ids.insert(at_ids, missing, padding.pad_id);
            const auto at_mask = padding.on_left ? encoding.attention_mask.begin() : encoding.attention_mask.end();
            encoding.attention_mask.insert(at_mask, missing, 0);
        }
    }
    return encoding;
}

}  // namespace sorvane::ai
