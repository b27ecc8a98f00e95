// queue_file: the one way an audio file enters the library. It checks the file's signature,
// probes it, hashes it, finds it among the stored files or stores it as 'pending', announces
// it with "file-queued" and hands it to the indexing queue.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/indexing_job.h"
#include "core/records.h"
#include "db/pool.h"
#include "util/event_sink.h"
#include "util/outside_reads.h"

namespace sorvane::commands {

// The path is kept exactly as the interface sent it, in the row and in the job. A file
// already stored under the same content keeps its row untouched and its id is reused. New
// content at a stored path reuses that row's id too, but the row takes the new hash, probe
// values and size, goes back to 'pending' without a transcript, and loses the events and
// speech segments found in the old content. The record is built from what was just read, with fresh statuses, not read back.
// Waits while the indexing queue is full, holding no database connection meanwhile; fails
// with "channel closed" when the indexing worker has ended. The file is read through `reads`,
// so a file whose reads stop answering fails with its stall error instead of holding the call.
std::expected<core::FileRecord, std::string> queue_file(std::string_view path, const db::DbPool& pool,
                                                        core::IndexingQueueHandle& handle, util::EventSink& app,
                                                        util::OutsideReads& reads);

}  // namespace sorvane::commands
