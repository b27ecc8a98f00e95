// The full-text expression of a free-text query, for the FTS5 index over the transcripts.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::commands {

// Whether the text holds nothing but Unicode white space (the White_Space property).
bool is_blank(std::string_view text);

// The text with every NUL replaced by a space.
std::string nul_as_space(std::string_view text);

// Splits the query at Unicode white space, removes every double quote from each word and puts
// the rest between double quotes, joined by single blanks: an implicit AND of the words, each
// matched as a phrase of the tokens it holds. Nothing the user types reaches FTS5's syntax.
// Empty when the query has no word; a word of quotes alone becomes "".
std::string fts_expression(std::string_view query);

}  // namespace sorvane::commands
