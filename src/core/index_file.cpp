#include "core/index_file.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "audio/hash.h"
#include "audio/probe.h"
#include "core/chunk_feed.h"
#include "core/file_content.h"
#include "core/records.h"
#include "core/speech_segment_store.h"
#include "db/transaction.h"
#include "log/log.h"
#include "util/blocking_call.h"
#include "util/path_text.h"

namespace sorvane::core {

namespace {

constexpr std::string_view log_target = "sorvane_lib::core";
constexpr std::string_view stopped_error = "indexing stopped";

constexpr std::string_view changed_while_indexing_error = "The file changed while it was being indexed";
constexpr std::string_view now_a_copy_error =
    "The file has changed since it was added and now holds the same audio as another file in the library";

std::expected<std::optional<std::string>, std::string> stored_hash(db::Connection& connection, std::int64_t file_id) {
    auto statement = connection.prepare("SELECT file_hash FROM files WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    return statement->column<std::string>(0);
}

constexpr std::string_view mark_processing_sql =
    "UPDATE files SET indexing_status = 'processing', indexing_progress = 0 WHERE id = ?1";

// The file may have been rewritten since it was added: the row takes what the path holds now
// before any event of it is stored, so that it always describes what its events came from.
std::expected<void, std::string> adopt_content(const db::DbPool& pool, std::int64_t file_id,
                                               const FileContent& content) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto transaction = db::Transaction::begin(**connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    auto hash = stored_hash(**connection, file_id);
    if (!hash) return std::unexpected(hash.error());
    if (!*hash || **hash == content.hash) return {};
    auto copy = (*connection)->prepare("SELECT 1 FROM files WHERE file_hash = ?1 AND id <> ?2");
    if (!copy) return std::unexpected(copy.error());
    if (auto bound = copy->bind_all(content.hash, file_id); !bound) return std::unexpected(bound.error());
    auto is_copy = copy->step();
    if (!is_copy) return std::unexpected(is_copy.error());
    // Each content has one row; this one would describe what another row already does.
    if (*is_copy) return std::unexpected(std::string(now_a_copy_error));
    if (auto taken = take_new_content(**connection, file_id, content); !taken) return taken;
    if (auto marked = (*connection)->execute(mark_processing_sql, file_id); !marked)
        return std::unexpected(marked.error());
    return transaction->commit();
}

// What the path holds now need not be what it held when the file was added. The same bytes are
// not probed again: they were when they were added, and a probe can cost far more than the
// hash. The stamp is that of the bytes hashed.
std::expected<FileStamp, std::string> adopt_what_the_path_holds(const db::DbPool& pool, std::int64_t file_id,
                                                                 const std::filesystem::path& path) {
    auto stamp = stamp_of(path);
    if (!stamp) return std::unexpected(stamp.error());
    auto hash = audio::hash_file_sha256(path);
    if (!hash) return std::unexpected(hash.error());
    {
        auto connection = pool.get();
        if (!connection) return std::unexpected(connection.error());
        auto stored = stored_hash(**connection, file_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored || **stored == *hash) return *stamp;
    }
    auto probe = audio::probe_audio(path);
    if (!probe) return std::unexpected(probe.error());
    const FileContent content{.hash = std::move(*hash), .probe = std::move(*probe), .size_bytes = stamp->size_bytes,
                              .stamp = *stamp};
    if (auto adopted = adopt_content(pool, file_id, content); !adopted) return std::unexpected(adopted.error());
    return *stamp;
}

// The old events go and the file turns 'processing' together: were the old events left behind,
// the new ones would be stored beside them, so a file whose old events cannot go fails instead.
std::expected<void, std::string> begin_file(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto transaction = db::Transaction::begin(**connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    if (auto deleted = (*connection)->execute("DELETE FROM audio_events WHERE file_id = ?1", file_id); !deleted)
        return std::unexpected(deleted.error());
    if (auto marked = (*connection)->execute(mark_processing_sql, file_id); !marked)
        return std::unexpected(marked.error());
    return transaction->commit();
}

// Bookkeeping only: a progress that cannot be stored is not worth failing the file for.
void store_progress(const db::DbPool& pool, std::int64_t file_id, double progress) {
    auto connection = pool.get();
    if (!connection) return;
    (void)(*connection)->execute("UPDATE files SET indexing_progress = ?2 WHERE id = ?1", file_id, progress);
}

std::expected<bool, std::string> file_row_exists(db::Connection& connection, std::int64_t file_id) {
    auto statement = connection.prepare("SELECT 1 FROM files WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(bound.error());
    return statement->step();
}

// The existence test and the 'ready' mark share one write transaction, so a file removed in
// between cannot slip past the test. A removed file is no failure: nothing is marked.
std::expected<void, std::string> mark_ready(db::Connection& connection, std::int64_t file_id) {
    auto transaction = db::Transaction::begin(connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    auto exists = file_row_exists(connection, file_id);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
        auto marked = connection.execute(
            "UPDATE files SET indexing_status = 'ready', indexing_progress = 1.0, indexing_error = NULL, "
            "indexed_at = datetime('now') "
            "WHERE id = ?1",
            file_id);
        if (!marked) return std::unexpected(marked.error());
    }
    return transaction->commit();
}

void save_and_log_speech_segments(db::Connection& connection, std::int64_t file_id) {
    auto segments = save_speech_segments(connection, file_id);
    if (!segments) {
        log::warn(log_target, fmt::format("Speech segmenter failed for file {}: {}", file_id, segments.error()));
        return;
    }
    double speech_sec = 0.0;
    for (const auto& segment : *segments) speech_sec += segment.end_sec - segment.start_sec;
    log::info(log_target, fmt::format("Speech segmenter: {} segments ({:.0f}s speech) for file {}", segments->size(),
                                      speech_sec, file_id));
}

// The success path's database steps, on one connection. A file reported done must read
// 'ready': a failed mark is the file's failure.
std::expected<void, std::string> finish_file(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    if (auto ready = mark_ready(**connection, file_id); !ready) return ready;
    save_and_log_speech_segments(**connection, file_id);
    return {};
}

// Everything between the start and the final event; the first failure ends it.
std::expected<void, std::string> index_audio(const IndexingJob& job, const db::DbPool& pool, util::EventSink& app,
                                             ai::YamnetModel& model, util::BlockingPool& blocking,
                                             const std::stop_token& stop) {
    if (stop.stop_requested()) return std::unexpected(std::string(stopped_error));
    if (auto started = begin_file(pool, job.file_id); !started) return started;
    app.emit("indexing-started", file_id_json(job.file_id));

    const std::filesystem::path path = util::path_from_text(job.file_path);
    auto stamp = adopt_what_the_path_holds(pool, job.file_id, path);
    if (!stamp) return std::unexpected(stamp.error());

    ChunkFeed feed(blocking, job.file_path);
    std::vector<ai::AudioEvent> batch;

    // What follows the model run of chunk k: the batch written once it is big enough, then the
    // progress. false: the file's row is gone and nothing more is done for it.
    auto finish_chunk = [&](std::size_t k, std::size_t chunk_count) -> std::expected<bool, std::string> {
        if (batch.size() >= event_batch_threshold) {
            auto written = flush_audio_events(job.file_id, batch, pool);
            if (!written || !*written) return written;
        }
        const double progress = static_cast<double>(k + 1) / static_cast<double>(chunk_count);
        app.emit("indexing-progress", json_text(FileProgressPayload{job.file_id, progress}));
        store_progress(pool, job.file_id, progress);
        return true;
    };

    // Each chunk is finished while the model runs the next one, so that storing the events
    // costs the model no time. The batch holds just the finished chunk's events then (the
    // next chunk's are added after), so what is written, the events emitted and their order are
    // those of finishing each chunk before running the next. A file found gone or a failed
    // write only waits for the run under way, whose events are never stored.
    std::optional<std::size_t> unfinished;
    for (std::size_t k = 0;; ++k) {
        auto chunk = feed.next();
        // Only the last chunk can be this short; it is too short for a patch of its own, and
        // the file too short for any when it is the first.
        if (!chunk || chunk->samples.size() < minimum_samples) break;
        if (stop.stop_requested()) return std::unexpected(std::string(stopped_error));

        const double start_sec = static_cast<double>(k) * chunk_duration_sec;
        // The chunk count for the progress before the decoding has ended: the one the file
        // announces, or one more than the chunks seen where that is too few, so that a header
        // that understates the length cannot take progress to 1.0 early. The progress then
        // never goes back, neither here nor at the end, where the count is the decoded one.
        const std::size_t chunks_so_far = std::max(chunk->announced_chunks, k + 1);
        auto running = blocking.spawn([&model, samples = std::move(chunk->samples), start_sec] {
            return model.run_yamnet_locked(samples, start_sec);
        });
        if (unfinished) {
            auto finished = finish_chunk(*unfinished, chunks_so_far);
            if (!finished || !*finished) {
                running.wait();
                if (!finished) return std::unexpected(finished.error());
                return finish_file(pool, job.file_id);
            }
        }
        auto events = util::wait_for(running);
        if (!events) return std::unexpected(events.error());
        std::move(events->begin(), events->end(), std::back_inserter(batch));
        unfinished = k;
    }

    auto length = feed.finish();
    if (!length) return std::unexpected(length.error());
    if (stop.stop_requested()) return std::unexpected(std::string(stopped_error));
    // Rewritten while it was read: the events may belong to neither the old nor the new content.
    if (auto now = stamp_of(path); !now || *now != *stamp)
        return std::unexpected(std::string(changed_while_indexing_error));
    if (*length < minimum_samples) return std::unexpected(std::string(audio_too_short_error));
    if (unfinished) {
        auto finished = finish_chunk(*unfinished, chunk_count_of(*length));
        if (!finished) return std::unexpected(finished.error());
        if (!*finished) return finish_file(pool, job.file_id);
    }

    if (!batch.empty()) {
        if (auto written = flush_audio_events(job.file_id, batch, pool); !written)
            return std::unexpected(written.error());
    }
    return finish_file(pool, job.file_id);
}

void record_failure(const db::DbPool& pool, util::EventSink& app, std::int64_t file_id, const std::string& error) {
    log::error(log_target, fmt::format("Indexing failed for file {}: {}", file_id, error));
    if (auto connection = pool.get())
        (void)(*connection)->execute("UPDATE files SET indexing_status = 'error', indexing_error = ?2 WHERE id = ?1",
                                     file_id, error);
    app.emit("indexing-error", json_text(FileErrorPayload{file_id, error}));
}

}  // namespace

std::expected<bool, std::string> flush_audio_events(std::int64_t file_id, std::vector<ai::AudioEvent>& batch,
                                                    const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // Immediate: the existence test holds the write lock, so remove_file cannot delete the row
    // between the test and the inserts.
    auto transaction = db::Transaction::begin(**connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    auto exists = file_row_exists(**connection, file_id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
        batch.clear();
        return false;
    }

    auto insert = (*connection)->prepare(
        "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& event : batch) {
        insert->reset();
        auto bound = insert->bind_all(file_id, event.start_sec, event.end_sec, event.category,
                                      static_cast<std::int64_t>(event.category_id), event.confidence);
        if (!bound) return std::unexpected(bound.error());
        if (auto done = insert->run(); !done) return std::unexpected(done.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    batch.clear();
    return true;
}

void index_file(IndexingJob job, const db::DbPool& pool, util::EventSink& app, ai::YamnetModel& model,
                util::BlockingPool& blocking, std::stop_token stop) {
    std::expected<void, std::string> outcome;
    try {
        outcome = index_audio(job, pool, app, model, blocking, stop);
    } catch (const std::exception& error) {
        outcome = std::unexpected(std::string(error.what()));
    }
    if (!outcome && stop.stop_requested())
        log::info(log_target, fmt::format("Indexing stopped for file {}", job.file_id));
    else if (outcome)
        app.emit("indexing-done", file_id_json(job.file_id));
    else
        record_failure(pool, app, job.file_id, outcome.error());
}

}  // namespace sorvane::core
