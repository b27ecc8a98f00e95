// The vectors of the sound-class names: computed once with the sentence-embedding model and
// kept in "class_embeddings.json" in the models folder, which later starts read instead.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "ai/embeddings.h"
#include "ai/model_manager.h"

namespace sorvane::ai {

inline constexpr std::string_view class_embeddings_file_name = "class_embeddings.json";

// The cache when it can be read, holds exactly the class map's names in its order and a vector
// of embedding_width values for each;
// otherwise every name embedded in class-map order under the session's lock, then the cache
// written anew (under a temporary name, renamed when complete). A cache that cannot be read
// or does not match is recomputed rather than trusted or fatal.
std::expected<ClassEmbeddings, std::string> load_class_embeddings(const std::filesystem::path& data_dir,
                                                                  LockedSession& session, const Tokenizer& tokenizer,
                                                                  const ClassNames& class_names);

// The cache's text: one compact array of {"name", "embedding"} objects, each number in the
// shortest form that reads back as the same 32-bit float.
std::string class_embeddings_json(const ClassEmbeddings& entries);

// Reads that text. Blanks, other members and [name, embedding] pairs are accepted; numbers
// are read straight into 32-bit floats.
std::expected<ClassEmbeddings, std::string> parse_class_embeddings(std::string_view json_text);

}  // namespace sorvane::ai
