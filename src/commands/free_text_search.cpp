#include "commands/free_text_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "commands/class_reads.h"
#include "commands/fts_query.h"
#include "util/blocking_call.h"
#include "util/side_by_side.h"

namespace sorvane::commands {

namespace {

constexpr std::string_view class_command_id = "free_text";

// The earliest transcript hits, at most `limit`, and what each file holds of them.
std::expected<StepHits, std::string> find_transcript_segments(const db::DbPool& pool, std::string_view ids,
                                                              std::optional<std::string_view> counted_ids,
                                                              std::string_view expression, std::string_view label,
                                                              std::size_t limit) {
    return read_step(
        pool, limit,
        [&](db::Connection& connection, std::vector<SearchResult>& hits) -> std::expected<void, std::string> {
            auto statement = connection.prepare(transcript_step_sql(ids));
            if (!statement) return std::unexpected(statement.error());
            if (auto bound = statement->bind_all(expression, limit); !bound) return bound;
            return collect_transcript_hits(*statement, label, hits);
        },
        [&](db::Connection& connection) -> std::expected<db::Statement, std::string> {
            auto statement = connection.prepare(transcript_count_sql(counted_ids));
            if (!statement) return statement;
            if (auto bound = statement->bind(1, expression); !bound) return std::unexpected(bound.error());
            return statement;
        });
}

// How many of each kind's hits are kept when together they pass the limit. Each kind is sure
// of half the room and the other's unused half: a word that is also a sound class ("dog") is
// found as thousands of mentions and thousands of events, and a list that kept only one kind
// would hide the other entirely, while the user cannot tell which of the two was meant.
std::pair<std::size_t, std::size_t> shares(std::size_t class_hits, std::size_t transcript_hits, std::size_t limit) {
    const std::size_t classes = std::min(class_hits, limit - std::min(transcript_hits, limit / 2));
    return {classes, std::min(transcript_hits, limit - classes)};
}

}  // namespace

std::string transcript_step_sql(std::string_view ids) {
    return fmt::format(
        "SELECT t.file_id, f.file_name, t.start_sec, t.end_sec, t.text "
        "FROM transcriptions_fts ft JOIN transcriptions t ON t.id = ft.rowid JOIN files f ON f.id = t.file_id "
        "WHERE ft.text MATCH ?1 AND t.file_id IN ({}) ORDER BY t.start_sec, t.file_id, t.id LIMIT ?2",
        ids);
}

// The index keeps each segment's file beside its text, so a count reads no other table.
std::string transcript_count_sql(std::optional<std::string_view> ids) {
    return "SELECT ft.file_id FROM transcriptions_fts ft WHERE ft.text MATCH ?1" +
           file_condition("ft.file_id", ids);
}

WithQueryEmbedding loaded_embeddings(const ai::EmbeddingsState& state, util::BlockingPool& blocking) {
    return [&state, &blocking](std::string_view query, const ClassStep& step) {
        auto embeddings = state.read();
        if (!embeddings->has_value()) return;
        const ai::Embedder& embedder = **embeddings;
        auto vector = util::wait_blocking(blocking, [&] {
            return ai::embed_query_locked(query, *embedder.session, *embedder.tokenizer);
        });
        if (!vector) return;
        step(*vector, *embedder.class_embeddings);
    };
}

std::expected<FreeTextSearchResponse, std::string> free_text_search(std::string_view query,
                                                                    std::span<const std::int64_t> file_ids,
                                                                    const WithQueryEmbedding& embeddings,
                                                                    const db::DbPool& pool, std::size_t limit) {
    FreeTextSearchResponse response;
    // A NUL would end the full-text expression early in FTS5's reader, so it is read as the
    // space it stands for; the hits still carry the query as it came.
    const std::string spaced = nul_as_space(query);
    // Without files neither step has anything to read, so the query is not even embedded.
    if (is_blank(spaced) || file_ids.empty()) return response;
    const BoundedQuery bounded = bound_query(spaced);
    if (bounded.shortened) response.shortened_query = bounded.text;
    const std::string label = hit_label(bounded.text == spaced ? query : std::string_view(bounded.text));
    const std::string ids = id_list(file_ids);
    const auto counted = counted_ids(pool, ids);
    if (!counted) return std::unexpected(counted.error());

    // The transcripts are read while the query is embedded and its classes are read.
    std::expected<StepHits, std::string> transcripts;
    std::expected<StepHits, std::string> classes = StepHits{};
    util::side_by_side(2, 2, [&](std::size_t step) {
        if (step == 0) {
            // The query holds a visible character, so it has a word, if only an empty one.
            transcripts =
                find_transcript_segments(pool, ids, *counted, fts_expression(bounded.words), label, limit);
            return;
        }
        embeddings(bounded.text, [&](std::span<const float> query_vector, std::span<const ClassEmbeddingEntry> entries) {
            const auto matched = select_matched_classes(rank_classes(query_vector, entries), entries);
            std::vector<ClassRead> reads;
            for (const auto& match : matched) {
                response.matched_classes.push_back(match.name);
                reads.push_back({match.name, std::numeric_limits<double>::lowest(), class_command_id, label});
            }
            if (!reads.empty()) classes = read_classes(pool, ids, *counted, reads, limit);
        });
    });
    if (!classes) return std::unexpected(classes.error());
    if (!transcripts) return std::unexpected(transcripts.error());

    // Each kind gives way from its end: the class hits of lowest confidence, the latest
    // transcript hits.
    const auto [kept_classes, kept_transcripts] = shares(classes->hits.size(), transcripts->hits.size(), limit);
    response.results = std::move(classes->hits);
    response.results.resize(kept_classes);
    response.results.insert(response.results.end(), std::make_move_iterator(transcripts->hits.begin()),
                            std::make_move_iterator(transcripts->hits.begin() + static_cast<std::ptrdiff_t>(kept_transcripts)));
    FileCounts found = std::move(classes->found);
    for (const auto& [file_id, count] : transcripts->found) found[file_id] += count;
    response.total_found = sum_of(found);
    response.files_cut = files_cut(found, response.results);
    return response;
}

}  // namespace sorvane::commands
