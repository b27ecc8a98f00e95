// What the transcription worker reads from and writes to the database: the file's status on
// the way in, the speech segments and duration it plans with, and at the end its transcript
// and final status. The final writes wait out a database held busy by another connection (a
// vacuum, a factory reset, another program) for up to final_write_patience.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transcriber.h"
#include "db/pool.h"

namespace sorvane::core {

inline constexpr std::string_view transcription_worker_log_target = "sorvane_lib::core::transcription_worker";

// How long the final writes of a run keep trying while the database is busy. The longest
// holders in the program are vacuum_db and factory_reset, which rewrite or empty the whole
// database: for the heavy user's library (a few hundred MB) that is tens of seconds on a slow
// disk. Two minutes covers them with room to spare and still ends a run against a database
// that stays locked (another program holding it) with a clear error in reasonable time.
inline constexpr std::chrono::seconds final_write_patience{120};

// Marks the file 'processing' when its transcription still waits ('pending', or 'processing'
// left by a run an earlier process did not finish): false when it no longer does. A failure to
// mark is no reason to drop the job: true.
bool mark_transcription_processing(const db::DbPool& pool, std::int64_t file_id);

// The default_whisper_model setting, "small" when it cannot be read.
std::string read_whisper_model_setting(const db::DbPool& pool);

// The file's speech segments by start time; none when they cannot be read (logged at WARN).
std::vector<ai::TimeSpan> read_speech_segments(const db::DbPool& pool, std::int64_t file_id);

// The file's stored duration; 0.0 when it cannot be read.
double read_duration(const db::DbPool& pool, std::int64_t file_id);

// The file's transcription status; none when the file has no row (it was removed).
std::expected<std::optional<std::string>, std::string> read_transcription_status(const db::DbPool& pool,
                                                                                 std::int64_t file_id);

// What became of a finished run's request, as the database says when its result is stored.
enum class RunOutcome {
    Done,        // stored, the file is 'ready'
    Cancelled,   // its segments stored, the file stays 'cancelled'
    Superseded,  // asked for again (or the file's status changed otherwise): nothing stored
    Removed,     // the file is gone: nothing stored
};

// In one transaction: the transcript replaces the file's old one and the file turns 'ready',
// when it is still 'processing' and `still_latest` (no newer request came); a file cancelled
// meanwhile keeps 'cancelled' and gets the segments (none: its old transcript is kept).
// A busy database is waited out for `patience`, or until `stop`.
std::expected<RunOutcome, std::string> store_transcript(const db::DbPool& pool, std::int64_t file_id,
                                                        const ai::WhisperTranscript& transcript, bool still_latest,
                                                        std::chrono::milliseconds patience, std::stop_token stop);

// Marks the file 'error', its transcript left as it was, waiting out a busy database as
// store_transcript does. False when it could not.
bool mark_transcription_error(const db::DbPool& pool, std::int64_t file_id, std::chrono::milliseconds patience,
                              std::stop_token stop);

}  // namespace sorvane::core
