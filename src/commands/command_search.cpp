#include "commands/command_search.h"

#include <algorithm>

namespace sorvane::commands {

namespace {

// Appends the best events of one class at or above the threshold, at most `limit`, and adds
// what each file holds of them to `found`.
std::expected<void, std::string> run_class(db::Connection& connection, std::string_view ids,
                                           std::optional<std::string_view> counted_ids, const EventCommandQuery& query,
                                           const std::string& class_name, std::size_t limit,
                                           std::vector<SearchResult>& hits, FileCounts& found) {
    const std::size_t before = hits.size();
    const auto cut = confidence_cut(hits, limit);
    const bool below_cut_skipped = cut && *cut > query.confidence_threshold;
    {
        auto statement = connection.prepare(best_events_sql(ids));
        if (!statement) return std::unexpected(statement.error());
        const double least = below_cut_skipped ? *cut : query.confidence_threshold;
        if (auto bound = statement->bind_all(class_name, least, limit); !bound) return std::unexpected(bound.error());
        if (auto read = collect_event_hits(*statement, query.command_id, query.command_name, hits); !read)
            return std::unexpected(read.error());
    }
    if (hits.size() - before < limit && !below_cut_skipped) {
        tally_files(std::span<const SearchResult>(hits).subspan(before), found);
        return {};
    }
    auto count = connection.prepare(command_count_sql(counted_ids));
    if (!count) return std::unexpected(count.error());
    if (auto bound = count->bind_all(class_name, query.confidence_threshold); !bound)
        return std::unexpected(bound.error());
    return read_file_counts(*count, found);
}

// Each class of a query is read on its own: one class's events come from the search index in
// order of confidence, so the statement stops after the first `limit`, where several classes
// at once would have every event of them sorted. A name given twice is read once.
std::expected<void, std::string> run_query(db::Connection& connection, std::string_view ids,
                                           std::optional<std::string_view> counted_ids,
                                           const EventCommandQuery& query, std::size_t limit,
                                           std::vector<SearchResult>& hits, FileCounts& found) {
    for (std::size_t i = 0; i < query.yamnet_classes.size(); ++i) {
        const auto& name = query.yamnet_classes[i];
        if (std::find(query.yamnet_classes.begin(), query.yamnet_classes.begin() + static_cast<std::ptrdiff_t>(i),
                      name) != query.yamnet_classes.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        if (auto ran = run_class(connection, ids, counted_ids, query, name, limit, hits, found); !ran) return ran;
    }
    return {};
}

// Keeps the `limit` hits of highest confidence. Each class gave its own best in the same
// order, so the best of all are among them. Equal confidences go to the earlier start, then
// the lower file id, then the earlier query, as each class's statement orders them.
void keep_best(std::vector<SearchResult>& hits, std::size_t limit) {
    if (hits.size() <= limit) return;
    stable_sort_hits(hits, [](const SearchResult& a, const SearchResult& b) {
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        if (starts_before(a.start_sec, b.start_sec)) return true;
        if (starts_before(b.start_sec, a.start_sec)) return false;
        return a.file_id < b.file_id;
    });
    hits.resize(limit);
}

}  // namespace

std::string command_count_sql(std::optional<std::string_view> ids) {
    return "SELECT ae.file_id FROM audio_events ae WHERE ae.category = ?1 AND ae.confidence >= ?2" +
           file_condition("ae.file_id", ids);
}

std::expected<CommandSearchResponse, std::string> execute_command_search(std::span<const EventCommandQuery> queries,
                                                                         std::span<const std::int64_t> file_ids,
                                                                         const db::DbPool& pool, std::size_t limit) {
    CommandSearchResponse response;
    if (queries.empty() || file_ids.empty()) return response;
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    const std::string ids = id_list(file_ids);
    auto every_file = names_every_file(**connection, ids);
    if (!every_file) return std::unexpected(every_file.error());
    const auto counted_ids = *every_file ? std::nullopt : std::optional<std::string_view>(ids);
    FileCounts found;
    for (const auto& query : queries) {
        if (auto ran = run_query(**connection, ids, counted_ids, query, limit, response.results, found); !ran)
            return std::unexpected(ran.error());
    }
    keep_best(response.results, limit);
    sort_command_hits(response.results);
    response.total_found = sum_of(found);
    response.files_cut = files_cut(found, response.results);
    return response;
}

void sort_command_hits(std::vector<SearchResult>& hits) {
    stable_sort_hits(hits, [](const SearchResult& a, const SearchResult& b) {
        if (a.file_id != b.file_id) return a.file_id < b.file_id;
        return starts_before(a.start_sec, b.start_sec);
    });
}

}  // namespace sorvane::commands
