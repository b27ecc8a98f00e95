#include "app/recovery.h"

namespace sorvane::app {

std::expected<RecoveryRow, std::string> read_pending_transcription_row(const db::Statement& row) {
    auto id = row.column<std::int64_t>(0);
    if (!id) return std::unexpected(id.error());
    auto path = row.column<std::string>(1);
    if (!path) return std::unexpected(path.error());
    auto language = row.column<std::string>(2);
    if (!language) return std::unexpected(language.error());
    return RecoveryRow{*id, std::move(*path), std::move(*language)};
}

std::vector<RecoveryRow> collect_pending_transcriptions(db::Statement& query) {
    std::vector<RecoveryRow> rows;
    while (true) {
        auto has_row = query.step();
        if (!has_row || !*has_row) break;
        if (auto row = read_pending_transcription_row(query)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::expected<std::vector<RecoveryRow>, std::string> recover_interrupted_work(db::Connection& connection) {
    (void)connection.execute(
        "UPDATE files SET indexing_status='pending', indexing_progress=0 WHERE indexing_status='processing'");
    auto query = connection.prepare(
        "SELECT id, file_path, COALESCE(transcription_language, 'he') FROM files "
        "WHERE transcription_status IN ('processing','pending') AND indexing_status = 'ready'");
    if (!query) return std::unexpected(query.error());
    return collect_pending_transcriptions(*query);
}

}  // namespace sorvane::app
