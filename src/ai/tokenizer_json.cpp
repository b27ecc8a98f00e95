/*
 * Reads a tokenizer.json into TokenizerParts and refuses, with an error naming it, any component
 * or option the tokenizer does not implement. The text is first checked for a byte-order mark and
 * for its nesting depth. VocabularyStreamingReader then parses it, building the JSON tree but
 * diverting the model's vocabulary into a list. Top-level members and the decoder are checked, and
 * then each component is read from the tree in turn; the template comes before the truncation,
 * whose max_length must leave room for the template's ids. A missing or mistyped member makes
 * nlohmann throw, and the outer catch turns that into an error.
 */
#include "ai/tokenizer_json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <set>

#include "util/json_depth.h"
#include "util/utf8.h"

namespace sorvane::ai {

namespace {

using nlohmann::json;
template <typename T>
using Result = std::expected<T, std::string>;

// The real files nest five levels deep; the tree is built, copied and printed recursively.
constexpr std::size_t max_nesting = 64;
// An id is a 32-bit unsigned number in the reference library.
constexpr std::uint64_t max_id = std::numeric_limits<std::uint32_t>::max();
// No text is padded beyond this many tokens: a larger length could only exhaust the memory.
constexpr std::uint64_t max_padding = 65'536;

// At most this much of a refused value is quoted, so that an error stays one short line.
std::string shortened(std::string text, std::size_t most = 60) {
    // Text of at most `most` bytes comes back unchanged.
    if (text.size() <= most) return text;
    // The cut moves back over continuation bytes so it lands on a lead byte, never inside a
    // character. Example: with most 60 and a three-byte character starting at byte 59, the cut is
    // at 59.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    // The ellipsis marks that text was dropped.
    return text + "\u2026";
}

// Strings are quoted raw, without JSON quotes or escapes; any other value is quoted as its JSON
// text.
std::string shown(const json& value) { return shortened(value.is_string() ? value.get<std::string>() : value.dump()); }

std::string unsupported(std::string_view component, const json& type) {
    return fmt::format("tokenizer: unsupported {} \"{}\"", component, shown(type));
}

// A whole number in [0, most]: a real such as 3.5 or a negative count is refused, not cut.
Result<std::uint64_t> read_count(const json& value, std::string_view name, std::uint64_t most) {
    // nlohmann stores a parsed non-negative integer as unsigned and a negative one as signed,
    // while a real number is neither. So 3.5 fails here, and -1 fails the sign test before an
    // unsigned read could wrap it.
    const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (!whole || value.get<std::uint64_t>() > most)
        return std::unexpected(fmt::format("tokenizer: {} must be a whole number from 0 to {}, not {}", name, most,
                                           shown(value)));
    return value.get<std::uint64_t>();
}

Result<std::int64_t> read_id(const json& value, std::string_view name) {
    // The id is capped at the 32-bit maximum and widened to the signed 64-bit type that the id
    // vectors hold.
    auto id = read_count(value, name, max_id);
    if (!id) return std::unexpected(id.error());
    return static_cast<std::int64_t>(*id);
}

std::optional<std::string> base64_decode(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Only padded input is taken: a length that is not a multiple of 4 is refused.
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two trailing '=' count as padding; any other '=' is not in the alphabet and fails
    // the lookup below.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    // Each symbol adds 6 bits, and a byte is emitted whenever 8 are gathered, so bit_count stays
    // below 8 after each step. Bits shifted out of the top of the 32-bit word are never read
    // again. A final group with two '=' has two symbols, or 12 bits: that gives one byte, and the
    // 4 bits left over are dropped.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const std::size_t value = alphabet.find(text[i]);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    return out;
}

Result<std::vector<AddedToken>> read_added_tokens(const json& list, bool normalized) {
    std::vector<AddedToken> tokens;
    for (const auto& entry : list) {
        // This runs once for each value of normalized, so every entry lands in exactly one of the
        // two lists; an entry without the member counts as not normalized.
        if (entry.value("normalized", false) != normalized) continue;
        if (entry.value("single_word", false))
            return std::unexpected(fmt::format("tokenizer: added token \"{}\" with single_word is not supported",
                                               entry.at("content").get<std::string>()));
        auto id = read_id(entry.at("id"), "an added token's id");
        if (!id) return std::unexpected(id.error());
        AddedToken token{entry.at("content").get<std::string>(), *id, entry.value("lstrip", false),
                         entry.value("rstrip", false)};
        // An empty token would match at every position, and split_at_tokens advances past a match
        // by its length, so its scan would never move.
        if (token.content.empty()) return std::unexpected("tokenizer: an added token is empty");
        tokens.push_back(std::move(token));
    }
    return tokens;
}

Result<NormalizerStep> read_normalizer_step(const json& step) {
    const auto& type = step.at("type");
    if (type == "Precompiled") {
        // The file holds the blob as base64; PrecompiledCharsmap::parse gets the decoded bytes,
        // and its error is prefixed below.
        auto blob = base64_decode(step.at("precompiled_charsmap").get<std::string>());
        if (!blob) return std::unexpected("tokenizer: precompiled_charsmap is not valid base64");
        auto charsmap = PrecompiledCharsmap::parse(*blob);
        if (!charsmap) return std::unexpected("tokenizer: " + charsmap.error());
        return *std::move(charsmap);
    }
    if (type == "Replace") {
        const auto& pattern = step.at("pattern");
        std::string regex;
        // A Regex pattern is compiled as given; a String pattern is escaped first, so it matches
        // literally.
        if (pattern.contains("Regex")) regex = pattern.at("Regex").get<std::string>();
        else if (pattern.contains("String")) regex = OnigRegex::escape(pattern.at("String").get<std::string>());
        else return std::unexpected("tokenizer: Replace normalizer without a pattern");
        auto compiled = OnigRegex::compile(regex);
        // The error quotes the pattern that was compiled, which for a String pattern is the
        // escaped form.
        if (!compiled)
            return std::unexpected(fmt::format("tokenizer: Replace pattern \"{}\": {}", regex, compiled.error()));
        return ReplaceStep{*std::move(compiled), step.at("content").get<std::string>()};
    }
    return std::unexpected(unsupported("normalizer", type));
}

Result<std::vector<NormalizerStep>> read_normalizer(const json& normalizer) {
    std::vector<NormalizerStep> steps;
    // A null normalizer gives no steps, so the text passes through unchanged.
    if (normalizer.is_null()) return steps;
    const bool sequence = normalizer.at("type") == "Sequence";
    // A Sequence supplies its list, and any other normalizer is read as a one-step list, so both
    // go through the same loop. A Sequence nested inside another reaches read_normalizer_step and
    // is refused as unsupported.
    for (const auto& step : sequence ? normalizer.at("normalizers") : json::array({normalizer})) {
        auto read = read_normalizer_step(step);
        if (!read) return std::unexpected(read.error());
        steps.push_back(*std::move(read));
    }
    return steps;
}

Result<std::optional<Metaspace>> read_pre_tokenizer(const json& pre_tokenizer) {
    // Without a pre-tokenizer, the model gets each piece whole.
    if (pre_tokenizer.is_null()) return std::nullopt;
    const auto& type = pre_tokenizer.at("type");
    if (type != "Metaspace") return std::unexpected(unsupported("pre_tokenizer", type));
    // prepend starts as true and is settled below; split defaults to true.
    Metaspace metaspace{pre_tokenizer.at("replacement").get<std::string>(), true, pre_tokenizer.value("split", true)};
    // Words are cut at the replacement: it must be one whole character, or the cuts would
    // fall inside characters.
    const std::string& replacement = metaspace.replacement;
    // The replacement is one character only if its lead byte's length equals the whole string's
    // length and the bytes are valid UTF-8.
    if (replacement.empty() || util::utf8_sequence_length(replacement[0]) != replacement.size() ||
        !util::is_valid_utf8(replacement))
        return std::unexpected(
            fmt::format("tokenizer: the Metaspace replacement must be one character, not \"{}\"", shown(replacement)));
    // Files written before prepend_scheme existed say add_prefix_space.
    if (pre_tokenizer.contains("prepend_scheme")) {
        const auto& scheme = pre_tokenizer.at("prepend_scheme");
        // Only never and always are accepted; any other scheme is refused.
        if (scheme == "never") metaspace.prepend = false;
        else if (scheme != "always") return std::unexpected(unsupported("Metaspace prepend_scheme", scheme));
    } else {
        metaspace.prepend = pre_tokenizer.value("add_prefix_space", true);
    }
    return metaspace;
}

Result<std::vector<TemplatePart>> read_post_processor(const json& processor) {
    std::vector<TemplatePart> parts;
    if (processor.is_null()) {
        // Without a post-processor, the template is one empty part, so the encoding is the text's
        // ids alone.
        parts.push_back(std::nullopt);
        return parts;
    }
    const auto& type = processor.at("type");
    if (type != "TemplateProcessing") return std::unexpected(unsupported("post_processor", type));
    const auto& specials = processor.at("special_tokens");
    for (const auto& item : processor.at("single")) {
        if (item.contains("Sequence")) {
            // Only the single-sequence template is read, and a part naming any sequence other than
            // A is refused.
            if (item.at("Sequence").at("id") != "A")
                return std::unexpected("tokenizer: the single template uses a second sequence");
            parts.push_back(std::nullopt);
        } else if (item.contains("SpecialToken")) {
            const auto name = item.at("SpecialToken").at("id").get<std::string>();
            if (!specials.contains(name))
                return std::unexpected(fmt::format("tokenizer: template token \"{}\" is not defined", name));
            std::vector<std::int64_t> ids;
            // A special token may stand for several ids, which are inserted in order.
            for (const auto& id : specials.at(name).at("ids")) {
                auto read = read_id(id, "a template token's id");
                if (!read) return std::unexpected(read.error());
                ids.push_back(*read);
            }
            parts.push_back(std::move(ids));
        } else {
            return std::unexpected(unsupported("template item", item));
        }
    }
    return parts;
}

Result<UnigramModel> read_model(const json& model, std::vector<std::pair<std::string, double>> vocabulary) {
    const auto& type = model.at("type");
    if (type != "Unigram") return std::unexpected(unsupported("model", type));
    if (model.value("byte_fallback", false)) return std::unexpected("tokenizer: Unigram byte_fallback is not supported");
    if (!model.contains("unk_id") || model.at("unk_id").is_null())
        return std::unexpected("tokenizer: Unigram model without unk_id");
    // unk_id must be present, not null, and a whole number no larger than the 32-bit maximum.
    auto unknown_id = read_count(model.at("unk_id"), "Unigram unk_id", max_id);
    if (!unknown_id) return std::unexpected(unknown_id.error());
    // The vocabulary comes from the streaming reader, because the tree holds only an empty list in
    // its place.
    auto created = UnigramModel::create(std::move(vocabulary), *unknown_id);
    if (!created) return std::unexpected("tokenizer: " + created.error());
    return created;
}

Result<std::optional<Truncation>> read_truncation(const json& truncation, std::size_t added_ids) {
    if (truncation.is_null()) return std::nullopt;
    // Both strategies are accepted, and encode cuts its one sequence the same way for either.
    const auto& strategy = truncation.value("strategy", json("LongestFirst"));
    if (strategy != "LongestFirst" && strategy != "OnlyFirst")
        return std::unexpected(unsupported("truncation strategy", strategy));
    const auto& direction = truncation.value("direction", json("Right"));
    if (direction != "Right" && direction != "Left")
        return std::unexpected(unsupported("truncation direction", direction));
    auto max_length = read_count(truncation.at("max_length"), "truncation max_length", max_id);
    if (!max_length) return std::unexpected(max_length.error());
    Truncation read{*max_length, direction == "Left"};
    // This guarantee lets encode subtract the template's ids from max_length without wrapping.
    if (read.max_length < added_ids)
        return std::unexpected("tokenizer: truncation max_length leaves no room for the special tokens");
    return read;
}

Result<std::optional<Padding>> read_padding(const json& padding) {
    if (padding.is_null()) return std::nullopt;
    // pad_id defaults to 0.
    auto pad_id = read_id(padding.value("pad_id", json(0)), "padding pad_id");
    if (!pad_id) return std::unexpected(pad_id.error());
    Padding read{std::nullopt, 0, false, *pad_id};
    const auto& strategy = padding.at("strategy");
    // A Fixed strategy sets the target length. BatchLongest leaves fixed_length empty, so encode
    // pads to the text's own length, rounded up by any multiple.
    if (strategy.is_object() && strategy.contains("Fixed")) {
        auto fixed = read_count(strategy.at("Fixed"), "padding length", max_padding);
        if (!fixed) return std::unexpected(fixed.error());
        read.fixed_length = *fixed;
    } else if (strategy != "BatchLongest") return std::unexpected(unsupported("padding strategy", strategy));
    const auto& direction = padding.value("direction", json("Right"));
    if (direction != "Right" && direction != "Left") return std::unexpected(unsupported("padding direction", direction));
    read.on_left = direction == "Left";
    // A missing or null pad_to_multiple_of leaves multiple_of at 0, which encode takes as no
    // rounding; the value is capped at max_padding like the fixed length.
    if (padding.contains("pad_to_multiple_of") && !padding.at("pad_to_multiple_of").is_null()) {
        auto multiple = read_count(padding.at("pad_to_multiple_of"), "pad_to_multiple_of", max_padding);
        if (!multiple) return std::unexpected(multiple.error());
        read.multiple_of = *multiple;
    }
    return read;
}

// Builds the document's tree, except for the model's vocabulary: its quarter-million
// [piece, score] pairs go straight into a list, which halves the time a 17 MB file takes to
// load. The tree keeps an empty list in its place.
class VocabularyStreamingReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // The tree parser is made with exceptions allowed, so a syntax error it reports throws
    // json::exception, which read_tokenizer_json catches.
    explicit VocabularyStreamingReader(json& root) : tree_(root, true) {}

