/*
 * Keeps the transcription state of files in the database. Writes at the end of a run go through
 * `patiently`, which repeats an attempt on a pooled connection with a short busy time-out. It
 * stops on success, on any other failure, or on `stop`. store_once decides, in one immediate
 * transaction, what a finished or stopped run leaves behind. The other functions mark statuses
 * with conditional updates, list waiting work for recovery, and read settings, segments and
 * durations with fallback values instead of errors.
 */
#include "core/transcription_store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "db/transaction.h"
#include "log/log.h"

namespace sorvane::core {

namespace {

constexpr std::string_view target = transcription_worker_log_target;
using Clock = std::chrono::steady_clock;

// A failed attempt, and whether it failed only because another connection held the database.
struct Failure {
    std::string text;
    // `busy` comes from the connection's last error, so failure() must be called right after the
    // failing call, before any other statement runs on that connection.
    bool busy = false;
};

Failure failure(const db::Connection& connection, std::string text) {
    return {std::move(text), connection.last_error_is_busy()};
}

// One attempt waits this long for a busy database before it looks at `stop` again.
constexpr int attempt_busy_timeout_ms = 250;

// The connection's busy time-out, shortened for the attempts of one write and given back to
// the pool as it was.
class ShortBusyTimeout {
public:
    explicit ShortBusyTimeout(db::Connection& connection) : connection_(connection) {
        (void)connection_.execute_batch(fmt::format("PRAGMA busy_timeout = {}", attempt_busy_timeout_ms));
    }
    // The restore runs when the attempt's lambda ends, before the loop body gives the connection
    // back to the pool.
    ~ShortBusyTimeout() { (void)connection_.execute_batch(fmt::format("PRAGMA busy_timeout = {}", db::busy_timeout_ms)); }
    ShortBusyTimeout(const ShortBusyTimeout&) = delete;
    ShortBusyTimeout& operator=(const ShortBusyTimeout&) = delete;

private:
    db::Connection& connection_;
};

// Runs attempt(connection) until it succeeds, fails for another reason than a busy database, or
// `stop` is requested. A busy failure that returned at once is followed by a short pause.
template <typename T, typename Attempt>
std::expected<T, std::string> patiently(const db::DbPool& pool, std::int64_t file_id, std::stop_token stop,
                                        Attempt attempt) {
    // `warned` makes the warning appear once per write. The matching info line is logged only for
    // a write that had to wait.
    bool warned = false;
    for (;;) {
        // Each attempt takes a connection from the pool afresh.
        auto connection = pool.get();
        if (!connection) return std::unexpected(connection.error());
        // The start time tells apart a busy failure that spent the time-out from one that came
        // back at once.
        const auto started = Clock::now();
        std::expected<T, Failure> result = [&] {
            ShortBusyTimeout short_wait(**connection);
            return attempt(**connection);
        }();
        if (result) {
            if (warned) log::info(target, fmt::format("The database took the transcription of file {} after the wait", file_id));
            return *result;
        }
        // `stop` is looked at only after a failed attempt, so an attempt that succeeds is kept
        // even if a stop came meanwhile.
        if (!result.error().busy || stop.stop_requested()) return std::unexpected(std::move(result.error().text));
        if (!warned) {
            log::warn(target, fmt::format("The transcript of file {} waits for the database: {}", file_id,
                                          result.error().text));
            warned = true;
        }
        // Only an attempt that failed within 100 ms is followed by the pause. The predicate is
        // always false, so the wait lasts 100 ms or ends as soon as `stop` is requested.
        if (Clock::now() - started < std::chrono::milliseconds(100)) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
        }
    }
}

// There are three results: no row gives an empty optional, a NULL status gives "", and otherwise
// the stored status.
std::expected<std::optional<std::string>, Failure> status_in(db::Connection& connection, std::int64_t file_id) {
    auto statement = connection.prepare("SELECT transcription_status FROM files WHERE id=?1");
    if (!statement) return std::unexpected(failure(connection, statement.error()));
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(failure(connection, bound.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(failure(connection, row.error()));
    if (!*row) return std::optional<std::string>();
    auto status = statement->column<std::optional<std::string>>(0);
    if (!status) return std::unexpected(failure(connection, status.error()));
    return std::optional<std::string>(status->value_or(""));
}

// The language comes from the lowest-index segment that has one. The EXISTS guard leaves the
// language untouched when no segment has one, and the status condition limits the update to
// cancelled files.
constexpr std::string_view restore_language_sql =
    "UPDATE files SET transcription_language=(SELECT language FROM transcriptions WHERE file_id=?1 AND language IS NOT "
    "NULL ORDER BY segment_index LIMIT 1) WHERE id=?1 AND transcription_status='cancelled' AND EXISTS (SELECT 1 FROM "
    "transcriptions WHERE file_id=?1 AND language IS NOT NULL)";

// EXISTS always yields exactly one row, so the step is not checked for an empty result.
std::expected<bool, Failure> has_transcript(db::Connection& connection, std::int64_t file_id) {
    auto statement = connection.prepare("SELECT EXISTS (SELECT 1 FROM transcriptions WHERE file_id=?1)");
    if (!statement) return std::unexpected(failure(connection, statement.error()));
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(failure(connection, bound.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(failure(connection, row.error()));
    auto exists = statement->column<std::int64_t>(0);
    if (!exists) return std::unexpected(failure(connection, exists.error()));
    return *exists != 0;
}

// Every inserted segment carries the request's language, not the language detected in the
// transcript, which is only logged.
std::expected<void, Failure> replace_segments(db::Connection& connection, std::int64_t file_id,
                                              const ai::WhisperTranscript& transcript, std::string_view language) {
    if (auto deleted = connection.execute("DELETE FROM transcriptions WHERE file_id=?1", file_id); !deleted)
        return std::unexpected(failure(connection, deleted.error()));
    auto insert = connection.prepare(
        "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text, language) "
        "VALUES (?1,?2,?3,?4,?5,?6)");
    if (!insert) return std::unexpected(failure(connection, insert.error()));
    for (const auto& segment : transcript.segments) {
        insert->reset();
        if (auto bound = insert->bind_all(file_id, static_cast<std::int64_t>(segment.index), segment.start, segment.end,
                                          segment.text, language);
            !bound)
            return std::unexpected(failure(connection, bound.error()));
        if (auto done = insert->run(); !done) return std::unexpected(failure(connection, done.error()));
    }
    return {};
}

std::expected<RunOutcome, Failure> store_once(db::Connection& connection, std::int64_t file_id,
                                              const ai::WhisperTranscript& transcript, const RunRequest& request) {
    // The status is read inside the immediate transaction, so no other writer can change it before
    // this write decides.
    auto transaction = db::Transaction::begin(connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(failure(connection, transaction.error()));
    auto commit = [&](RunOutcome outcome) -> std::expected<RunOutcome, Failure> {
        if (auto committed = transaction->commit(); !committed) return std::unexpected(failure(connection, committed.error()));
        return outcome;
    };

    auto status = status_in(connection, file_id);
    if (!status) return std::unexpected(status.error());
    // A removed file returns before any write, and the transaction ends without a commit.
    if (!*status) return RunOutcome::Removed;
    if (request.superseded()) return RunOutcome::Superseded;
    // A run counts as cancelled if this run was stopped or the stored status is 'cancelled'.
    const bool cancelled = request.stopped || **status == "cancelled";
    log::info(target, fmt::format("Transcription {}: {} segments, lang={}", cancelled ? "cancelled (partial)" : "completed",
                                  transcript.segments.size(), transcript.language));

    if (cancelled) {
        // A stopped re-transcription would put a part in place of the whole: the old transcript
        // stays, and so does its language. A first transcription keeps what it got.
        auto had = has_transcript(connection, file_id);
        if (!had) return std::unexpected(had.error());
        if (*had) {
            // The restore changes only a row whose status is 'cancelled'. A run that was stopped
            // while the status stayed something else leaves the language as it is.
            if (auto restored = connection.execute(restore_language_sql, file_id); !restored)
                return std::unexpected(failure(connection, restored.error()));
            return commit(RunOutcome::Cancelled);
        }
        // A first transcription cancelled before any segment leaves nothing to store.
        if (transcript.segments.empty()) return commit(RunOutcome::Cancelled);
        // The partial first transcript is stored, but the status is not set to 'ready'.
        if (auto replaced = replace_segments(connection, file_id, transcript, request.language); !replaced)
            return std::unexpected(replaced.error());
        return commit(RunOutcome::Cancelled);
    }

    if (auto replaced = replace_segments(connection, file_id, transcript, request.language); !replaced)
        return std::unexpected(replaced.error());
    // A newer request waiting its turn keeps its 'pending' and its language.
    if (**status != "pending" || !request.newer_waiting()) {
        auto ready = connection.execute(
            "UPDATE files SET transcription_status='ready', transcription_language=?2 WHERE id=?1", file_id,
            request.language);
        if (!ready) return std::unexpected(failure(connection, ready.error()));
    }
    return commit(RunOutcome::Done);
}

}  // namespace

// The first column that cannot be read makes the whole row an error.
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
        // A failing step ends the list silently, and unreadable rows are skipped, so a read error
        // gives a shorter list rather than an error.
        if (!has_row || !*has_row) break;
        if (auto row = read_pending_transcription_row(query)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::expected<std::vector<RecoveryRow>, std::string> list_pending_transcriptions(db::Connection& connection) {
    // A file with no language is listed with 'he'. Files whose indexing_status is still 'pending'
    // are left out.
    auto query = connection.prepare(
        "SELECT id, file_path, COALESCE(transcription_language, 'he') FROM files "
        "WHERE transcription_status IN ('processing','pending') AND indexing_status <> 'pending'");
    if (!query) return std::unexpected(query.error());
    return collect_pending_transcriptions(*query);
}

std::optional<RecoveryRow> read_waiting_transcription(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return std::nullopt;
    auto query = (*connection)->prepare(
        "SELECT id, file_path, COALESCE(transcription_language, 'he') FROM files "
        "WHERE id = ?1 AND transcription_status IN ('processing','pending')");
    // This query lists the same statuses as the recovery list but does not filter on indexing, and
    // every failure gives none.
    if (!query || !query->bind(1, file_id)) return std::nullopt;
    auto rows = collect_pending_transcriptions(*query);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::expected<std::int64_t, std::string> mark_transcription_pending(db::Connection& connection, std::int64_t file_id,
                                                                    std::string_view language) {
    // The update is unconditional. The result is the number of rows changed, which is 0 for an
    // unknown id.
    return connection.execute(
        "UPDATE files SET transcription_status='pending', transcription_language=?1 WHERE id=?2", language, file_id);
}

std::expected<std::int64_t, std::string> mark_transcription_pending_unless_started(db::Connection& connection,
                                                                                   std::int64_t file_id) {
    // A run under way or done keeps its status, and the language is never touched. The count is 0
    // in those cases.
    return connection.execute(
        "UPDATE files SET transcription_status='pending' WHERE id=?1 AND transcription_status NOT IN "
        "('processing','ready')",
        file_id);
}

std::expected<std::optional<std::string>, std::string> mark_transcription_cancelled(db::Connection& connection,
                                                                                    std::int64_t file_id) {
    // RETURNING yields a row only for a file that was 'pending' or 'processing', so any other file
    // gives none.
    auto statement = connection.prepare(
        "UPDATE files SET transcription_status='cancelled' WHERE id=?1 AND transcription_status IN "
        "('pending','processing') RETURNING COALESCE(transcription_language, 'he')");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    auto language = statement->column<std::string>(0);
    if (!language) return std::unexpected(language.error());
    // Stepped to its end, so that the change is made before the statement is let go of.
    if (auto done = statement->step(); !done) return std::unexpected(done.error());
    return std::optional<std::string>(std::move(*language));
}

bool is_transcription_cancelled(db::Connection& connection, std::int64_t file_id) {
    auto status = status_in(connection, file_id);
    // Any error, or a missing row, reads as not cancelled.
    return status && *status && **status == "cancelled";
}

bool mark_transcription_processing(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    // A failure to reach the database returns true, as does a failed update. Only an update that
    // matched no row, because the file is gone or 'cancelled', returns false.
    if (!connection) return true;
    auto changed = (*connection)->execute(
        "UPDATE files SET transcription_status='processing' WHERE id=?1 AND transcription_status IS NOT 'cancelled'",
        file_id);
    return !changed || *changed > 0;
}

void restore_transcript_language(const db::DbPool& pool, std::int64_t file_id) {
    // Errors are ignored, and the restore applies only to a 'cancelled' file.
    if (auto connection = pool.get()) (void)(*connection)->execute(restore_language_sql, file_id);
}

std::string read_whisper_model_setting(const db::DbPool& pool) {
    auto connection = pool.get();
    // Any failure, a missing row, or a value that is not text gives "small".
    if (!connection) return "small";
    auto statement = (*connection)->prepare("SELECT value FROM settings WHERE key='default_whisper_model'");
    if (!statement) return "small";
    auto row = statement->step();
    if (!row || !*row) return "small";
    auto value = statement->column<std::string>(0);
    return value ? *value : "small";
}

// Failures are logged and give the rows read so far. Rows whose columns are not numbers are
// skipped.
std::vector<ai::TimeSpan> read_speech_segments(const db::DbPool& pool, std::int64_t file_id) {
    std::vector<ai::TimeSpan> segments;
    auto connection = pool.get();
    if (!connection) {
        log::warn(target, fmt::format("speech_segments: pool.get() failed: {}", connection.error()));
        return segments;
    }
    auto statement =
        (*connection)->prepare("SELECT start_sec, end_sec FROM speech_segments WHERE file_id=?1 ORDER BY start_sec");
    if (!statement) {
        log::warn(target, fmt::format("speech_segments: prepare failed (table missing?): {}", statement.error()));
        return segments;
    }
    if (auto bound = statement->bind(1, file_id); !bound) {
        log::warn(target, fmt::format("speech_segments: query_map failed: {}", bound.error()));
    } else {
        for (;;) {
            auto row = statement->step();
            if (!row) {
                log::warn(target, fmt::format("speech_segments: query_map failed: {}", row.error()));
                break;
            }
            if (!*row) break;
            auto start = statement->column<double>(0);
            auto end = statement->column<double>(1);
            if (start && end) segments.push_back({*start, *end});
        }
    }
    log::info(target, fmt::format("speech_segments: found {} rows for file_id={}", segments.size(), file_id));
    return segments;
}

double read_duration(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return 0.0;
    auto statement = (*connection)->prepare("SELECT duration_sec FROM files WHERE id=?1");
    if (!statement || !statement->bind(1, file_id)) return 0.0;
    auto row = statement->step();
    if (!row || !*row) return 0.0;
    auto duration = statement->column<std::optional<double>>(0);
    // A NULL duration, a missing row, or any failure gives 0.0.
    return duration && *duration ? **duration : 0.0;
}

std::expected<std::optional<std::string>, std::string> read_transcription_status(const db::DbPool& pool,
                                                                                 std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // Unlike is_transcription_cancelled, this keeps an error apart from a missing row, which gives
    // an empty optional.
    auto status = status_in(**connection, file_id);
    if (!status) return std::unexpected(std::move(status.error().text));
    return *status;
}

std::expected<RunOutcome, std::string> store_transcript(const db::DbPool& pool, std::int64_t file_id,
                                                        const ai::WhisperTranscript& transcript,
                                                        const RunRequest& request, std::stop_token stop) {
    // Each retry runs store_once as a new transaction, so the status and the request's checks are
    // read again.
    return patiently<RunOutcome>(pool, file_id, stop, [&](db::Connection& connection) {
        return store_once(connection, file_id, transcript, request);
    });
}

bool mark_transcription_error(const db::DbPool& pool, std::int64_t file_id, std::stop_token stop) {
    auto marked = patiently<bool>(pool, file_id, stop, [&](db::Connection& connection) -> std::expected<bool, Failure> {
        // The status is set to 'error' whatever it was before.
        auto changed = connection.execute("UPDATE files SET transcription_status='error' WHERE id=?1", file_id);
        if (!changed) return std::unexpected(failure(connection, changed.error()));
        return true;
    });
    if (!marked) log::error(target, fmt::format("Cannot mark the transcription of file {} as failed: {}", file_id, marked.error()));
    // false means the mark was not written, including when `stop` cut the wait short. It has
    // already been logged.
    return marked.has_value();
}

}  // namespace sorvane::core
