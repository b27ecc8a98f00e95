// The sentence-embedding model: a text in any language to a unit vector of 384 numbers, and
// the loaded model as the searches share it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/class_embedding_entry.h"
#include "ai/onnx_session.h"
#include "ai/tokenizer.h"
#include "util/rw_lock.h"

namespace sorvane::ai {

inline constexpr std::string_view embeddings_log_target = "sorvane_lib::ai::embeddings";
inline constexpr std::size_t embedding_width = 384;
// Longer texts are embedded from their first 128 tokens, special tokens included.
inline constexpr std::size_t max_embedding_tokens = 128;


// The model session and the lock that lets one run happen at a time, whoever runs it.
struct LockedSession {
    explicit LockedSession(OnnxSession loaded) : session(std::move(loaded)) {}
    std::mutex mutex;
    OnnxSession session;
};

struct MiniLm {
    OnnxSession session;
    Tokenizer tokenizer;
};

// The loaded model with the sound-class vectors; filled once by the embeddings worker.
struct Embedder {
    std::shared_ptr<LockedSession> session;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::shared_ptr<const ClassEmbeddings> class_embeddings;
};

// Empty until the embeddings worker has finished. Writer-preferring: searches that arrive
// while the worker waits to write queue behind it.
using EmbeddingsState = util::RwLock<std::optional<Embedder>>;

// Which file could not be loaded, and why.
struct FileLoadError {
    std::filesystem::path file;
    std::string text;
};

// Loads the model with the runtime's automatic device choice, then the tokenizer. Errors
// are the runtime's or the tokenizer reader's text, with the file that failed.
std::expected<MiniLm, FileLoadError> load_minilm(const std::filesystem::path& model_path,
                                                 const std::filesystem::path& tokenizer_path);

// Proves that a loaded pair is the sentence-embedding model and its tokenizer before anything
// counts on them: one text goes through both and must come out as embedding_width values. The
// error names the file at fault: the tokenizer when it cannot encode, else the model.
std::expected<void, FileLoadError> check_minilm(MiniLm& minilm, const std::filesystem::path& model_path,
                                                const std::filesystem::path& tokenizer_path);

// The text's unit vector: encode_for_model, then embed_encoding. The caller holds the
// session's lock.
std::expected<Embedding, std::string> embed_text(OnnxSession& session, const Tokenizer& tokenizer,
                                                 std::string_view text);

// The tokenizer's half: the text's tokens with special tokens, cut to max_embedding_tokens.
std::expected<Encoding, std::string> encode_for_model(const Tokenizer& tokenizer, std::string_view text);

// The model's half. Uses "sentence_embedding" when the model has it; otherwise the mean of
// "token_embeddings" (else "last_hidden_state") over the attention mask. Sums run in 32 bits
// in a fixed order, so a text gives the same vector on every machine.
std::expected<Embedding, std::string> embed_encoding(OnnxSession& session, const Encoding& encoding);

// embed_text under the session's lock, for a search's query.
std::expected<Embedding, std::string> embed_query_locked(std::string_view query, LockedSession& session,
                                                         const Tokenizer& tokenizer);

// Divided by its Euclidean length; unchanged when that is below 1e-10.
Embedding l2_normalize(const Embedding& values);

Embedding zero_embedding();

}  // namespace sorvane::ai
