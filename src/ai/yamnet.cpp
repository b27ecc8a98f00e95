/*
 * Runs the sound-event model on a chunk and turns its scores into AudioEvents: run_yamnet builds
 * log-mel patches, detect_events batches them into one session run and logs the first patch's best
 * classes, and events_from_scores keeps, per patch, the classes at or above the threshold, best
 * first. YamnetModel serialises runs through its mutex, and check_yamnet_session probes a freshly
 * loaded model with silent patches before use.
 */
#include "ai/yamnet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "log/log.h"
#include "util/json_number.h"

namespace sorvane::ai {

namespace {

constexpr std::string_view log_target = "sorvane_lib::ai::yamnet";

// Best score first, equal scores lower class index first; NaN after every number, so that the
// order stays a strict weak ordering even for the raw scores of the log line.
bool ranks_before(const ScoreCandidate& a, const ScoreCandidate& b) {
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    // When exactly one score is NaN, a ranks first only if b is the NaN one.
    if (a_nan != b_nan) return b_nan;
    // Higher score first; equal scores fall through to the class index, so (7, 0.5) comes before
    // (12, 0.5).
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.class_index < b.class_index;
}

// Only the first few of the 521 are ever used: ordering just those costs a fraction of a full
// sort, on every patch.
void keep_best(std::vector<ScoreCandidate>& candidates, std::size_t count) {
    // count may exceed the list: keeping five of three candidates gives kept = 3 and drops
    // nothing.
    const auto kept = static_cast<std::ptrdiff_t>(std::min(count, candidates.size()));
    // Only the first kept elements end up sorted; the rest are in unspecified order, which is why
    // resize then drops them.
    std::partial_sort(candidates.begin(), candidates.begin() + kept, candidates.end(), ranks_before);
    candidates.resize(static_cast<std::size_t>(kept));
}

// Escapes only the quote and the backslash; every other byte, control characters included, is
// copied as it is.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string debug_name_list(std::span<const std::string> names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(names[i]);
    }
    return out + "]";
}

std::string debug_candidate_list(std::span<const ScoreCandidate> candidates) {
    std::string out = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) out += ", ";
        // Each candidate prints as (class index, score), the score through util::format_real.
        out += fmt::format("({}, {})", candidates[i].class_index, util::format_real(candidates[i].score));
    }
    return out + "]";
}

// The first patch's best three classes and its score range: what the model made of the
// start of each chunk, the first thing to look at when the events look wrong.
void log_first_patch(std::span<const float> first_scores) {
    std::vector<ScoreCandidate> all;
    all.reserve(first_scores.size());
    // The bounds start at opposite infinities so the first number sets both; an all-NaN patch
    // therefore logs min=inf max=-inf.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < first_scores.size(); ++i) {
        float score = first_scores[i];
        // Every score, NaN included, becomes a candidate; ranks_before puts NaN after every
        // number.
        all.push_back({i, score});
        if (std::isnan(score)) continue;
        low = std::min(low, score);
        high = std::max(high, score);
    }
    keep_best(all, 3);
    log::info(log_target, fmt::format("YAMNet patch 0 top-3: {} (min={:.4f} max={:.4f})", debug_candidate_list(all),
                                      low, high));
}

// A class past the name list, such as 600 with 521 names, is named class_600.
std::string category_of(std::size_t class_index, std::span<const std::string> class_names) {
    if (class_index < class_names.size()) return class_names[class_index];
    return fmt::format("class_{}", class_index);
}

}  // namespace

std::expected<std::vector<AudioEvent>, std::string> YamnetModel::run_yamnet_locked(std::span<const float> chunk,
                                                                                  double chunk_start_sec) {
    // The lock covers the whole run_yamnet, mel front end included, so only one chunk is in the
    // model at a time.
    std::lock_guard lock(session_mutex_);
    return run_yamnet(session_, chunk, chunk_start_sec, class_names_);
}

std::expected<std::vector<AudioEvent>, std::string> run_yamnet(OnnxSession& session, std::span<const float> samples,
                                                               double chunk_start_sec,
                                                               std::span<const std::string> class_names) {
    auto patches = log_mel_patches(samples);
    // Too few samples for one patch: no events, and the session is never run.
    if (patches.empty()) return std::vector<AudioEvent>{};
    return detect_events(session, patches, chunk_start_sec, class_names);
}

std::expected<std::vector<AudioEvent>, std::string> detect_events(OnnxSession& session,
                                                                  std::span<const MelPatch> patches,
                                                                  double chunk_start_sec,
                                                                  std::span<const std::string> class_names) {
    if (patches.empty()) return std::vector<AudioEvent>{};
    std::string input_name = model_input_name(session.input_names());
    std::string output_name = model_scores_output_name(session.output_names());

    // Patch-major batch of patch_count × patch_frames × mel_bands floats, matching the shape given
    // to the tensor.
    std::vector<float> input = flatten_patches(patches);
    const auto patch_count = static_cast<std::int64_t>(patches.size());
    InputTensor tensor{input_name,
                       {patch_count, static_cast<std::int64_t>(patch_frames), static_cast<std::int64_t>(mel_bands)},
                       std::span<const float>(input)};
    // Only the scores output is requested, so the first result holds the scores.
    auto outputs = session.run(std::span(&tensor, 1), std::span(&output_name, 1));
    if (!outputs) return std::unexpected(outputs.error());
    const std::vector<float>& scores = outputs->front().values;

    // An empty output logs nothing and events_from_scores returns no event, since the first
    // patch's range already starts at the end.
    if (!scores.empty()) {
        std::size_t per_patch = scores_per_patch(scores.size(), patches.size());
        // The logged row is cut to the output's length: 1 value for 2 patches gives per_patch 521
        // and only that one value is logged.
        log_first_patch(std::span(scores).first(std::min(per_patch, scores.size())));
    }
    return events_from_scores(scores, patches.size(), chunk_start_sec, class_names);
}

