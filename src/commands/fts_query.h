// A free-text query as it is searched: bounded, its words for the FTS5 index over the
// transcripts, and the text the sentence model and the hits are given.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::commands {

// What one query may ask of the database and the sentence model. Every word is one more
// phrase that the full-text index must find in the same segment, so a pasted page finds
// nothing a few of its words would not, while each of its words costs a pass over the index:
// 16 different words and 200 characters hold any sentence a person searches for, and keep a
// search well under a second on a heavy library.
inline constexpr std::size_t max_query_words = 16;
inline constexpr std::size_t max_query_characters = 200;

// Each hit names its query; past this many characters the name is cut and ends with "…", so
// that the answer does not carry a long query once per hit.
inline constexpr std::size_t max_hit_label_characters = 64;

struct BoundedQuery {
    // The words in order, each once (compared without invisible format characters and with
    // ASCII letters in lower case, as the index compares them), without double quotes and
    // without Hebrew vowel points, which the index does not hold.
    std::vector<std::string> words;
    // The query as received when nothing was left out of it, else the kept words joined by
    // blanks: what the sentence model embeds.
    std::string text;
    // Whether a word other than a repeat was left out or cut: the search is then not of what
    // the user typed, and says so.
    bool shortened = false;
};

// Whether the text holds nothing but Unicode white space (the White_Space property) and
// invisible format characters (the direction marks, zero-width spaces and joiners, the byte
// order mark, the soft hyphen).
bool is_blank(std::string_view text);

// The text with every NUL replaced by a space.
std::string nul_as_space(std::string_view text);

// Splits the query at Unicode white space and keeps, in order, the first max_query_words
// different words whose characters, with a blank between each two, come to at most
// max_query_characters; a first word longer than that is cut. Words of invisible characters
// alone are dropped.
BoundedQuery bound_query(std::string_view query);

// Each word between double quotes, joined by single blanks: an implicit AND of the words,
// each matched as a phrase of the tokens it holds. Nothing the user types reaches FTS5's
// syntax; a word of quotes alone becomes "". Empty without words.
std::string fts_expression(std::span<const std::string> words);

// The text as a hit names it: whole up to max_hit_label_characters, else cut and ended by "…".
std::string hit_label(std::string_view text);

}  // namespace sorvane::commands
