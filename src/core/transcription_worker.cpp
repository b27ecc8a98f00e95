/*
 * Runs transcription jobs one at a time on a thread of their own, taking them from a bounded queue
 * and carrying each through the 'processing' mark, the model check, recognition with periodic stop
 * checks, and finally the stored transcript or an error. Requests is shared between that thread
 * and the callers that enqueue. It numbers every job sent and keeps, per file, the latest request,
 * whether it is still outstanding, and how far a Stop ended earlier runs. run_job consults it to
 * skip stale jobs, to silence stale progress and failures, and to tell store_transcript what the
 * result now means.
 */
#include "core/transcription_worker.h"

#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "ai/model_manager.h"
#include "audio/audio_path.h"
#include "core/records.h"
#include "db/data_dir.h"
#include "log/log.h"
#include "util/json_writer.h"
#include "util/path_text.h"

namespace sorvane::core {

// Every file's requests as the worker sees them: the latest, its language and whether it is
// still to be done, and up to which request a Stop followed by a new request ended the file's
// runs.
class TranscriptionWorker::Requests {
public:
    // Numbers the job and sends it.
    std::expected<void, util::TrySendError<TranscriptionJob>> send(util::Sender<TranscriptionJob>& queue,
                                                                  TranscriptionJob job, bool after_stop) {
        // Numbering and sending share one lock, so jobs enter the queue in the order of their
        // numbers and the bookkeeping never lags behind the queue.
        std::lock_guard lock(mutex_);
        return send_locked(queue, std::move(job), after_stop);
    }

    // As send, unless the file has a request already: none then.
    std::optional<std::expected<void, util::TrySendError<TranscriptionJob>>> send_unless_asked(
        util::Sender<TranscriptionJob>& queue, TranscriptionJob job) {
        std::lock_guard lock(mutex_);
        // Entries in files_ are never erased in this class, so any file sent earlier in the
        // worker's life counts as asked, whether or not its job has finished.
        if (files_.contains(job.file_id)) return std::nullopt;
        return send_locked(queue, std::move(job), false);
    }

    // A job is skipped once its file was asked again: with requests 3 and 5 queued for one file,
    // job 3 finds latest 5 and returns false here.
    bool is_latest(const TranscriptionJob& job) const {
        std::lock_guard lock(mutex_);
        auto found = files_.find(job.file_id);
        return found != files_.end() && found->second.latest == job.request;
    }

    // False for the latest job itself and for a file with no entry.
    bool newer_than(const TranscriptionJob& job) const {
        std::lock_guard lock(mutex_);
        auto found = files_.find(job.file_id);
        return found != files_.end() && found->second.latest > job.request;
    }

    // With latest 4 running, a Stop then a new request sent with after_stop sets ended_up_to to 4,
    // so job 4 reports ended while the new job does not.
    bool ended(const TranscriptionJob& job) const {
        std::lock_guard lock(mutex_);
        auto found = files_.find(job.file_id);
        return found != files_.end() && job.request <= found->second.ended_up_to;
    }

    // Both conditions are needed: a finished latest job clears outstanding, and a request in
    // another language is not the one asked about.
    bool is_asked(std::int64_t file_id, std::string_view language) const {
        std::lock_guard lock(mutex_);
        auto found = files_.find(file_id);
        return found != files_.end() && found->second.outstanding && found->second.language == language;
    }

    // The job is over, whatever became of it.
    void finished(const TranscriptionJob& job) {
        std::lock_guard lock(mutex_);
        auto found = files_.find(job.file_id);
        // Only the latest job clears outstanding; an older job finishing must not mark a newer
        // queued request as done.
        if (found != files_.end() && found->second.latest == job.request) found->second.outstanding = false;
    }

    // One slot is enough because serve runs a single job at a time.
    void set_running(std::optional<std::int64_t> file_id) {
        std::lock_guard lock(mutex_);
        running_ = file_id;
    }

    bool is_running(std::int64_t file_id) const {
        std::lock_guard lock(mutex_);
        return running_ == file_id;
    }

private:
    // Only a job that was sent becomes its file's latest.
    std::expected<void, util::TrySendError<TranscriptionJob>> send_locked(util::Sender<TranscriptionJob>& queue,
                                                                         TranscriptionJob job, bool after_stop) {
        // One counter serves all files, so a file's numbers have gaps. Numbers start at 1, leaving
        // 0 in File to mean no request. A number is used up even when the send fails.
        job.request = ++numbered_;
        const std::int64_t file_id = job.file_id;
        const std::uint64_t request = job.request;
        std::string language = job.language;
        auto sent = queue.try_send(std::move(job));
        // A failed send leaves files_ untouched: the job never becomes latest, and no entry is
        // created for a new file.
        if (!sent) return sent;
        File& file = files_[file_id];
        // Every request up to the previous latest now counts as ended, whatever its language.
        if (after_stop) file.ended_up_to = file.latest;
        file.latest = request;
        file.language = std::move(language);
        file.outstanding = true;
        return sent;
    }