std::expected<void, std::string> check_yamnet_session(OnnxSession& session, std::string_view file_name) {
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("{} is not the sound-event model: {}", file_name, why));
    };
    // The probe feeds a single tensor, so a model with more or fewer inputs is refused before any
    // run.
    if (session.input_names().size() != 1)
        return refuse(fmt::format("it takes {} inputs {}, not one", session.input_names().size(),
                                  debug_name_list(session.input_names())));
    // With two patches, an output holding a fixed 521 values whatever the batch size fails the
    // count check below.
    constexpr std::int64_t probe_patches = 2;
    const std::vector<float> silence(probe_patches * patch_frames * mel_bands, 0.0f);
    const InputTensor probe{session.input_names().front(),
                            {probe_patches, static_cast<std::int64_t>(patch_frames), static_cast<std::int64_t>(mel_bands)},
                            std::span<const float>(silence)};
    const std::string scores_name = model_scores_output_name(session.output_names());
    auto outputs = session.run(std::span(&probe, 1), std::span(&scores_name, 1));
    if (!outputs) return refuse(outputs.error());
    const std::size_t count = outputs->front().values.size();
    // Exactly 1042 values for the two probe patches; any other count is refused, naming the output
    // and the numbers.
    if (count != probe_patches * yamnet_class_count)
        return refuse(fmt::format("its output {} holds {} values for {} patches, not {} for each", debug_quoted(scores_name),
                                  count, probe_patches, yamnet_class_count));
    return {};
}

std::string model_input_name(std::span<const std::string> input_names) {
    return input_names.empty() ? std::string("melspectrogram:0") : input_names.front();
}

std::string model_scores_output_name(std::span<const std::string> output_names) {
    if (output_names.empty()) return "activations:0";
    for (const auto& name : output_names) {
        std::string lowered = name;
        // tolower takes the byte as unsigned char, as std::tolower requires for bytes above 127.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The first output matching "activ" in any case wins, such as "Activations:0".
        if (lowered.find("activ") != std::string::npos) return name;
    }
    return output_names.back();
}

std::vector<float> flatten_patches(std::span<const MelPatch> patches) {
    std::vector<float> flat;
    std::size_t total = 0;
    // Sizes are summed first so the flat vector allocates once.
    for (const auto& patch : patches) total += patch.size();
    flat.reserve(total);
    for (const auto& patch : patches) flat.insert(flat.end(), patch.begin(), patch.end());
    return flat;
}

std::size_t scores_per_patch(std::size_t value_count, std::size_t patch_count) {
    // With zero patches or fewer values than patches the even share would be zero, so 521 is used
    // instead.
    if (patch_count == 0 || value_count < patch_count) return yamnet_class_count;
    // Integer division drops a remainder: 1043 values for 2 patches gives 521 per patch, and the
    // last value is never read.
    return value_count / patch_count;
}

std::vector<ScoreCandidate> classes_above_threshold(std::span<const float> scores) {
    std::vector<ScoreCandidate> candidates;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // A NaN compares false and so never passes.
        if (scores[i] >= event_score_threshold) candidates.push_back({i, scores[i]});
    }
    return candidates;
}

std::vector<AudioEvent> events_from_scores(std::span<const float> scores, std::size_t patch_count,
                                           double chunk_start_sec, std::span<const std::string> class_names) {
    std::vector<AudioEvent> events;
    const std::size_t per_patch = scores_per_patch(scores.size(), patch_count);
    for (std::size_t patch = 0; patch < patch_count; ++patch) {
        const std::size_t first = patch * per_patch;
        // Rows past the output give nothing: 2 values for 3 patches gives per_patch 521, patch 0
        // reads both values and patches 1 and 2 add no event.
        if (first >= scores.size()) break;
        const std::size_t last = std::min(first + per_patch, scores.size());

        auto candidates = classes_above_threshold(scores.subspan(first, last - first));
        keep_best(candidates, max_events_per_patch);

        // Patches overlap by half: patch 2 of a chunk at 10 s spans 10.96 s to 11.92 s.
        const double start_sec = static_cast<double>(patch) * patch_hop_sec + chunk_start_sec;
        for (const auto& candidate : candidates) {
            events.push_back(AudioEvent{
                .start_sec = start_sec,
                .end_sec = start_sec + patch_duration_sec,
                .category = category_of(candidate.class_index, class_names),
                .category_id = candidate.class_index,
                .confidence = static_cast<double>(candidate.score),
            });
        }
    }
    return events;
}

void log_session_io(std::string_view label, const OnnxSession& session) {
    // Names are quoted and escaped by debug_name_list, so odd characters in a model's names stay
    // readable in the log.
    log::info(log_target, fmt::format("{} inputs: {}  outputs: {}", label, debug_name_list(session.input_names()),
                                      debug_name_list(session.output_names())));
}

}  // namespace sorvane::ai
