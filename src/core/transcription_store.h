// A file's transcription as the database holds it, in one place for all who read or write it:
// the requests and stops of the commands, the waiting ones the start-up finds, and what the
// worker reads and writes (the file's status on the way in, the speech segments and duration
// it plans with, and at the end its transcript and final status). The final writes wait out a
// database held busy by another connection (a vacuum, a factory reset, another program) for as
// long as it is held: a finished transcript is worth more than the time, and a run never ends
// with its file left 'processing'.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transcriber.h"
#include "db/connection.h"
#include "db/pool.h"
#include "db/statement.h"

namespace sorvane::core {

inline constexpr std::string_view transcription_worker_log_target = "sorvane_lib::core::transcription_worker";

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

// The transcriptions an earlier run left waiting ('pending' or 'processing') on files that are
// not waiting to be indexed. Fails only when the query cannot be prepared.
std::expected<std::vector<RecoveryRow>, std::string> list_pending_transcriptions(db::Connection& connection);

// The file's transcription when it waits ('pending' or 'processing'); none when it does not,
// or cannot be read.
std::optional<RecoveryRow> read_waiting_transcription(const db::DbPool& pool, std::int64_t file_id);

// Marks the file's transcription 'pending' in the language: asked for. The number of rows changed.
std::expected<std::int64_t, std::string> mark_transcription_pending(db::Connection& connection, std::int64_t file_id,
                                                                    std::string_view language);

// Marks it 'pending' unless it is 'processing' or 'ready' already, the language left as it is.
std::expected<std::int64_t, std::string> mark_transcription_pending_unless_started(db::Connection& connection,
                                                                                   std::int64_t file_id);

// Marks a 'pending' or 'processing' transcription 'cancelled'; anything else is left alone.
// The language it was asked in ('he' when none is stored) when it was cancelled, else none.
std::expected<std::optional<std::string>, std::string> mark_transcription_cancelled(db::Connection& connection,
                                                                                    std::int64_t file_id);

// Whether the file's transcription is 'cancelled': a request made now follows a Stop. False
// when it cannot be read.
bool is_transcription_cancelled(db::Connection& connection, std::int64_t file_id);

// Marks the file 'processing' for a job that starts: false when it was cancelled while the job
// waited, or is gone. A failure to mark is no reason to drop the job: true.
bool mark_transcription_processing(const db::DbPool& pool, std::int64_t file_id);

// After a cancel that kept the file's stored transcript: the file's language goes back to that
// transcript's, when it is known.
void restore_transcript_language(const db::DbPool& pool, std::int64_t file_id);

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
    Done,        // stored; the file is 'ready' in the run's language (or waits for a newer request)
    Cancelled,   // the file stays 'cancelled' with its old transcript, or the partial one if it had none
    Superseded,  // a request made after a Stop replaced it: nothing stored
    Removed,     // the file is gone: nothing stored
};

// What the worker knows of the run's request when its result is stored; asked inside the
// transaction, so that a request made meanwhile counts.
struct RunRequest {
    std::string language;                 // the language the run was asked for
    bool stopped = false;                 // the run ended early for a cancel
    std::function<bool()> superseded;     // a request after a Stop replaced it
    std::function<bool()> newer_waiting;  // another request for the file waits its turn
};

// In one transaction, by the file's status and the request: the transcript replaces the old one
// with the run's language, or a cancelled run keeps the old one (see RunOutcome). A busy
// database is waited out until it is free or `stop` is requested.
std::expected<RunOutcome, std::string> store_transcript(const db::DbPool& pool, std::int64_t file_id,
                                                        const ai::WhisperTranscript& transcript,
                                                        const RunRequest& request, std::stop_token stop);

// Marks the file 'error', its transcript left as it was, waiting out a busy database as
// store_transcript does. False when it could not.
bool mark_transcription_error(const db::DbPool& pool, std::int64_t file_id, std::stop_token stop);

}  // namespace sorvane::core
