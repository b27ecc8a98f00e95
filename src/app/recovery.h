// Start-up recovery: work an earlier run left unfinished, read back from the stored statuses.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/statement.h"

namespace sorvane::app {

// A file whose transcription was asked for and not finished.
struct RecoveryRow {
    std::int64_t file_id = 0;
    std::string file_path;
    std::string language;  // 'he' when none was stored
};

// Column 0 as an integer, columns 1 and 2 as text.
std::expected<RecoveryRow, std::string> read_pending_transcription_row(const db::Statement& row);

// Every row of the recovery query that reads; a row that does not is skipped, and a failure
// while stepping ends the list with the rows read so far.
std::vector<RecoveryRow> collect_pending_transcriptions(db::Statement& query);

// Puts files whose indexing was cut off back to 'pending' (a failure there is ignored: the
// file can still be queued again by hand), then lists the transcriptions to hand to the
// transcription worker again. Fails only when the listing query cannot be prepared.
std::expected<std::vector<RecoveryRow>, std::string> recover_interrupted_work(db::Connection& connection);

}  // namespace sorvane::app
