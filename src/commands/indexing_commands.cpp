/*
 * Implements the indexing commands, each on one pooled connection, with their SQL kept as
 * constants. start_indexing looks up the stored path and hands a job to the indexing queue.
 * cancel_indexing only rewrites the status column. get_audio_events_debug groups the file's events
 * by category and formats each group as one text line.
 */
#include "commands/indexing_commands.h"

#include "commands/stored_file_path.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace sorvane::commands {

namespace {

// The status test in the WHERE clause makes the update change nothing for any other status, so a
// finished or failed file never becomes 'cancelled'.
constexpr std::string_view cancel_sql =
    "UPDATE files SET indexing_status = 'cancelled'\n"
    "         WHERE id = ?1 AND indexing_status IN ('pending', 'processing')";

// Categories with the same count come back in whatever order SQLite gives them, so which ones are
// cut at 30 is not fixed.
constexpr std::string_view event_summary_sql =
    "SELECT category, COUNT(*) as cnt, MAX(confidence) as max_conf FROM audio_events WHERE file_id=?1 "
    "GROUP BY category ORDER BY cnt DESC LIMIT 30";

// One summary line, or nothing when the row does not read as text, integer and real.
std::optional<std::string> summary_line(const db::Statement& row) {
    auto category = row.column<std::string>(0);
    auto count = row.column<std::int64_t>(1);
    auto best_confidence = row.column<double>(2);
    if (!category || !count || !best_confidence) return std::nullopt;
    // The confidence is a fraction: a category seen 12 times with a best confidence of 0.873 gives
    // 87.3, printed by {:.0f} as "speech (×12, max 87%)".
    return fmt::format("{} (\u00d7{}, max {:.0f}%)", *category, *count, *best_confidence * 100.0);
}

}  // namespace

std::expected<void, std::string> start_indexing(std::int64_t file_id, const db::DbPool& pool,
                                                core::IndexingQueueHandle& handle) {
    // The path is read, and its connection given back, before the send. An id without a row stops
    // here with nothing queued.
    auto path = stored_file_path(pool, file_id);
    if (!path) return std::unexpected(path.error());
    if (!handle.send(core::IndexingJob{.file_id = file_id, .file_path = std::move(*path)}))
        return std::unexpected(std::string("channel closed"));
    return {};
}

std::expected<void, std::string> cancel_indexing(std::int64_t file_id, const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // Success does not tell whether a row changed, since a status outside the two listed is left
    // as it is.
    auto changed = (*connection)->execute(cancel_sql, file_id);
    if (!changed) return std::unexpected(changed.error());
    return {};
}

std::expected<std::vector<std::string>, std::string> get_audio_events_debug(std::int64_t file_id,
                                                                           const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement = (*connection)->prepare(event_summary_sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(bound.error());
    std::vector<std::string> lines;
    for (;;) {
        // A failed step is the command's failure: a cut list must not pass for the whole summary.
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return lines;
        // A row that does not read as text, integer and real is skipped rather than failing the
        // command, so the list can hold fewer lines than there are groups.
        if (auto line = summary_line(*statement)) lines.push_back(std::move(*line));
    }
}

}  // namespace sorvane::commands