    // latest and language describe the last job sent, outstanding stays true until that job
    // finishes, and ended_up_to marks the highest request ended by a Stop.
    struct File {
        std::uint64_t latest = 0;
        std::string language;
        bool outstanding = false;
        std::uint64_t ended_up_to = 0;
    };

    mutable std::mutex mutex_;
    std::uint64_t numbered_ = 0;
    std::unordered_map<std::int64_t, File> files_;
    std::optional<std::int64_t> running_;
};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = transcription_worker_log_target;

// The thread's own state, moved into serve. The model is passed by reference to every transcribe
// call and released by next_job after it has sat idle; requests is the same object
// TranscriptionWorker holds.
struct Worker {
    std::shared_ptr<util::EventSink> app;
    db::DbPool pool;
    fs::path data_dir;
    Transcribe transcribe;
    TranscriptionWorkerTimings timings;
    std::shared_ptr<TranscriptionWorker::Requests> requests;
    ai::WhisperModel model{};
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

// Speech time is the sum of segment lengths: segments 0–10s and 20–25s give 15s, logged against
// the stored duration.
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

// The recogniser asks whether to stop many times a second while a chunk runs; the database is
// read at most every quarter of a second, so that a stop takes effect within about that and
// the reads cost nothing next to the recognition. A status that cannot be read is no reason to
// stop.
class StopCheck {
public:
    // next_read_ starts at the clock's epoch, so the first call reads the status at once.
    StopCheck(const Worker& worker, const TranscriptionJob& job, std::stop_token stop)
        : worker_(worker), job_(job), stop_(std::move(stop)) {}

    bool operator()() {
        // A program stop and a Stop followed by a new request are checked on every call, without
        // the database.
        if (stop_.stop_requested() || worker_.requests->ended(job_)) return true;
        // The lock guards next_read_ and cancelled_, which cancelled() also reads.
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Once cancelled the answer sticks and no more reads are made.
        if (!cancelled_ && now >= next_read_) {
            next_read_ = now + std::chrono::milliseconds(250);
            auto status = read_transcription_status(worker_.pool, job_.file_id);
            // A read error leaves the run going; a missing row (the file was removed) or a
            // 'cancelled' status stops it.
            cancelled_ = status && (!*status || **status == "cancelled");
        }
        return cancelled_;
    }

