// The indexing of one file: its old events cleared, the audio decoded chunk by chunk while the
// sound-event model runs over the consecutive 10-second chunks before, the events stored in
// batches, progress after every chunk, then 'ready' and the file's speech segments, or 'error'
// with the reason. Log target "sorvane_lib::core".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/yamnet.h"
#include "core/indexing_job.h"
#include "db/pool.h"
#include "util/blocking_pool.h"
#include "util/event_sink.h"

namespace sorvane::core {

inline constexpr std::size_t minimum_samples = 15'360;  // one 0.96 s patch at 16 kHz
inline constexpr std::size_t event_batch_threshold = 100;

inline constexpr std::string_view audio_too_short_error = "Audio too short for YAMNet (< 0.96 s at 16 kHz)";

// The task body of one job. Never throws and returns nothing: the outcome is the file's row
// ('ready' or 'error' with its text) and the events "indexing-started", "indexing-progress",
// "indexing-done" / "indexing-error". Decoding and model runs go to `blocking` and are waited
// for. A stop request ends the work, the decoding with it, at the next chunk without a final
// event, leaving the row 'processing' as a killed process would, for the next start's recovery.
void index_file(IndexingJob job, const db::DbPool& pool, util::EventSink& app, ai::YamnetModel& model,
                util::BlockingPool& blocking, std::stop_token stop = {});

// Writes the pending events in one transaction that first checks, inside it, that the file's row
// still exists. true: written, the batch emptied. false: the row is gone, the batch is dropped
// (emptied) and nothing written. An error leaves the batch as it was.
std::expected<bool, std::string> flush_audio_events(std::int64_t file_id, std::vector<ai::AudioEvent>& batch,
                                                    const db::DbPool& pool);

}  // namespace sorvane::core
