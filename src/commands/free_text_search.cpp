#include "commands/free_text_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "commands/fts_query.h"
#include "util/blocking_call.h"

namespace sorvane::commands {

namespace {

constexpr std::string_view class_command_id = "free_text";

// What one step found in each file: its hits when it read them all, else the count by file
// of `count_sql`.
std::expected<void, std::string> count_found(const db::DbPool& pool, bool read_all, std::span<const SearchResult> read,
                                             const std::string& count_sql, const auto& bind, FileCounts& found) {
    if (read_all) {
        tally_files(read, found);
        return {};
    }
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement = (*connection)->prepare(count_sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bind(*statement); !bound) return std::unexpected(bound.error());
    return read_file_counts(*statement, found);
}

// The best events of the matched classes, at most `limit`, into the empty `hits`, and what
// each file holds of them. Each class is read on its own: one class's events come from the
// search index in order of confidence, so its statement stops after the first `limit`, where
// several classes at once would have every event of them sorted.
std::expected<void, std::string> find_class_events(const db::DbPool& pool, std::string_view ids,
                                                   std::optional<std::string_view> counted_ids,
                                                   std::span<const MatchedClass> matched, std::string_view label,
                                                   std::size_t limit, std::vector<SearchResult>& hits,
                                                   FileCounts& found) {
    for (const auto& match : matched) {
        const std::size_t before = hits.size();
        const auto cut = confidence_cut(hits, limit);
        {
            auto connection = pool.get();
            if (!connection) return std::unexpected(connection.error());
            auto statement = (*connection)->prepare(best_events_sql(ids));
            if (!statement) return std::unexpected(statement.error());
            const double least = cut.value_or(std::numeric_limits<double>::lowest());
            if (auto bound = statement->bind_all(match.name, least, limit); !bound)
                return std::unexpected(bound.error());
            if (auto read = collect_event_hits(*statement, class_command_id, label, hits); !read)
                return std::unexpected(read.error());
        }
        // Below the cut the class was not read, so its hits are counted.
        const bool read_all = !cut && hits.size() - before < limit;
        const std::span<const SearchResult> read(hits.begin() + static_cast<std::ptrdiff_t>(before), hits.end());
        if (auto counted = count_found(pool, read_all, read, class_count_sql(counted_ids),
                                       [&](db::Statement& count) { return count.bind(1, match.name); }, found);
            !counted)
            return counted;
    }
    // Equal confidences and starts go to the lower file, then keep the order of the classes.
    if (matched.size() > 1)
        stable_sort_hits(hits, [](const SearchResult& a, const SearchResult& b) {
            if (a.confidence != b.confidence) return a.confidence > b.confidence;
            if (starts_before(a.start_sec, b.start_sec)) return true;
            if (starts_before(b.start_sec, a.start_sec)) return false;
            return a.file_id < b.file_id;
        });
    if (hits.size() > limit) hits.resize(limit);
    return {};
}

// The earliest transcript hits, at most `limit`, and what each file holds of them.
std::expected<void, std::string> find_transcript_segments(const db::DbPool& pool, std::string_view ids,
                                                          std::optional<std::string_view> counted_ids,
                                                          std::string_view expression, std::string_view label,
                                                          std::size_t limit, std::vector<SearchResult>& hits,
                                                          FileCounts& found) {
    const std::size_t before = hits.size();
    {
        auto connection = pool.get();
        if (!connection) return std::unexpected(connection.error());
        auto statement = (*connection)->prepare(transcript_step_sql(ids));
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind(1, expression); !bound) return std::unexpected(bound.error());
        if (auto bound = statement->bind(2, limit); !bound) return std::unexpected(bound.error());
        if (auto read = collect_transcript_hits(*statement, label, hits); !read) return std::unexpected(read.error());
    }
    const std::span<const SearchResult> read(hits.begin() + static_cast<std::ptrdiff_t>(before), hits.end());
    return count_found(pool, read.size() < limit, read, transcript_count_sql(counted_ids),
                       [&](db::Statement& count) { return count.bind(1, expression); }, found);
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

std::string class_count_sql(std::optional<std::string_view> ids) {
    return "SELECT ae.file_id FROM audio_events ae WHERE ae.category = ?1" +
           file_condition("ae.file_id", ids);
}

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
    auto every_file = [&]() -> std::expected<bool, std::string> {
        auto connection = pool.get();
        if (!connection) return std::unexpected(connection.error());
        return names_every_file(**connection, ids);
    }();
    if (!every_file) return std::unexpected(every_file.error());
    const auto counted_ids = *every_file ? std::nullopt : std::optional<std::string_view>(ids);

    FileCounts found;
    std::expected<void, std::string> class_step;
    embeddings(bounded.text, [&](std::span<const float> query_vector, std::span<const ClassEmbeddingEntry> classes) {
        const auto ranked = rank_classes(query_vector, classes);
        const auto matched = select_matched_classes(ranked, classes);
        if (matched.empty()) return;
        for (const auto& match : matched) response.matched_classes.push_back(match.name);
        class_step = find_class_events(pool, ids, counted_ids, matched, label, limit, response.results, found);
    });
    if (!class_step) return std::unexpected(class_step.error());
    const std::size_t class_hits = response.results.size();

    // The query holds a visible character, so it has a word, if only an empty one.
    if (auto transcripts = find_transcript_segments(pool, ids, counted_ids, fts_expression(bounded.words), label,
                                                    limit, response.results, found);
        !transcripts)
        return std::unexpected(transcripts.error());

    // Each kind gives way from its end: the class hits of lowest confidence, the latest
    // transcript hits.
    const auto [kept_classes, kept_transcripts] = shares(class_hits, response.results.size() - class_hits, limit);
    response.results.resize(class_hits + kept_transcripts);
    response.results.erase(response.results.begin() + static_cast<std::ptrdiff_t>(kept_classes),
                           response.results.begin() + static_cast<std::ptrdiff_t>(class_hits));
    response.total_found = sum_of(found);
    response.files_cut = files_cut(found, response.results);
    return response;
}

}  // namespace sorvane::commands