    // The run was told to stop by its file's status.
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    const Worker& worker_;
    const TranscriptionJob& job_;
    std::stop_token stop_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point next_read_{};
    bool cancelled_ = false;
};

// The file's run is under way for as long as this lives.
class RunningMark {
public:
    // The destructor clears the slot on every way out of run_job, including returns from inside
    // the catch blocks.
    RunningMark(TranscriptionWorker::Requests& requests, std::int64_t file_id) : requests_(requests) {
        requests_.set_running(file_id);
    }
    ~RunningMark() { requests_.set_running(std::nullopt); }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    TranscriptionWorker::Requests& requests_;
};

// Unlike fail_run, this marks the error and emits it without asking whether the request changed;
// it is used before recognition starts and when storing fails.
void fail_job(Worker& worker, const TranscriptionJob& job, std::string_view error, std::stop_token stop) {
    log::error(target, fmt::format("Transcription failed for file {}: {}", job.file_id, error));
    fail_transcription(worker.pool, *worker.app, job.file_id, error, stop);
}

// A run that ended without a result, as the page should hear of it: not at all when a request
// after a Stop took its place, when the file is gone, or when a newer request follows (its
// job runs next and marks the file).
void fail_run(Worker& worker, const TranscriptionJob& job, std::string_view error, std::stop_token stop) {
    // A status that cannot be read does not count as removed, so the failure is still reported.
    auto status = read_transcription_status(worker.pool, job.file_id);
    const bool removed = status && !*status;
    if (worker.requests->ended(job) || removed || worker.requests->newer_than(job)) {
        log::info(target, fmt::format("Transcription of file {} ended after its request changed: {}", job.file_id, error));
        return;
    }
    fail_transcription(worker.pool, *worker.app, job.file_id, error, stop);
}

void run_job(const TranscriptionJob& job, Worker& worker, std::stop_token stop) {
    const std::int64_t file_id = job.file_id;
    log::info(target, fmt::format("Transcription job received for file_id={}, path={}", file_id,
                                  audio::debug_quoted(job.path)));
    // Checked before anything touches the database, so a superseded job leaves the file's status
    // to its successor.
    if (!worker.requests->is_latest(job)) {
        log::info(target, fmt::format("Transcription job for file {} skipped: it was asked for again", file_id));
        return;
    }
    // A false here means the file was cancelled or is gone, so the run never becomes 'processing'
    // and the language the cancel kept is put back.
    if (!mark_transcription_processing(worker.pool, file_id)) {
        log::info(target, fmt::format("Transcription job for file {} skipped: it was cancelled while it waited", file_id));
        restore_transcript_language(worker.pool, file_id);
        return;
    }
    // From the mark on, a stop is answered by this run's own end.
    const RunningMark running(*worker.requests, file_id);
    worker.app->emit("transcription-started", file_id_json(file_id));

    // The start-up recovery hands on whatever language was stored.
    const std::optional<std::string> language = ai::transcription_language_code(job.language);
    if (!language) {
        fail_job(worker, job, ai::language_refusal(job.language), stop);
        return;
    }

    log::info(target, fmt::format("Checking Whisper model ({}) for file {}", read_whisper_model_setting(worker.pool), file_id));
    // A missing model ends the job before any audio is read.
    if (auto model = ai::ensure_whisper_model(worker.data_dir, *worker.app); !model) {
        fail_job(worker, job, model.error(), stop);
        return;
    }
    log::info(target, fmt::format("Whisper model ready, starting inference for file {}", file_id));

    // An empty list, including one that could not be read, is passed on as no segments, so the
    // whole file is transcribed.
    const std::vector<ai::TimeSpan> speech = read_speech_segments(worker.pool, file_id);
    log_plan(speech, read_duration(worker.pool, file_id), file_id);

    std::expected<ai::WhisperTranscript, std::string> result;
    StopCheck should_stop(worker, job, stop);
    try {
        result = worker.transcribe(
            worker.model, db::models_dir(worker.data_dir), util::path_from_text(job.path),
            speech.empty() ? std::nullopt : std::optional(speech), *language, [&] { return should_stop(); },
            [&](float progress) {
                // Once a Stop and a new request ended this job, its progress is dropped so the
                // page is not told about a run that no longer counts.
                if (!worker.requests->ended(job))
                    worker.app->emit("transcription-progress", progress_json(file_id, progress));
            });
    } catch (const std::exception& crash) {
        log::error(target, fmt::format("Transcription task panicked for file {}: {}", file_id, crash.what()));
        fail_run(worker, job, crash.what(), stop);
        return;
    } catch (...) {
        const std::string_view crash = "the transcription ended abnormally";
        log::error(target, fmt::format("Transcription task panicked for file {}: {}", file_id, crash));
        fail_run(worker, job, crash, stop);
        return;
    }
    // Stopped for the program's end: the next start sends the file again.
    if (stop.stop_requested()) return;
    if (!result) {
        log::error(target, fmt::format("Transcription failed for file {}: {}", file_id, result.error()));
        fail_run(worker, job, result.error(), stop);
        return;
    }

    // The two lambdas capture worker and job by reference and ask Requests at the moment
    // store_transcript calls them, inside its transaction.
    const RunRequest request{*language, should_stop.cancelled(), [&] { return worker.requests->ended(job); },
                             [&] { return worker.requests->newer_than(job); }};
    auto stored = store_transcript(worker.pool, file_id, *result, request, stop);
    // The program ends while the database is held: the file is still 'processing', and the
    // next start sends it again.
    if (!stored && stop.stop_requested()) return;
    if (!stored) {
        fail_job(worker, job, fmt::format("Cannot store the transcript: {}", stored.error()), stop);
        return;
    }
    // Only Done and Cancelled reach the page; both report the run's segment count and the language
    // the recogniser gave.
    switch (*stored) {
        case RunOutcome::Done:
        case RunOutcome::Cancelled:
            worker.app->emit(*stored == RunOutcome::Cancelled ? "transcription-cancelled" : "transcription-done",
                             transcription_result_json(file_id, result->segments.size(), result->language));
            return;
        case RunOutcome::Superseded:
            log::info(target, fmt::format("Transcription of file {} dropped: it was asked for again", file_id));
            return;
        case RunOutcome::Removed:
            log::info(target, fmt::format("Transcription of file {} dropped: the file was removed", file_id));
            return;
    }
}

// The next job. The model stays loaded while jobs keep coming and is freed once none has come
// for model_idle.
std::optional<TranscriptionJob> next_job(util::Receiver<TranscriptionJob>& jobs, Worker& worker, std::stop_token stop) {
    // While the model is loaded the wait is bounded by model_idle; a timeout frees the model and
    // falls through to an unbounded wait.
    if (worker.model.loaded()) {
        auto job = jobs.recv_for(stop, worker.timings.model_idle);
        if (job) return std::move(*job);
        // A closed queue or a program stop ends the loop without touching the model.
        if (job.error() == util::TryRecvError::Disconnected || stop.stop_requested()) return std::nullopt;
        worker.model.release();
        log::info(target, "Whisper model freed: no transcription waiting");
    }
    return jobs.recv(stop);
}

void serve(std::stop_token stop, util::Receiver<TranscriptionJob> jobs, Worker worker) {
    log::info(target, "Transcription worker started, listening for jobs");
    // next_job returns none when the queue closes or a stop is requested, and that ends the
    // thread.
    while (auto job = next_job(jobs, worker, stop)) {
        run_job(*job, worker, stop);
        // Called after every job, skipped ones included; it only clears outstanding for the file's
        // latest request.
        worker.requests->finished(*job);
    }
}

// The default recogniser, used when the constructor is given no transcribe function.
std::expected<ai::WhisperTranscript, std::string> whisper_run(
    ai::WhisperModel& model, const fs::path& models_dir, const fs::path& audio_path,
    const std::optional<std::vector<ai::TimeSpan>>& speech_segments, std::string_view language,
    const ai::IsCancelled& is_cancelled, const ai::OnProgress& on_progress) {
    return ai::transcribe(model, models_dir, audio_path, speech_segments, language, is_cancelled, on_progress);
}

}  // namespace

// requests_ is created first so that the thread's Worker receives the same shared object.
TranscriptionWorker::TranscriptionWorker(std::shared_ptr<util::EventSink> app, db::DbPool pool, fs::path data_dir,
                                         Transcribe transcribe, TranscriptionWorkerTimings timings)
    : requests_(std::make_shared<Requests>()) {
    // The queue is bounded, so a send can fail with Full as well as Closed.
    auto [sender, receiver] = util::make_channel<TranscriptionJob>(transcription_queue_capacity);
    queue_.emplace(std::move(sender));
    if (!transcribe) transcribe = whisper_run;
    // The thread is started last, once the queue and the shared requests are in place.
    thread_ = std::jthread(serve, std::move(receiver),
                           Worker{std::move(app), std::move(pool), std::move(data_dir), std::move(transcribe), timings,
                                  requests_});
}

TranscriptionWorker::~TranscriptionWorker() {
    // The stop is requested before the sender is dropped, so the woken thread finds it and stops
    // instead of taking another job.
    thread_.request_stop();
    queue_.reset();  // wakes a worker waiting for a job
}

bool TranscriptionWorker::is_running(std::int64_t file_id) const { return requests_->is_running(file_id); }

namespace {

void log_enqueue_failure(std::int64_t file_id, const util::TrySendError<TranscriptionJob>& error) {
    log::error(target, fmt::format("Transcription enqueue failed for file {}: {}", file_id,
                                   error.kind == util::TrySendErrorKind::Full ? "queue full" : "queue closed"));
}

}  // namespace

// A failed send is only logged; the caller is not told.
void TranscriptionWorker::enqueue(std::int64_t file_id, std::string path, std::string language, bool after_stop) {
    auto sent = requests_->send(*queue_, TranscriptionJob{file_id, std::move(path), std::move(language)}, after_stop);
    if (!sent) log_enqueue_failure(file_id, sent.error());
}

// False both when the file was already asked and when the send failed, but only a failed send is
// logged.
bool TranscriptionWorker::enqueue_unless_asked(std::int64_t file_id, std::string path, std::string language) {
    auto sent = requests_->send_unless_asked(*queue_, TranscriptionJob{file_id, std::move(path), std::move(language)});
    if (!sent) return false;
    if (!*sent) log_enqueue_failure(file_id, sent->error());
    return sent->has_value();
}

// Does nothing for a file whose transcription does not wait, or that this worker has already sent.
void send_waiting_transcription(const db::DbPool& pool, TranscriptionWorker& worker, std::int64_t file_id) {
    auto waiting = read_waiting_transcription(pool, file_id);
    if (!waiting) return;
    if (worker.enqueue_unless_asked(file_id, std::move(waiting->file_path), std::move(waiting->language)))
        log::info(target, fmt::format("Transcription of file {} sent now that its indexing has ended", file_id));
}

std::string transcription_result_json(std::int64_t file_id, std::size_t segment_count, std::string_view language) {
    util::JsonWriter json;
    json.begin_object()
        .key("file_id").value(file_id)
        .key("language").value(language)
        .key("segment_count").value(static_cast<std::uint64_t>(segment_count))
        .end_object();
    return std::move(json).take();
}

bool TranscriptionWorker::is_asked(std::int64_t file_id, std::string_view language) const {
    return requests_->is_asked(file_id, language);
}

// The event is emitted even when the error could not be stored, since the return value of
// mark_transcription_error is not checked.
void fail_transcription(const db::DbPool& pool, util::EventSink& app, std::int64_t file_id, std::string_view error,
                        std::stop_token stop) {
    mark_transcription_error(pool, file_id, stop);
    app.emit("transcription-error", error_json(file_id, error));
}

}  // namespace sorvane::core
