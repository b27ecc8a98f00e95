// The class-embedding cache file's text, written and read. The file outlives the process and
// may be damaged or replaced by anyone: the reader bounds its nesting before building a tree.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ai/class_embedding_entry.h"

namespace sorvane::ai {

// One compact array of {"name", "embedding"} objects, each number in the shortest form that
// reads back as the same 32-bit float.
std::string class_embeddings_json(const ClassEmbeddings& entries);

// Reads that text. Blanks, other members and [name, embedding] pairs are accepted; numbers
// are read straight into 32-bit floats. Errors are one short line.
std::expected<ClassEmbeddings, std::string> parse_class_embeddings(std::string_view json_text);

}  // namespace sorvane::ai