    // Holds [piece, score] pairs in file order; read_model takes them after parsing.
    std::vector<std::pair<std::string, double>> vocabulary;
    // Set only by refuse; sax_parse then returns false, and this message is reported.
    std::string error;

    // Inside the vocabulary list, every event goes to the entry checks instead of the tree; a
    // null, boolean, binary or object there is refused.
    bool null() { return in_vocabulary_ ? refuse() : tree_.null(); }
    bool boolean(bool value) { return in_vocabulary_ ? refuse() : tree_.boolean(value); }
    bool number_integer(number_integer_t value) {
        // Integer scores are stored as doubles.
        return in_vocabulary_ ? score(static_cast<double>(value)) : tree_.number_integer(value);
    }
    bool number_unsigned(number_unsigned_t value) {
        return in_vocabulary_ ? score(static_cast<double>(value)) : tree_.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t& text) {
        return in_vocabulary_ ? score(value) : tree_.number_float(value, text);
    }
    bool string(string_t& value) {
        if (!in_vocabulary_) return tree_.string(value);
        // A piece must be an entry's first field: the reader is inside an entry's array, and
        // nothing has been read yet.
        if (entry_depth_ != 1 || entry_fields_ != 0) return refuse();
        // The score stays 0 until score() sets it.
        vocabulary.emplace_back(std::move(value), 0.0);
        entry_fields_ = 1;
        return true;
    }
    bool binary(binary_t& value) { return in_vocabulary_ ? refuse() : tree_.binary(value); }
    bool start_object(std::size_t size) {
        if (in_vocabulary_) return refuse();
        // Each object opens a slot for its current member name, which key() overwrites.
        keys_.emplace_back();
        return tree_.start_object(size);
    }
    bool key(string_t& name) {
        keys_.back() = name;
        return tree_.key(name);
    }
    bool end_object() {
        keys_.pop_back();
        return tree_.end_object();
    }
    bool start_array(std::size_t size) {
        if (in_vocabulary_) {
            // Within the list only an entry may start; an array inside an entry is refused.
            if (entry_depth_ != 0) return refuse();
            entry_depth_ = 1;
            entry_fields_ = 0;
            return true;
        }
        // keys_ has one slot per open container, so this holds only for the vocab member of the
        // root object's model object. Any array on the way pushes a slot, and the size no longer
        // matches.
        if (keys_.size() == 2 && keys_[0] == "model" && keys_[1] == "vocab") {
            // The list's start is not forwarded; the tree sees the list only when it ends, as an
            // empty array.
            in_vocabulary_ = true;
            return true;
        }
        keys_.emplace_back();
        return tree_.start_array(size);
    }
    bool end_array() {
        if (in_vocabulary_) {
            if (entry_depth_ == 1) {
                // An entry closes only after both its piece and its score have been read.
                if (entry_fields_ != 2) return refuse();
                entry_depth_ = 0;
                return true;
            }
            in_vocabulary_ = false;
            // At the end of the list, the tree gets an empty array under vocab, so the tree stays
            // well-formed and model.vocab exists. No slot was pushed for the list, so none is
            // popped.
            return tree_.start_array(0) && tree_.end_array();
        }
        keys_.pop_back();
        return tree_.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& exception) {
        return tree_.parse_error(position, last_token, exception);
    }

private:
    bool score(double value) {
        // A score must follow the piece: inside an entry with exactly one field read.
        if (entry_depth_ != 1 || entry_fields_ != 1) return refuse();
        vocabulary.back().second = value;
        entry_fields_ = 2;
        return true;
    }
    bool refuse() {
        error = "the Unigram vocab holds an entry that is not [piece, score]";
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> tree_;
    std::vector<std::string> keys_;  // the member being read in each open container
    bool in_vocabulary_ = false;
    // 1 while inside an entry's array, 0 between entries; entry_fields_ counts the entry's piece
    // and then its score.
    int entry_depth_ = 0;
    int entry_fields_ = 0;
};

// Any top-level member outside this set is refused.
const std::set<std::string, std::less<>> known_members = {
    "version", "truncation", "padding", "added_tokens", "normalizer", "pre_tokenizer", "post_processor", "decoder",
    "model"};

}  // namespace

std::expected<TokenizerParts, std::string> read_tokenizer_json(std::string_view json_text) {
    // The reference library refuses a byte-order mark; the JSON reader would skip it.
    if (json_text.starts_with("\xEF\xBB\xBF")) return std::unexpected("tokenizer: the file starts with a byte-order mark");
    // The depth is checked on the raw text, before any tree is built.
    if (util::json_nests_deeper_than(json_text, max_nesting))
        return std::unexpected(fmt::format("tokenizer: the file nests deeper than {} levels", max_nesting));
    try {
        json document;
        VocabularyStreamingReader reader(document);
        // A false return without an exception comes from refuse, whose message is in reader.error.
        if (!json::sax_parse(json_text, &reader))
            return std::unexpected(fmt::format("tokenizer: the file is not valid: {}", reader.error));
        if (!document.is_object()) return std::unexpected("tokenizer: the file is not a JSON object");
        for (const auto& [name, value] : document.items())
            if (!known_members.contains(name)) return std::unexpected(unsupported("member", json(name)));
        // The decoder turns ids back into text, which the application never does; only
        // decoders of the same family pass, so that a file of another family is still refused.
        const json& decoder = document.value("decoder", json());
        // A decoder without a type member throws, and the catch reports it.
        if (!decoder.is_null() && decoder.at("type") != "Metaspace")
            return std::unexpected(unsupported("decoder", decoder.at("type")));

        // A missing added_tokens member is an empty list; the same list is read twice, once for
        // raw tokens and once for normalized ones.
        const json& added = document.value("added_tokens", json::array());
        auto raw_tokens = read_added_tokens(added, false);
        if (!raw_tokens) return std::unexpected(raw_tokens.error());
        auto normalized_tokens = read_added_tokens(added, true);
        if (!normalized_tokens) return std::unexpected(normalized_tokens.error());
        auto normalizer = read_normalizer(document.value("normalizer", json()));
        if (!normalizer) return std::unexpected(normalizer.error());
        auto metaspace = read_pre_tokenizer(document.value("pre_tokenizer", json()));
        if (!metaspace) return std::unexpected(metaspace.error());
        // model is required: at() throws when it is missing.
        auto model = read_model(document.at("model"), std::move(reader.vocabulary));
        if (!model) return std::unexpected(model.error());
        auto single_template = read_post_processor(document.value("post_processor", json()));
        if (!single_template) return std::unexpected(single_template.error());
        // This is the same count that encode computes; it is used to check that truncation leaves
        // room for the template.
        std::size_t added_ids = 0;
        for (const auto& part : *single_template) added_ids += part ? part->size() : 0;
        auto truncation = read_truncation(document.value("truncation", json()), added_ids);
        if (!truncation) return std::unexpected(truncation.error());
        auto padding = read_padding(document.value("padding", json()));
        if (!padding) return std::unexpected(padding.error());

        return TokenizerParts{*std::move(raw_tokens), *std::move(normalized_tokens), *std::move(normalizer),
                              *std::move(metaspace), *std::move(model), *std::move(single_template),
                              *truncation, *padding};
    } catch (const json::exception& error) {
        // Exception texts can be long, so they are cut to 240 bytes.
        return std::unexpected(fmt::format("tokenizer: the file is not valid: {}", shortened(error.what(), 240)));
    }
}

}  // namespace sorvane::ai
