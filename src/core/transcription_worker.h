// The transcription queue and its worker: one job at a time in arrival order, each marked,
// given the Whisper model, transcribed and stored, every stage announced by an event. Log target
// "sorvane_lib::core::transcription_worker".
#pragma once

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
#include "db/pool.h"
#include "util/app_handle.h"
#include "util/channel.h"

namespace sorvane::core {

inline constexpr std::string_view transcription_worker_log_target = "sorvane_lib::core::transcription_worker";
inline constexpr std::size_t transcription_queue_capacity = 10'000;

struct TranscriptionJob {
    std::int64_t file_id = 0;
    std::string path;
    std::string language;
};

// The recogniser's run as the worker calls it: ai::transcribe, or a stand-in in tests.
using Transcribe = std::function<std::expected<ai::WhisperTranscript, std::string>(
    const std::filesystem::path& models_dir, const std::filesystem::path& audio_path,
    const std::optional<std::vector<ai::TimeSpan>>& speech_segments, std::string_view language,
    const ai::IsCancelled& is_cancelled, const ai::OnProgress& on_progress)>;

// The sending end of the queue, and the worker's thread, which it owns: destroying it stops the
// worker after the chunk under way (nothing of that run is stored; the file stays 'processing'
// for the next start's recovery) and waits for it. Jobs still queued are dropped.
class TranscriptionWorker {
public:
    // Starts the worker. The models live in data_dir's "models" folder.
    TranscriptionWorker(std::shared_ptr<util::AppHandle> app, db::DbPool pool, std::filesystem::path data_dir,
                        Transcribe transcribe = ai::transcribe);
    ~TranscriptionWorker();

    TranscriptionWorker(const TranscriptionWorker&) = delete;
    TranscriptionWorker& operator=(const TranscriptionWorker&) = delete;

    // Never waits. A full queue (10,000 jobs waiting) drops the job after an ERROR line; the
    // caller is not told.
    void enqueue(std::int64_t file_id, std::string path, std::string language);

private:
    std::optional<util::Sender<TranscriptionJob>> queue_;
    std::jthread thread_;
};

// Marks the file 'error' (a failure to do so is dropped) and emits "transcription-error".
void fail_transcription(const db::DbPool& pool, util::AppHandle& app, std::int64_t file_id, std::string_view error);

// True only when the file's stored status is exactly 'cancelled'; any failure reads as false.
bool is_transcription_cancelled(const db::DbPool& pool, std::int64_t file_id);

}  // namespace sorvane::core
