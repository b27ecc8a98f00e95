/*
 * Runs one search step per sound class side by side, then merges them. read_class gives read_step
 * two callbacks: one fills hits through best_events_sql, the other prepares the per-file counting
 * statement from class_count_sql. read_classes takes the steps in class order and fails with the
 * first error in that order. It then sums the per-file counts and re-sorts and trims the merged
 * hits.
 */
#include "commands/class_reads.h"

#include <fmt/format.h>

#include "util/side_by_side.h"

namespace sorvane::commands {

namespace {

std::expected<StepHits, std::string> read_class(const db::DbPool& pool, std::string_view ids,
                                                std::optional<std::string_view> counted_ids, const ClassRead& read,
                                                std::size_t limit) {
    return read_step(
        pool, limit,
        [&](db::Connection& connection, std::vector<SearchResult>& hits) -> std::expected<void, std::string> {
            auto statement = connection.prepare(best_events_sql(ids));
            if (!statement) return std::unexpected(statement.error());
            // Binds ?1 to the class name, ?2 to the least confidence and ?3 to the limit, as
            // best_events_sql numbers them.
            if (auto bound = statement->bind_all(read.class_name, read.least, limit); !bound) return bound;
            return collect_event_hits(*statement, read.command_id, read.command_name, hits);
        },
        [&](db::Connection& connection) -> std::expected<db::Statement, std::string> {
            auto statement = connection.prepare(class_count_sql(counted_ids));
            if (!statement) return statement;
            if (auto bound = statement->bind_all(read.class_name, read.least); !bound)
                return std::unexpected(bound.error());
            return statement;
        });
}

}  // namespace

std::expected<StepHits, std::string> read_classes(const db::DbPool& pool, std::string_view ids,
                                                  std::optional<std::string_view> counted_ids,
                                                  std::span<const ClassRead> reads, std::size_t limit) {
    // One slot per read, written by index, so each call writes only its own slot and the results
    // keep class order.
    std::vector<std::expected<StepHits, std::string>> steps(reads.size());
    util::side_by_side(search_readers, reads.size(),
                       [&](std::size_t i) { steps[i] = read_class(pool, ids, counted_ids, reads[i], limit); });
    StepHits all;
    for (auto& step : steps) {
        if (!step) return std::unexpected(step.error());
        all.hits.insert(all.hits.end(), std::make_move_iterator(step->hits.begin()),
                        std::make_move_iterator(step->hits.end()));
        // Counts add up per file, so a file matching two classes is counted under both.
        for (const auto& [file_id, count] : step->found) all.found[file_id] += count;
    }
    // A single read is already in its SQL order. Merged reads need one order: higher confidence,
    // then earlier start, then lower file id.
    if (reads.size() > 1)
        stable_sort_hits(all.hits, [](const SearchResult& a, const SearchResult& b) {
            if (a.confidence != b.confidence) return a.confidence > b.confidence;
            if (starts_before(a.start_sec, b.start_sec)) return true;
            if (starts_before(b.start_sec, a.start_sec)) return false;
            return a.file_id < b.file_id;
        });
    // Each class brought up to limit hits. With three classes and limit 10 that can be 30, cut
    // here to the best 10.
    if (all.hits.size() > limit) all.hits.resize(limit);
    return all;
}

// The subquery picks the class's best events from the search index alone; only those are
// joined to their files.
std::string best_events_sql(std::string_view ids) {
    return fmt::format(
        "SELECT ae.file_id, f.file_name, ae.start_sec, ae.end_sec, ae.category, ae.confidence "
        "FROM (SELECT ae.id, ae.file_id, ae.start_sec, ae.end_sec, ae.category, ae.confidence FROM audio_events ae "
        "WHERE ae.file_id IN ({}) AND ae.category = ?1 AND ae.confidence >= ?2 "
        "ORDER BY ae.confidence DESC, ae.start_sec, ae.file_id, ae.id LIMIT ?3) ae "
        "JOIN files f ON f.id = ae.file_id ORDER BY ae.confidence DESC, ae.start_sec, ae.file_id, ae.id",
        ids);
}

std::string class_count_sql(std::optional<std::string_view> ids) {
    return "SELECT ae.file_id FROM audio_events ae WHERE ae.category = ?1 AND ae.confidence >= ?2" +
           file_condition("ae.file_id", ids);
}

}  // namespace sorvane::commands
