/*
 * Loads the sound-class name vectors, preferring the cached JSON file and otherwise computing them
 * with the model and writing the cache. load_class_embeddings tries read_cache only when the file
 * exists. Any rejection there, whether an unreadable file, names that differ from the class map or
 * a vector of the wrong width, logs a warning and falls through to compute. Any failure in compute
 * or in writing the cache is returned to the caller as an error.
 */
#include "ai/class_embeddings.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include "log/log.h"
#include "util/whole_file.h"

namespace sorvane::ai {

namespace {

// Compares position by position, so the same names in another order, or one name missing or extra,
// reject the cache.
bool matches_class_map(const ClassEmbeddings& cached, const ClassNames& class_names) {
    if (cached.size() != class_names.size()) return false;
    for (std::size_t i = 0; i < cached.size(); ++i)
        if (cached[i].name != class_names[i]) return false;
    return true;
}

// A vector of another width would leave the search's scores meaningless: the query's vector is
// always embedding_width wide, and only that many values of each would be compared.
std::expected<void, std::string> check_widths(const ClassEmbeddings& cached) {
    for (const auto& entry : cached)
        if (entry.embedding.size() != embedding_width)
            return std::unexpected(fmt::format("the embedding of {:?} holds {} values, not {}", entry.name,
                                               entry.embedding.size(), embedding_width));
    return {};
}

// The cache when it can be used; none (after a warning) when it must be computed again.
std::optional<ClassEmbeddings> read_cache(const std::filesystem::path& path, const ClassNames& class_names) {
    log::info(embeddings_log_target, "Loading class embeddings from cache…");
    auto text = util::read_whole_file(path);
    // A failed file read takes the same warning path as a parse error, so an unreadable file is
    // recomputed rather than fatal.
    auto cached = text ? parse_class_embeddings(*text) : std::unexpected(text.error());
    if (!cached) {
        log::warn(embeddings_log_target, fmt::format("Class embeddings cache unreadable ({}) — recomputing", cached.error()));
        return std::nullopt;
    }
    if (!matches_class_map(*cached, class_names)) {
        log::warn(embeddings_log_target, "Class embeddings cache mismatch — recomputing");
        return std::nullopt;
    }
    if (auto widths = check_widths(*cached); !widths) {
        log::warn(embeddings_log_target, fmt::format("Class embeddings cache unreadable ({}) — recomputing", widths.error()));
        return std::nullopt;
    }
    return *std::move(cached);
}

std::expected<ClassEmbeddings, ClassEmbeddingsError> compute(LockedSession& session, const Tokenizer& tokenizer,
                                                             const ClassNames& class_names) {
    log::info(embeddings_log_target,
              fmt::format("Pre-computing embeddings for {} YAMNet classes…", class_names.size()));
    ClassEmbeddings computed;
    computed.reserve(class_names.size());
    // The session's mutex is held across the whole loop, so no other user of the session runs
    // between two class names.
    std::lock_guard lock(session.mutex);
    for (const auto& name : class_names) {
        auto encoding = encode_for_model(tokenizer, name);
        // The fault kind tells the caller which loaded file failed, here the tokenizer and two
        // lines down the model.
        if (!encoding) return std::unexpected(ClassEmbeddingsError{encoding.error(), EmbeddingFault::tokenizer});
        auto embedding = embed_encoding(session.session, *encoding);
        if (!embedding) return std::unexpected(ClassEmbeddingsError{embedding.error(), EmbeddingFault::model});
        computed.push_back({name, *std::move(embedding)});
        // Progress is logged every hundredth name: with 521 names, lines appear at 100, 200, 300,
        // 400 and 500.
        if (computed.size() % 100 == 0)
            log::info(embeddings_log_target,
                      fmt::format("  {}/{} class embeddings computed", computed.size(), class_names.size()));
    }
    return computed;
}

}  // namespace

std::expected<ClassEmbeddings, ClassEmbeddingsError> load_class_embeddings(const std::filesystem::path& data_dir,
                                                                           LockedSession& session,
                                                                           const Tokenizer& tokenizer,
                                                                           const ClassNames& class_names) {
    const auto path = data_dir / "models" / class_embeddings_file_name;
    // An error from exists is ignored and counts as no cache, so the vectors are computed and the
    // write is attempted.
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) {
        if (auto cached = read_cache(path, class_names)) return *std::move(cached);
    }
    auto computed = compute(session, tokenizer, class_names);
    // A compute error returns before writing, so no partial cache is left on disk.
    if (!computed) return computed;
    // A write failure discards the computed vectors and reports fault none, since fetching a model
    // again would not mend it.
    if (auto written = util::write_whole_file(path, class_embeddings_json(*computed)); !written)
        return std::unexpected(ClassEmbeddingsError{written.error()});
    log::info(embeddings_log_target, fmt::format("Class embeddings saved to {:?}", path.string()));
    return computed;
}

}  // namespace sorvane::ai
