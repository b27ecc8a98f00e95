// The transcription queue and its worker: one job at a time in arrival order, each marked,
// given the Whisper model, transcribed and stored, every stage announced by an event. Log target
// "sorvane_lib::core::transcription_worker".
//
// A run goes on until it is done, or within about a second of its file's transcription being
// cancelled or the file removed. A newer request for the file waits for it, and one in the
// language of the request still under way or waiting changes nothing; only a request made
// after a Stop takes the place of the run at once. The model stays
// loaded while jobs follow one another and is freed once the queue has been empty for
// model_idle (a minute by default).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/transcriber.h"
#include "core/transcription_store.h"
#include "db/pool.h"
#include "util/channel.h"
#include "util/event_sink.h"

namespace sorvane::core {

inline constexpr std::size_t transcription_queue_capacity = 10'000;

struct TranscriptionJob {
    std::int64_t file_id = 0;
    std::string path;
    std::string language;
    std::uint64_t request = 0;  // numbered by enqueue; of the file's jobs waiting, only its latest runs
};

// The recogniser's run as the worker calls it: ai::transcribe, or a stand-in in tests.
using Transcribe = std::function<std::expected<ai::WhisperTranscript, std::string>(
    ai::WhisperModel& model, const std::filesystem::path& models_dir, const std::filesystem::path& audio_path,
    const std::optional<std::vector<ai::TimeSpan>>& speech_segments, std::string_view language,
    const ai::IsCancelled& is_cancelled, const ai::OnProgress& on_progress)>;

struct TranscriptionWorkerTimings {
    // How long the model stays loaded with no job waiting.
    std::chrono::milliseconds model_idle = std::chrono::minutes(1);
};

// The sending end of the queue, and the worker's thread, which it owns: destroying it stops the
// worker within about a second (nothing of that run is stored; the file stays 'processing'
// for the next start's recovery) and waits for it. Jobs still queued are dropped.
class TranscriptionWorker {
public:
    // Starts the worker. The models live in data_dir's "models" folder. No transcribe: ai::transcribe.
    TranscriptionWorker(std::shared_ptr<util::EventSink> app, db::DbPool pool, std::filesystem::path data_dir,
                        Transcribe transcribe = {}, TranscriptionWorkerTimings timings = {});
    ~TranscriptionWorker();

    TranscriptionWorker(const TranscriptionWorker&) = delete;
    TranscriptionWorker& operator=(const TranscriptionWorker&) = delete;

    // Never waits. The job becomes its file's latest request; `after_stop` (the file's
    // transcription was cancelled) ends a run of the file still under way, which otherwise
    // goes on and is stored before this job runs. A full queue (10,000 jobs waiting) drops the
    // job after an ERROR line; the caller is not told.
    void enqueue(std::int64_t file_id, std::string path, std::string language, bool after_stop = false);

    // Whether the file's latest request, waiting or under way, is in `language`: asking for it
    // again would change nothing.
    bool is_asked(std::int64_t file_id, std::string_view language) const;

    // As enqueue, unless the file was asked for already in this run of the program. Whether the
    // job was sent: false when the file was asked for (nothing is sent) or the queue is full.
    bool enqueue_unless_asked(std::int64_t file_id, std::string path, std::string language);

    // Whether the file's run is under way: marked 'processing' by the worker and not yet ended.
    // A stop asked for when it is not has no run to answer it.
    bool is_running(std::int64_t file_id) const;

    // The files' standing requests, shared with the worker's thread.
    class Requests;

private:
    std::shared_ptr<Requests> requests_;
    std::optional<util::Sender<TranscriptionJob>> queue_;
    std::jthread thread_;
};

// Hands the file's waiting transcription to the worker, when it waits for no request of this
// run of the program: one an earlier run left waiting while the file was still to be indexed,
// sent once its indexing has ended. A file asked for in this run has its job already.
void send_waiting_transcription(const db::DbPool& pool, TranscriptionWorker& worker, std::int64_t file_id);

// The payload of "transcription-done" and "transcription-cancelled".
std::string transcription_result_json(std::int64_t file_id, std::size_t segment_count, std::string_view language);

// Marks the file 'error' (waiting out a busy database; a failure to do so is logged) and emits
// "transcription-error".
void fail_transcription(const db::DbPool& pool, util::EventSink& app, std::int64_t file_id, std::string_view error,
                        std::stop_token stop = {});

}  // namespace sorvane::core
