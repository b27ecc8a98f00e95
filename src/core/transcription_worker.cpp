#include "core/transcription_worker.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "ai/model_manager.h"
#include "audio/audio_path.h"
#include "commands/records.h"
#include "db/transaction.h"
#include "log/log.h"
#include "platform/data_dir.h"
#include "util/json_writer.h"
#include "util/path_text.h"

namespace sorvane::core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = transcription_worker_log_target;

struct Worker {
    std::shared_ptr<app::AppHandle> app;
    db::DbPool pool;
    fs::path data_dir;
    Transcribe transcribe;
};

// The transcription events' objects are assembled key by key, in alphabetical order.
std::string progress_json(std::int64_t file_id, float progress) {
    util::JsonWriter json;
    json.begin_object().key("file_id").value(file_id).key("progress").value(static_cast<double>(progress)).end_object();
    return std::move(json).take();
}

std::string error_json(std::int64_t file_id, std::string_view error) {
    util::JsonWriter json;
    json.begin_object().key("error").value(error).key("file_id").value(file_id).end_object();
    return std::move(json).take();
}

std::string result_json(std::int64_t file_id, std::size_t segment_count, std::string_view language) {
    util::JsonWriter json;
    json.begin_object()
        .key("file_id").value(file_id)
        .key("language").value(language)
        .key("segment_count").value(static_cast<std::uint64_t>(segment_count))
        .end_object();
    return std::move(json).take();
}

// A job whose file is no longer waiting (its transcription was cancelled while the job was
// queued, or it was finished by an earlier job) is not run: false. 'processing' counts as
// waiting, for the jobs the start-up recovery sends for runs an earlier process left cut off.
// A failure to mark is no reason to drop the job.
bool mark_processing(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return true;
    auto changed = (*connection)->execute(
        "UPDATE files SET transcription_status='processing' WHERE id=?1 AND transcription_status IN "
        "('pending','processing')",
        file_id);
    return !changed || *changed > 0;
}

std::string whisper_model_setting(const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return "small";
    auto statement = (*connection)->prepare("SELECT value FROM settings WHERE key='default_whisper_model'");
    if (!statement) return "small";
    auto row = statement->step();
    if (!row || !*row) return "small";
    auto value = statement->column<std::string>(0);
    return value ? *value : "small";
}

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
    return duration && *duration ? **duration : 0.0;
}

