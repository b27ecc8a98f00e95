// The indexing commands: queue a stored file for indexing again, mark a waiting or running
// indexing as cancelled, and summarise a file's stored sound events per category. None of them
// logs or emits events; an error is the text of what stopped it, with no prefix.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/indexing_job.h"
#include "db/pool.h"

namespace sorvane::commands {

// Sends a job with the stored path of the file. The status is left alone, and a file already
// queued or being indexed is queued once more. Fails with "Query returned no rows" for an id
// without a row and with "channel closed" once the indexing worker has ended; a failure has
// queued nothing. The connection goes back to the pool before the send may wait on a full queue.
std::expected<void, std::string> start_indexing(std::int64_t file_id, const db::DbPool& pool,
                                                core::IndexingQueueHandle& handle);

// Marks a 'pending' or 'processing' file 'cancelled'. Any other status, or an id without a row,
// is left as it is and still succeeds. Only the row changes: the job stays queued or running.
std::expected<void, std::string> cancel_indexing(std::int64_t file_id, const db::DbPool& pool);

// One line per event category of the file, "{name} (×{count}, max {percent}%)", the percent of
// the best confidence without decimals; most frequent categories first, at most 30 lines.
// Empty for a file without events or an id without a row.
std::expected<std::vector<std::string>, std::string> get_audio_events_debug(std::int64_t file_id,
                                                                           const db::DbPool& pool);

}  // namespace sorvane::commands
