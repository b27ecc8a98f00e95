// The vectors of the sound-class names: computed once with the sentence-embedding model and
// kept in "class_embeddings.json" in the models folder, which later starts read instead.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "ai/class_embeddings_json.h"
#include "ai/embeddings.h"
#include "ai/model_manager.h"

namespace sorvane::ai {

inline constexpr std::string_view class_embeddings_file_name = "class_embeddings.json";

// Which loaded file a failure of the class vectors lies with: none for the cache's own
// failures (a full disk), which fetching a file again would not mend.
enum class EmbeddingFault { none, tokenizer, model };

struct ClassEmbeddingsError {
    std::string text;
    EmbeddingFault fault = EmbeddingFault::none;
};

// The cache when it can be read, holds exactly the class map's names in its order and a vector
// of embedding_width values for each;
// otherwise every name embedded in class-map order under the session's lock, then the cache
// written anew (under a temporary name, renamed when complete). A cache that cannot be read
// or does not match is recomputed rather than trusted or fatal.
std::expected<ClassEmbeddings, ClassEmbeddingsError> load_class_embeddings(const std::filesystem::path& data_dir,
                                                                           LockedSession& session,
                                                                           const Tokenizer& tokenizer,
                                                                           const ClassNames& class_names);

}  // namespace sorvane::ai
