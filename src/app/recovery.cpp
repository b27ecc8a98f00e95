#include "app/recovery.h"

namespace sorvane::app {

namespace {

// A file's id grows with each file added (SQLite gives a new row one more than the largest
// id there is), so the id's order is the order of adding.
std::expected<std::vector<core::IndexingJob>, std::string> files_waiting_for_indexing(db::Connection& connection) {
    auto query = connection.prepare("SELECT id, file_path FROM files WHERE indexing_status = 'pending' ORDER BY id");
    if (!query) return std::unexpected(query.error());
    std::vector<core::IndexingJob> jobs;
    for (;;) {
        auto has_row = query->step();
        if (!has_row || !*has_row) return jobs;
        auto id = query->column<std::int64_t>(0);
        auto path = query->column<std::string>(1);
        if (id && path) jobs.push_back(core::IndexingJob{.file_id = *id, .file_path = std::move(*path)});
    }
}

}  // namespace

std::expected<RecoveredWork, std::string> recover_interrupted_work(db::Connection& connection) {
    (void)connection.execute(
        "UPDATE files SET indexing_status='pending', indexing_progress=0 WHERE indexing_status='processing'");
    auto transcriptions = core::list_pending_transcriptions(connection);
    if (!transcriptions) return std::unexpected(transcriptions.error());
    auto indexing = files_waiting_for_indexing(connection);
    if (!indexing) return std::unexpected(indexing.error());
    return RecoveredWork{std::move(*indexing), std::move(*transcriptions)};
}

}  // namespace sorvane::app
