#include "commands/free_text_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "commands/fts_query.h"
#include "util/blocking_call.h"

namespace sorvane::commands {

namespace {

constexpr std::string_view class_command_id = "free_text";

// The statement that counts what a step found once the step has filled its share: a step that
// stops short of the limit has counted its hits already.
std::expected<std::int64_t, std::string> total_of(const db::DbPool& pool, const std::string& count_sql,
                                                  const auto& bind, std::size_t kept, std::size_t limit) {
    if (kept < limit) return static_cast<std::int64_t>(kept);
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement = (*connection)->prepare(count_sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bind(*statement); !bound) return std::unexpected(bound.error());
    return read_count(*statement);
}

// The best events of the matched classes, at most `limit`, into the empty `hits`, and how many
// there are. Each class is read on its own: one class's events come from the search index in
// order of confidence, so its statement stops after the first `limit`, where several classes at
// once would have every event of them sorted.
std::expected<std::int64_t, std::string> find_class_events(const db::DbPool& pool, std::string_view ids,
                                                           std::optional<std::string_view> counted_ids,
                                                           std::span<const MatchedClass> matched,
                                                           std::string_view query, std::size_t limit,
                                                           std::vector<SearchResult>& hits) {
    std::int64_t found = 0;
    for (const auto& match : matched) {
        const std::size_t before = hits.size();
        const auto cut = confidence_cut(hits, limit);
        {
            auto connection = pool.get();
            if (!connection) return std::unexpected(connection.error());
            auto statement = (*connection)->prepare(class_step_sql(ids));
            if (!statement) return std::unexpected(statement.error());
            const double least = cut.value_or(std::numeric_limits<double>::lowest());
            if (auto bound = statement->bind_all(match.name, least, limit); !bound)
                return std::unexpected(bound.error());
            if (auto read = collect_event_hits(*statement, class_command_id, query, hits); !read)
                return std::unexpected(read.error());
        }
        // Below the cut the class was not read, so its hits are counted.
        auto counted = total_of(pool, class_count_sql(counted_ids),
                                [&](db::Statement& count) { return count.bind(1, match.name); },
                                cut ? limit : hits.size() - before, limit);
        if (!counted) return counted;
        found += *counted;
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
    return found;
}

// The earliest transcript hits, at most `limit`, and how many there are.
std::expected<std::int64_t, std::string> find_transcript_segments(const db::DbPool& pool, std::string_view ids,
                                                                  std::optional<std::string_view> counted_ids,
                                                                  std::string_view expression,
                                                                  std::string_view query, std::size_t limit,
                                                                  std::vector<SearchResult>& hits) {
    const std::size_t before = hits.size();
    {
        auto connection = pool.get();
        if (!connection) return std::unexpected(connection.error());
        auto statement = (*connection)->prepare(transcript_step_sql(ids));
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind(1, expression); !bound) return std::unexpected(bound.error());
        if (auto bound = statement->bind(2, limit); !bound) return std::unexpected(bound.error());
        if (auto read = collect_transcript_hits(*statement, query, hits); !read) return std::unexpected(read.error());
    }
    return total_of(pool, transcript_count_sql(counted_ids),
                    [&](db::Statement& count) { return count.bind(1, expression); }, hits.size() - before, limit);
}

}  // namespace

// The subquery picks the class's best events from the search index alone; only those are
// joined to their files. Ties at the cut go to the earlier start, then the lower file and event
// ids.
std::string class_step_sql(std::string_view ids) {
    return fmt::format(
        "SELECT ae.file_id, f.file_name, ae.start_sec, ae.end_sec, ae.category, ae.confidence "
        "FROM (SELECT ae.id, ae.file_id, ae.start_sec, ae.end_sec, ae.category, ae.confidence FROM audio_events ae "
        "WHERE ae.file_id IN ({}) AND ae.category = ?1 AND ae.confidence >= ?2 "
        "ORDER BY ae.confidence DESC, ae.start_sec, ae.file_id, ae.id LIMIT ?3) ae "
        "JOIN files f ON f.id = ae.file_id ORDER BY ae.confidence DESC, ae.start_sec, ae.file_id, ae.id",
        ids);
}

std::string class_count_sql(std::optional<std::string_view> ids) {
    return "SELECT COUNT(*) FROM audio_events ae WHERE ae.category = ?1" + file_condition("ae.file_id", ids);
}

std::string transcript_step_sql(std::string_view ids) {
    return fmt::format(
        "SELECT t.file_id, f.file_name, t.start_sec, t.end_sec, t.text "
        "FROM transcriptions_fts ft JOIN transcriptions t ON t.id = ft.rowid JOIN files f ON f.id = t.file_id "
        "WHERE ft.text MATCH ?1 AND t.file_id IN ({}) ORDER BY t.start_sec, t.file_id, t.id LIMIT ?2",
        ids);
}

std::string transcript_count_sql(std::optional<std::string_view> ids) {
    if (!ids) return "SELECT COUNT(*) FROM transcriptions_fts ft WHERE ft.text MATCH ?1";
    return "SELECT COUNT(*) FROM transcriptions_fts ft JOIN transcriptions t ON t.id = ft.rowid "
           "WHERE ft.text MATCH ?1" +
           file_condition("t.file_id", ids);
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
    const std::string searched = nul_as_space(query);
    // Without files neither step has anything to read, so the query is not even embedded.
    if (is_blank(searched) || file_ids.empty()) return response;
    const std::string ids = id_list(file_ids);
    auto every_file = [&]() -> std::expected<bool, std::string> {
        auto connection = pool.get();
        if (!connection) return std::unexpected(connection.error());
        return names_every_file(**connection, ids);
    }();
    if (!every_file) return std::unexpected(every_file.error());
    const auto counted_ids = *every_file ? std::nullopt : std::optional<std::string_view>(ids);

    std::expected<std::int64_t, std::string> class_total = 0;
    embeddings(searched, [&](std::span<const float> query_vector, std::span<const ClassEmbeddingEntry> classes) {
        const auto ranked = rank_classes(query_vector, classes);
        const auto matched = select_matched_classes(ranked, classes);
        if (matched.empty()) return;
        for (const auto& match : matched) response.matched_classes.push_back(match.name);
        class_total = find_class_events(pool, ids, counted_ids, matched, query, limit, response.results);
    });
    if (!class_total) return std::unexpected(class_total.error());
    const std::size_t class_hits = response.results.size();

    // The query holds a word, so the expression is never empty.
    auto transcript_total =
        find_transcript_segments(pool, ids, counted_ids, fts_expression(searched), query, limit, response.results);
    if (!transcript_total) return std::unexpected(transcript_total.error());

    // Over the limit, transcript hits (exact, each at full confidence) keep their places and
    // the class hits of lowest confidence, at the end of theirs, give way.
    const std::size_t transcript_hits = response.results.size() - class_hits;
    const std::size_t class_room = limit - std::min(transcript_hits, limit);
    if (class_hits > class_room)
        response.results.erase(response.results.begin() + static_cast<std::ptrdiff_t>(class_room),
                               response.results.begin() + static_cast<std::ptrdiff_t>(class_hits));
    response.total_found = *class_total + *transcript_total;
    return response;
}

}  // namespace sorvane::commands
