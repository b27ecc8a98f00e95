#include "commands/free_text_search.h"

#include <fmt/format.h>

#include "commands/fts_query.h"
#include "core/blocking_call.h"

namespace sorvane::commands {

namespace {

constexpr std::string_view class_command_id = "free_text";

std::expected<void, std::string> find_class_events(const db::DbPool& pool, std::string_view ids,
                                                   std::span<const MatchedClass> matched, std::string_view query,
                                                   std::vector<SearchResult>& hits) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement = (*connection)->prepare(class_step_sql(ids, static_cast<int>(matched.size())));
    if (!statement) return std::unexpected(statement.error());
    for (std::size_t i = 0; i < matched.size(); ++i)
        if (auto bound = statement->bind(static_cast<int>(i + 1), matched[i].name); !bound)
            return std::unexpected(bound.error());
    return collect_event_hits(*statement, class_command_id, query, hits);
}

std::expected<void, std::string> find_transcript_segments(const db::DbPool& pool, std::string_view ids,
                                                          std::string_view expression, std::string_view query,
                                                          std::vector<SearchResult>& hits) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement = (*connection)->prepare(transcript_step_sql(ids));
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, expression); !bound) return std::unexpected(bound.error());
    return collect_transcript_hits(*statement, query, hits);
}

}  // namespace

std::string class_step_sql(std::string_view ids, int class_count) {
    return fmt::format(
        "SELECT ae.file_id, f.file_name, ae.start_sec, ae.end_sec, ae.category, ae.confidence "
        "FROM audio_events ae JOIN files f ON f.id = ae.file_id "
        "WHERE ae.file_id IN ({}) AND ae.category IN ({}) ORDER BY ae.confidence DESC, ae.start_sec",
        ids, numbered_parameters(1, class_count));
}

std::string transcript_step_sql(std::string_view ids) {
    return fmt::format(
        "SELECT t.file_id, f.file_name, t.start_sec, t.end_sec, t.text "
        "FROM transcriptions_fts ft JOIN transcriptions t ON t.id = ft.rowid JOIN files f ON f.id = t.file_id "
        "WHERE ft.text MATCH ?1 AND t.file_id IN ({}) ORDER BY t.start_sec",
        ids);
}

WithQueryEmbedding loaded_embeddings(const ai::EmbeddingsState& state, util::BlockingPool& blocking) {
    return [&state, &blocking](std::string_view query, const ClassStep& step) {
        auto embeddings = state.read();
        if (!embeddings->has_value()) return;
        const ai::Embedder& embedder = **embeddings;
        auto vector = core::wait_blocking(blocking, [&] {
            return ai::embed_query_locked(query, *embedder.session, *embedder.tokenizer);
        });
        if (!vector) return;
        step(*vector, *embedder.class_embeddings);
    };
}

std::expected<FreeTextSearchResponse, std::string> free_text_search(std::string_view query,
                                                                    std::span<const std::int64_t> file_ids,
                                                                    const WithQueryEmbedding& embeddings,
                                                                    const db::DbPool& pool) {
    FreeTextSearchResponse response;
    // Without files neither step has anything to read, so the query is not even embedded.
    if (is_blank(query) || file_ids.empty()) return response;
    const std::string ids = id_list(file_ids);

    std::expected<void, std::string> class_step;
    embeddings(query, [&](std::span<const float> query_vector, std::span<const ClassEmbeddingEntry> classes) {
        const auto ranked = rank_classes(query_vector, classes);
        const auto matched = select_matched_classes(ranked, classes);
        if (matched.empty()) return;
        for (const auto& match : matched) response.matched_classes.push_back(match.name);
        class_step = find_class_events(pool, ids, matched, query, response.results);
    });
    if (!class_step) return std::unexpected(class_step.error());

    // The query holds a word, so the expression is never empty.
    if (auto found = find_transcript_segments(pool, ids, fts_expression(query), query, response.results); !found)
        return std::unexpected(found.error());
    return response;
}

}  // namespace sorvane::commands
