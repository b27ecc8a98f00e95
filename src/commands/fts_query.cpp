#include "commands/fts_query.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace sorvane::commands {

namespace {

// The code points of Unicode's White_Space property.
constexpr std::array<char32_t, 25> white_space = {
    U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u2001', U'\u2002', U'\u2003',
    U'\u2004', U'\u2005', U'\u2006', U'\u2007', U'\u2008', U'\u2009', U'\u200A', U'\u2028', U'\u2029', U'\u202F',
    U'\u205F', U'\u3000'};

bool is_white_space(char32_t c) { return std::ranges::find(white_space, c) != white_space.end(); }

// Format characters that show nothing: pasted right-to-left text brings direction marks and
// embeddings, web text zero-width spaces and joiners, a file's first line a byte order mark.
// The index's tokenizer reads them as separators, so they never belong to a word it finds.
bool is_invisible(char32_t c) {
    return c == U'\u00AD' || c == U'\u061C' || c == U'\u180E' || (c >= U'\u200B' && c <= U'\u200F') ||
           (c >= U'\u202A' && c <= U'\u202E') || (c >= U'\u2060' && c <= U'\u2064') ||
           (c >= U'\u2066' && c <= U'\u206F') || c == U'\uFEFF';
}

// Hebrew vowel points and the dots and marks written with them, which the index holds its
// texts without: its tokenizer would read them as breaks inside a word.
bool is_hebrew_point(char32_t c) {
    return (c >= U'\u05B0' && c <= U'\u05BD') || c == U'\u05BF' || c == U'\u05C1' || c == U'\u05C2' ||
           c == U'\u05C4' || c == U'\u05C5' || c == U'\u05C7';
}

struct CodePoint {
    char32_t value;
    std::size_t length;  // in bytes
};

// The character at `at`. A byte that starts no well-formed sequence is a character of its
// own that is neither white space nor invisible.
CodePoint decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    constexpr char32_t malformed = 0xFFFD;
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {malformed, 1};
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {malformed, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

struct Word {
    std::string text;  // without double quotes
    std::string key;   // what a repeat of it is known by
    std::size_t characters = 0;
    bool quoted = false;
    bool pointed = false;
};

// The query's words, split at white space, in order.
std::vector<Word> split_words(std::string_view query) {
    std::vector<Word> words;
    bool in_word = false;
    for (std::size_t at = 0; at < query.size();) {
        const CodePoint c = decode_at(query, at);
        if (is_white_space(c.value)) {
            in_word = false;
        } else {
            if (!in_word) words.emplace_back();
            in_word = true;
            Word& word = words.back();
            if (is_hebrew_point(c.value)) {
                word.pointed = true;
            } else if (c.value != U'"') {
                word.text.append(query.substr(at, c.length));
                ++word.characters;
                if (!is_invisible(c.value)) {
                    if (c.value >= U'A' && c.value <= U'Z')
                        word.key += static_cast<char>(c.value - U'A' + U'a');
                    else
                        word.key.append(query.substr(at, c.length));
                }
            } else {
                word.quoted = true;
            }
        }
        at += c.length;
    }
    // A word of quotes alone is still a word, the empty string; so is one of points alone.
    for (Word& word : words)
        if (word.key.empty() && (word.quoted || word.pointed)) word.key = "\"";
    return words;
}

// The first `characters` characters of the text.
std::string_view first_characters(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    for (; at < text.size() && characters > 0; --characters) at += decode_at(text, at).length;
    return text.substr(0, at);
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += decode_at(text, at).length) ++count;
    return count;
}

}  // namespace

bool is_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_at(text, at);
        if (!is_white_space(c.value) && !is_invisible(c.value)) return false;
        at += c.length;
    }
    return true;
}

std::string nul_as_space(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '\0', ' ');
    return spaced;
}

BoundedQuery bound_query(std::string_view query) {
    BoundedQuery bounded;
    std::vector<std::string> keys;
    std::size_t characters = 0;
    for (Word& word : split_words(query)) {
        if (word.key.empty() || std::ranges::find(keys, word.key) != keys.end()) continue;
        const std::size_t needed = characters + (keys.empty() ? 0 : 1) + word.characters;
        if (keys.size() == max_query_words || (needed > max_query_characters && !keys.empty())) {
            bounded.shortened = true;
            break;
        }
        if (needed > max_query_characters) {
            word.text = std::string(first_characters(word.text, max_query_characters));
            bounded.shortened = true;
        }
        characters = needed;
        keys.push_back(std::move(word.key));
        bounded.words.push_back(std::move(word.text));
        if (bounded.shortened) break;
    }
    if (!bounded.shortened && count_characters(query) <= max_query_characters) {
        bounded.text = query;
    } else {
        for (const auto& word : bounded.words) bounded.text += (bounded.text.empty() ? "" : " ") + word;
    }
    return bounded;
}

std::string fts_expression(std::span<const std::string> words) {
    std::string expression;
    for (const auto& word : words) expression += (expression.empty() ? "\"" : " \"") + word + '"';
    return expression;
}

std::string hit_label(std::string_view text) {
    const std::string_view kept = first_characters(text, max_hit_label_characters);
    if (kept.size() == text.size()) return std::string(text);
    return std::string(first_characters(text, max_hit_label_characters - 1)) + "…";
}

}  // namespace sorvane::commands
