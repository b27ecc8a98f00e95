#include "commands/command_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace sorvane::commands {

namespace {

std::expected<void, std::string> bind_query(db::Statement& statement, const EventCommandQuery& query) {
    const int class_count = static_cast<int>(query.yamnet_classes.size());
    for (int i = 0; i < class_count; ++i)
        if (auto bound = statement.bind(i + 1, query.yamnet_classes[i]); !bound) return bound;
    return statement.bind(class_count + 1, query.confidence_threshold);
}

// Appends the query's best hits, at most `limit`, and gives how many it matches.
std::expected<std::int64_t, std::string> run_query(db::Connection& connection, std::string_view ids,
                                                   const EventCommandQuery& query, std::size_t limit,
                                                   std::vector<SearchResult>& hits) {
    const int class_count = static_cast<int>(query.yamnet_classes.size());
    const std::size_t before = hits.size();
    {
        auto statement = connection.prepare(command_query_sql(ids, class_count));
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = bind_query(*statement, query); !bound) return std::unexpected(bound.error());
        if (auto bound = statement->bind(class_count + 2, limit); !bound) return std::unexpected(bound.error());
        if (auto read = collect_event_hits(*statement, query.command_id, query.command_name, hits); !read)
            return std::unexpected(read.error());
    }
    const std::size_t kept = hits.size() - before;
    if (kept < limit) return static_cast<std::int64_t>(kept);
    auto count = connection.prepare(command_count_sql(ids, class_count));
    if (!count) return std::unexpected(count.error());
    if (auto bound = bind_query(*count, query); !bound) return std::unexpected(bound.error());
    return read_count(*count);
}

// Orders a start time that is not a number after every number, so the order stays a strict
// weak order.
bool starts_before(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

// Keeps the `limit` hits of highest confidence, in their order. Each query gave its own best
// in the same order, so the best of all are among them. Equal confidences go to the lower file
// id, then the earlier start, then the earlier query.
void keep_best(std::vector<SearchResult>& hits, std::size_t limit) {
    if (hits.size() <= limit) return;
    std::vector<std::size_t> order(hits.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto better = [&](std::size_t a, std::size_t b) {
        const SearchResult& x = hits[a];
        const SearchResult& y = hits[b];
        if (x.confidence != y.confidence) return x.confidence > y.confidence;
        if (x.file_id != y.file_id) return x.file_id < y.file_id;
        if (starts_before(x.start_sec, y.start_sec)) return true;
        if (starts_before(y.start_sec, x.start_sec)) return false;
        return a < b;
    };
    std::ranges::nth_element(order, order.begin() + static_cast<std::ptrdiff_t>(limit), better);
    std::vector<bool> kept(hits.size(), false);
    for (std::size_t i = 0; i < limit; ++i) kept[order[i]] = true;
    std::size_t next = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (!kept[i]) continue;
        if (next != i) hits[next] = std::move(hits[i]);
        ++next;
    }
    hits.resize(limit);
}

}  // namespace

// The subquery picks the query's best events from the search index alone; only those are joined
// to their files.
std::string command_query_sql(std::string_view ids, int class_count) {
    return fmt::format(
        "SELECT ae.file_id, f.file_name, ae.start_sec, ae.end_sec, ae.category, ae.confidence "
        "FROM (SELECT ae.id, ae.file_id, ae.start_sec, ae.end_sec, ae.category, ae.confidence FROM audio_events ae "
        "WHERE ae.file_id IN ({0}) AND ae.category IN ({1}) AND ae.confidence >= ?{2} "
        "ORDER BY ae.confidence DESC, ae.file_id, ae.start_sec, ae.id LIMIT ?{3}) ae "
        "JOIN files f ON f.id = ae.file_id ORDER BY ae.confidence DESC, ae.file_id, ae.start_sec, ae.id",
        ids, numbered_parameters(1, class_count), class_count + 1, class_count + 2);
}

std::string command_count_sql(std::string_view ids, int class_count) {
    return fmt::format(
        "SELECT COUNT(*) FROM audio_events ae WHERE ae.file_id IN ({}) AND ae.category IN ({}) AND ae.confidence >= ?{}",
        ids, numbered_parameters(1, class_count), class_count + 1);
}

std::expected<CommandSearchResponse, std::string> execute_command_search(std::span<const EventCommandQuery> queries,
                                                                         std::span<const std::int64_t> file_ids,
                                                                         const db::DbPool& pool, std::size_t limit) {
    CommandSearchResponse response;
    if (queries.empty() || file_ids.empty()) return response;
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    const std::string ids = id_list(file_ids);
    for (const auto& query : queries) {
        if (query.yamnet_classes.empty()) continue;
        auto found = run_query(**connection, ids, query, limit, response.results);
        if (!found) return std::unexpected(found.error());
        response.total_found += *found;
    }
    keep_best(response.results, limit);
    sort_command_hits(response.results);
    return response;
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