// Whether the file's stored status is exactly 'cancelled' (a file without a row is not).
std::expected<bool, std::string> read_cancelled(db::Connection& connection, std::int64_t file_id) {
    auto statement = connection.prepare("SELECT transcription_status FROM files WHERE id=?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto status = statement->column<std::optional<std::string>>(0);
    if (!status) return std::unexpected(status.error());
    return *status == "cancelled";
}

// The transcript replaces the file's old one and the file turns 'ready', all or nothing. A file
// cancelled meanwhile keeps 'cancelled'; cancelled before any segment, it keeps its old
// transcript too. 'ready' goes only to a file still 'processing': one asked for again meanwhile
// stays 'pending' for the job that request queued. Returns whether the run counts as cancelled.
std::expected<bool, std::string> store_transcript(const db::DbPool& pool, std::int64_t file_id,
                                                  const ai::WhisperTranscript& transcript) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto transaction = db::Transaction::begin(**connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());

    auto cancelled = read_cancelled(**connection, file_id);
    if (!cancelled) return std::unexpected(cancelled.error());
    log::info(target, fmt::format("Transcription {}: {} segments, lang={}", *cancelled ? "cancelled (partial)" : "completed",
                                  transcript.segments.size(), transcript.language));
    if (*cancelled && transcript.segments.empty()) {
        if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
        return true;
    }

    if (auto deleted = (*connection)->execute("DELETE FROM transcriptions WHERE file_id=?1", file_id); !deleted)
        return std::unexpected(deleted.error());
    auto insert = (*connection)->prepare(
        "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (?1,?2,?3,?4,?5)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& segment : transcript.segments) {
        insert->reset();
        if (auto bound = insert->bind_all(file_id, static_cast<std::int64_t>(segment.index), segment.start, segment.end,
                                          segment.text);
            !bound)
            return std::unexpected(bound.error());
        if (auto done = insert->run(); !done) return std::unexpected(done.error());
    }
    if (!*cancelled) {
        auto ready = (*connection)->execute(
            "UPDATE files SET transcription_status='ready' WHERE id=?1 AND transcription_status='processing'", file_id);
        if (!ready) return std::unexpected(ready.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return *cancelled;
}

void log_plan(const std::vector<ai::TimeSpan>& speech, double duration, std::int64_t file_id) {
    if (speech.empty()) {
        log::info(target, fmt::format("Transcribing full file {} (no speech segments available)", file_id));
        return;
    }
    double speech_sec = 0.0;
    for (const auto& segment : speech) speech_sec += segment.end_sec - segment.start_sec;
    log::info(target, fmt::format("Transcribing {} segments ({:.0f}s speech out of {:.0f}s total) for file {}",
                                  speech.size(), speech_sec, duration, file_id));
}

void run_job(const TranscriptionJob& job, Worker& worker, std::stop_token stop) {
    const std::int64_t file_id = job.file_id;
    log::info(target, fmt::format("Transcription job received for file_id={}, path={}", file_id,
                                  audio::debug_quoted(job.path)));
    if (!mark_processing(worker.pool, file_id)) {
        log::info(target, fmt::format("Transcription job for file {} skipped: its transcription is no longer waiting",
                                      file_id));
        return;
    }
    worker.app->emit("transcription-started", commands::file_id_json(file_id));

    log::info(target, fmt::format("Checking Whisper model ({}) for file {}", whisper_model_setting(worker.pool), file_id));
    if (auto model = ai::ensure_whisper_model(worker.data_dir, *worker.app); !model) {
        fail_transcription(worker.pool, *worker.app, file_id, model.error());
        return;
    }
    log::info(target, fmt::format("Whisper model ready, starting inference for file {}", file_id));

    const std::vector<ai::TimeSpan> speech = read_speech_segments(worker.pool, file_id);
    log_plan(speech, read_duration(worker.pool, file_id), file_id);

    std::expected<ai::WhisperTranscript, std::string> result;
    try {
        result = worker.transcribe(
            platform::models_dir(worker.data_dir), util::path_from_text(job.path),
            speech.empty() ? std::nullopt : std::optional(speech), job.language,
            [&] { return stop.stop_requested() || is_transcription_cancelled(worker.pool, file_id); },
            [&](float progress) { worker.app->emit("transcription-progress", progress_json(file_id, progress)); });
    } catch (const std::exception& crash) {
        log::error(target, fmt::format("Transcription task panicked for file {}: {}", file_id, crash.what()));
        fail_transcription(worker.pool, *worker.app, file_id, crash.what());
        return;
    } catch (...) {
        const std::string_view crash = "the transcription ended abnormally";
        log::error(target, fmt::format("Transcription task panicked for file {}: {}", file_id, crash));
        fail_transcription(worker.pool, *worker.app, file_id, crash);
        return;
    }
    // Stopped for the program's end: the next start sends the file again.
    if (stop.stop_requested()) return;
    if (!result) {
        log::error(target, fmt::format("Transcription failed for file {}: {}", file_id, result.error()));
        fail_transcription(worker.pool, *worker.app, file_id, result.error());
        return;
    }

    auto stored = store_transcript(worker.pool, file_id, *result);
    if (!stored) {
        const std::string error = fmt::format("Cannot store the transcript: {}", stored.error());
        log::error(target, fmt::format("Transcription failed for file {}: {}", file_id, error));
        fail_transcription(worker.pool, *worker.app, file_id, error);
        return;
    }
    worker.app->emit(*stored ? "transcription-cancelled" : "transcription-done",
                     result_json(file_id, result->segments.size(), result->language));
}

void serve(std::stop_token stop, util::Receiver<TranscriptionJob> jobs, Worker worker) {
    log::info(target, "Transcription worker started, listening for jobs");
    while (!stop.stop_requested()) {
        auto job = jobs.recv();
        if (!job || stop.stop_requested()) break;
        run_job(*job, worker, stop);
    }
}

}  // namespace

TranscriptionWorker::TranscriptionWorker(std::shared_ptr<app::AppHandle> app, db::DbPool pool, fs::path data_dir,
                                         Transcribe transcribe) {
    auto [sender, receiver] = util::make_channel<TranscriptionJob>(transcription_queue_capacity);
    queue_.emplace(std::move(sender));
    thread_ = std::jthread(serve, std::move(receiver),
                           Worker{std::move(app), std::move(pool), std::move(data_dir), std::move(transcribe)});
}

TranscriptionWorker::~TranscriptionWorker() {
    thread_.request_stop();
    queue_.reset();  // wakes a worker waiting for a job
}

void TranscriptionWorker::enqueue(std::int64_t file_id, std::string path, std::string language) {
    auto sent = queue_->try_send(TranscriptionJob{file_id, std::move(path), std::move(language)});
    if (!sent)
        log::error(target, fmt::format("Transcription enqueue failed for file {}: {}", file_id,
                                       sent.error().kind == util::TrySendErrorKind::Full ? "queue full" : "queue closed"));
}

void fail_transcription(const db::DbPool& pool, app::AppHandle& app, std::int64_t file_id, std::string_view error) {
    if (auto connection = pool.get())
        (void)(*connection)->execute("UPDATE files SET transcription_status='error' WHERE id=?1", file_id);
    app.emit("transcription-error", error_json(file_id, error));
}

bool is_transcription_cancelled(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return false;
    return read_cancelled(**connection, file_id).value_or(false);
}

}  // namespace sorvane::core
