#include "commands/command_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace sorvane::commands {

namespace {

std::expected<void, std::string> run_query(db::Connection& connection, std::string_view ids,
                                           const EventCommandQuery& query, std::vector<SearchResult>& hits) {
    const int class_count = static_cast<int>(query.yamnet_classes.size());
    auto statement = connection.prepare(command_query_sql(ids, class_count));
    if (!statement) return std::unexpected(statement.error());
    for (int i = 0; i < class_count; ++i)
        if (auto bound = statement->bind(i + 1, query.yamnet_classes[i]); !bound) return std::unexpected(bound.error());
    if (auto bound = statement->bind(class_count + 1, query.confidence_threshold); !bound)
        return std::unexpected(bound.error());
    return collect_event_hits(*statement, query.command_id, query.command_name, hits);
}

// Orders a start time that is not a number after every number, so the order stays a strict
// weak order.
bool starts_before(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

}  // namespace

std::string command_query_sql(std::string_view ids, int class_count) {
    return fmt::format(
        "SELECT ae.file_id, f.file_name, ae.start_sec, ae.end_sec, ae.category, ae.confidence "
        "FROM audio_events ae JOIN files f ON f.id = ae.file_id "
        "WHERE ae.file_id IN ({}) AND ae.category IN ({}) AND ae.confidence >= ?{} ORDER BY ae.start_sec",
        ids, numbered_parameters(1, class_count), class_count + 1);
}

std::expected<std::vector<SearchResult>, std::string> execute_command_search(
    std::span<const EventCommandQuery> queries, std::span<const std::int64_t> file_ids, const db::DbPool& pool) {
    std::vector<SearchResult> hits;
    if (queries.empty() || file_ids.empty()) return hits;
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    const std::string ids = id_list(file_ids);
    for (const auto& query : queries) {
        if (query.yamnet_classes.empty()) continue;
        if (auto ran = run_query(**connection, ids, query, hits); !ran) return std::unexpected(ran.error());
    }
    sort_command_hits(hits);
    return hits;
}

void sort_command_hits(std::vector<SearchResult>& hits) {
    // The keys are sorted with the hits' positions, then each hit is moved once, in place: a
    // large search returns tens of thousands of records, which a sort would move many times each,
    // and a second list of them would be megabytes of fresh memory to fault in.
    struct Key {
        std::int64_t file_id;
        double start_sec;
        std::size_t position;
    };
    std::vector<Key> keys;
    keys.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) keys.push_back({hits[i].file_id, hits[i].start_sec, i});
    std::ranges::stable_sort(keys, [](const Key& a, const Key& b) {
        if (a.file_id != b.file_id) return a.file_id < b.file_id;
        return starts_before(a.start_sec, b.start_sec);
    });
    // Place i takes the hit from keys[i].position; following each cycle of that permutation
    // with one hit held aside moves every hit once.
    for (std::size_t start = 0; start < keys.size(); ++start) {
        if (keys[start].position == start) continue;
        SearchResult held = std::move(hits[start]);
        std::size_t place = start;
        while (keys[place].position != start) {
            const std::size_t from = keys[place].position;
            hits[place] = std::move(hits[from]);
            keys[place].position = place;
            place = from;
        }
        hits[place] = std::move(held);
        keys[place].position = place;
    }
}

}  // namespace sorvane::commands
