// The sound-event model: one chunk of 16 kHz mono audio in, the classes heard in each 0.96 s
// patch out, as AudioEvents. Log target "sorvane_lib::ai::yamnet".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/mel_spec.h"
#include "ai/onnx_session.h"

namespace sorvane::ai {

// Whoever feeds the model a patch gets at most this many classes back for it, each scoring at
// least the threshold (the 32-bit float nearest 0.3, a little above it).
inline constexpr float event_score_threshold = 0.3f;
inline constexpr std::size_t max_events_per_patch = 5;
inline constexpr double patch_hop_sec = 0.48;
inline constexpr double patch_duration_sec = 0.96;
// The published model's class count; an output too short to hold one row per patch is read
// with this row length.
inline constexpr std::size_t yamnet_class_count = 521;

struct AudioEvent {
    double start_sec = 0.0;  // from the start of the file
    double end_sec = 0.0;
    std::string category;    // the class's display name, or "class_{index}" past the end of the list
    std::uint64_t category_id = 0;
    double confidence = 0.0;  // the model's 32-bit score, widened
};

struct ScoreCandidate {
    std::size_t class_index = 0;
    float score = 0.0f;

    bool operator==(const ScoreCandidate&) const = default;
};

// The loaded model and its class names, shared by every file being indexed. The model runs one
// chunk at a time across all of them: the front end and the run both happen under the mutex.
class YamnetModel {
public:
    // The class names are those of the class map, which holds exactly 521.
    YamnetModel(OnnxSession session, std::vector<std::string> class_names)
        : session_(std::move(session)), class_names_(std::move(class_names)) {}

    YamnetModel(const YamnetModel&) = delete;
    YamnetModel& operator=(const YamnetModel&) = delete;

    const std::vector<std::string>& class_names() const { return class_names_; }

    // Waits while another chunk is in the model, then runs run_yamnet on this one.
    std::expected<std::vector<AudioEvent>, std::string> run_yamnet_locked(std::span<const float> chunk,
                                                                         double chunk_start_sec);

private:
    std::mutex session_mutex_;
    OnnxSession session_;
    const std::vector<std::string> class_names_;
};

// The events of one chunk: log-mel patches, one model run over all of them, then
// events_from_scores. A chunk too short for one patch gives no event and no run. Fails with the
// runtime's text; no event of the chunk is returned then.
std::expected<std::vector<AudioEvent>, std::string> run_yamnet(OnnxSession& session, std::span<const float> samples,
                                                               double chunk_start_sec,
                                                               std::span<const std::string> class_names);

// run_yamnet after the front end: the patches as one [F, 96, 64] batch.
std::expected<std::vector<AudioEvent>, std::string> detect_events(OnnxSession& session,
                                                                  std::span<const MelPatch> patches,
                                                                  double chunk_start_sec,
                                                                  std::span<const std::string> class_names);

// The model's first input; "melspectrogram:0" when it declares none.
std::string model_input_name(std::span<const std::string> input_names);

// The first output whose lower-cased name contains "activ", else the last output; with no
// output at all "activations:0", which the run then reports as unknown.
std::string model_scores_output_name(std::span<const std::string> output_names);

std::vector<float> flatten_patches(std::span<const MelPatch> patches);

// Scores per patch in a flat output of value_count values for patch_count patches: the even
// share when there is at least one value per patch, else the published class count.
std::size_t scores_per_patch(std::size_t value_count, std::size_t patch_count);

// (class index, score) of every score at or above the threshold, in class-index order; NaN
// never passes.
std::vector<ScoreCandidate> classes_above_threshold(std::span<const float> scores);

// The events of a flat score list: per patch, in patch order, its best candidates first (equal
// scores lower class index first), at most five. Patch p spans chunk start + 0.48·p for 0.96 s.
std::vector<AudioEvent> events_from_scores(std::span<const float> scores, std::size_t patch_count,
                                           double chunk_start_sec, std::span<const std::string> class_names);

// Proves that a loaded model is the sound-event model before anything counts on it: it takes
// one input, and one run on two silent patches gives 521 scores for each. Another model that
// merely loads would fail every file later. The error names `file_name` and the cause.
std::expected<void, std::string> check_yamnet_session(OnnxSession& session, std::string_view file_name);

// One log line naming the session's inputs and outputs, for the start-up log.
void log_session_io(std::string_view label, const OnnxSession& session);

}  // namespace sorvane::ai
