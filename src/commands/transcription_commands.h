// The transcription commands: ask for a file's transcript, cancel it, read it back. None of them
// waits for a transcription or logs; an error is the text of what stopped it, with no prefix.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/transcription_worker.h"
#include "db/pool.h"
#include "util/event_sink.h"
#include "util/json_writer.h"

namespace sorvane::commands {

// One stored transcript piece, as get_transcription answers it.
struct TranscriptSegment {
    std::int64_t segment_index = 0;
    double start_sec = 0.0;
    double end_sec = 0.0;
    std::string text;

    bool operator==(const TranscriptSegment&) const = default;
};

void write_json(util::JsonWriter& json, const TranscriptSegment& segment);

// Marks the file 'pending' in the language and queues a job for it; nothing changes when the
// file's latest request, waiting or under way, is in that language. A language's name (as
// earlier versions stored it) is taken as its code, and only codes are stored; anything else
// the recogniser does not know is refused before anything changes with ai::language_refusal's
// text. An id without a row: "Query returned no rows".
std::expected<void, std::string> transcribe_file(std::int64_t file_id, std::string_view language,
                                                 const db::DbPool& pool, core::TranscriptionWorker& worker);

// Queues the whole file in Hebrew, whatever the times say, unless its latest request is in
// Hebrew already; the status turns 'pending' unless it is 'processing' or 'ready'. An id
// without a row: "File {} not found".
std::expected<void, std::string> transcribe_segment(std::int64_t file_id, double start_sec, double end_sec,
                                                    const db::DbPool& pool, core::TranscriptionWorker& worker);

// Marks a 'pending' or 'processing' transcription 'cancelled'; anything else is left alone.
// When no run of the file is under way to answer the stop with its own end (the file waits in
// the queue, or an earlier process left it), "transcription-cancelled" goes out here with no
// segments and the file's language.
std::expected<void, std::string> cancel_transcription(std::int64_t file_id, const db::DbPool& pool,
                                                      const core::TranscriptionWorker& worker, util::EventSink& app);

// The file's stored segments by start time; none for an id without a row.
std::expected<std::vector<TranscriptSegment>, std::string> get_transcription(std::int64_t file_id,
                                                                             const db::DbPool& pool);

}  // namespace sorvane::commands
