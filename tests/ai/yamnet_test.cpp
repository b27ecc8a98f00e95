#include "ai/yamnet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/physical_cores.h"
#include "log/log.h"
#include "support/test_data.h"
#include "test_models.h"

namespace sorvane::ai {
namespace {

using test::test_model;

constexpr std::size_t silence_class = 494;  // what the rule stand-in scores for a quiet patch

std::vector<std::string> numbered_class_names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(fmt::format("Class {}", i));
    return names;
}

// A patch at `background` everywhere, with the given band raised to `value` in one frame only:
// the rule stand-in scores a band by its largest value over the frames.
struct BandValue {
    std::size_t band;
    float value;
};
MelPatch patch_with(std::vector<BandValue> bands, float background = 0.0f) {
    MelPatch patch(patch_values, background);
    for (const auto& [band, value] : bands) patch[37 * mel_bands + band] = value;
    return patch;
}

struct Expected {
    double start_sec;
    std::uint64_t category_id;
    float score;
};

void expect_events(const std::vector<AudioEvent>& events, const std::vector<Expected>& expected,
                   std::span<const std::string> names) {
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(events[i].start_sec, expected[i].start_sec);
        EXPECT_DOUBLE_EQ(events[i].end_sec, expected[i].start_sec + 0.96);
        EXPECT_EQ(events[i].category_id, expected[i].category_id);
        EXPECT_EQ(events[i].category, names[expected[i].category_id]);
        // Widened from the model's 32-bit score, not rounded to a 64-bit decimal.
        EXPECT_EQ(events[i].confidence, static_cast<double>(expected[i].score));
    }
}

class RuleModel : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = OnnxSession::load(test_model("rule.onnx"));
        ASSERT_TRUE(loaded) << loaded.error();
        session = std::make_unique<OnnxSession>(std::move(*loaded));
    }

    std::unique_ptr<OnnxSession> session;
    std::vector<std::string> names = numbered_class_names(521);
};

TEST_F(RuleModel, EachPatchGivesItsFiveBestClassesAtOrAboveTheThresholdWithItsTimes) {
    std::vector<MelPatch> patches{
        // Seven classes pass: the five best, best first.
        patch_with({{6, 0.35f}, {0, 0.9f}, {3, 0.6f}, {1, 0.8f}, {5, 0.4f}, {2, 0.7f}, {4, 0.5f}}),
        // Just under the threshold gives nothing; exactly the 32-bit 0.3 passes.
        patch_with({{10, 0.29f}, {11, 0.3f}, {12, 0.2999999f}}),
        // Equal scores keep the lower class first.
        patch_with({{21, 0.6f}, {20, 0.6f}}),
        // Quiet everywhere: the silence class at full score.
        patch_with({}, -2.0f),
        // Nothing loud and nothing quiet: no event.
        patch_with({}),
    };

    auto events = detect_events(*session, patches, 10.0, names);
    ASSERT_TRUE(events) << events.error();
    expect_events(*events,
                  {
                      {10.0, 0, 0.9f},
                      {10.0, 1, 0.8f},
                      {10.0, 2, 0.7f},
                      {10.0, 3, 0.6f},
                      {10.0, 4, 0.5f},
                      {10.48, 11, 0.3f},
                      {10.96, 20, 0.6f},
                      {10.96, 21, 0.6f},
                      {11.44, silence_class, 1.0f},
                  },
                  names);
}

TEST_F(RuleModel, AFullChunkRunsAsNineteenPatchesTimedFromTheChunkStart) {
    std::vector<float> silence(160'000, 0.0f);
    auto events = run_yamnet(*session, silence, 10.0, names);
    ASSERT_TRUE(events) << events.error();
    ASSERT_EQ(events->size(), 19u);
    for (const auto& event : *events) {
        EXPECT_EQ(event.category_id, silence_class);
        EXPECT_EQ(event.confidence, 1.0);
    }
    EXPECT_DOUBLE_EQ(events->front().start_sec, 10.0);
    EXPECT_DOUBLE_EQ(events->front().end_sec, 10.96);
    EXPECT_DOUBLE_EQ(events->back().start_sec, 18.64);
    EXPECT_DOUBLE_EQ(events->back().end_sec, 19.60);
}

TEST_F(RuleModel, AChunkTooShortForOnePatchGivesNoEventAndNoRun) {
    std::vector<float> short_chunk(15'599, 0.0f);
    auto events = run_yamnet(*session, short_chunk, 0.0, names);
    ASSERT_TRUE(events) << events.error();
    EXPECT_TRUE(events->empty());
}

TEST_F(RuleModel, ScoresAreReadFromTheOutputNamedLikeActivationsNotTheFirst) {
    // rule.onnx declares "embeddings:0" first: reading it would make the band maxima scores,
    // giving events for band values the activations never score (silence shows the difference).
    auto events = detect_events(*session, std::vector<MelPatch>{patch_with({{3, 0.7f}}, -1.0f)}, 0.0, names);
    ASSERT_TRUE(events) << events.error();
    expect_events(*events, {{0.0, 3, 0.7f}}, names);
}

TEST(YamnetScoresOutput, AModelWithoutAnActivOutputIsReadFromItsLastOutput) {
    auto session = OnnxSession::load(test_model("rule_scores_only.onnx"));
    ASSERT_TRUE(session) << session.error();
    auto names = numbered_class_names(521);
    auto events = detect_events(*session, std::vector<MelPatch>{patch_with({{7, 0.5f}})}, 0.0, names);
    ASSERT_TRUE(events) << events.error();
    expect_events(*events, {{0.0, 7, 0.5f}}, names);
}

TEST(YamnetModelClassNames, AClassListOfAnotherLengthIsUsedAndClassesPastItAreNumbered) {
    auto session = OnnxSession::load(test_model("rule.onnx"));
    ASSERT_TRUE(session) << session.error();
    YamnetModel model(std::move(*session), {"Speech", "Child speech, kid speaking", "Conversation"});

    // Two seconds of silence: three patches of the silence class, which lies past the names.
    std::vector<float> chunk(16'000 * 2, 0.0f);
    auto events = model.run_yamnet_locked(chunk, 0.0);
    ASSERT_TRUE(events) << events.error();
    ASSERT_EQ(events->size(), 3u);
    for (const auto& event : *events) EXPECT_EQ(event.category, "class_494");
}

// Holds the first model run of the test inside the model's lock (its log line is written there,
// after the run) and notes whether another run reaches its own line meanwhile.
class HoldFirstRun : public log::Output {
public:
    void on_event(const log::Event& event) override {
        if (event.target != "sorvane_lib::ai::yamnet") return;
        std::unique_lock lock(mutex_);
        ++lines_;
        changed_.notify_all();
        if (lines_ == 1) overlapped_ = changed_.wait_for(lock, std::chrono::milliseconds(500), [&] { return lines_ > 1; });
    }
    void wait_for_first() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return lines_ >= 1; });
    }
    bool overlapped() {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int lines_ = 0;
    bool overlapped_ = false;
};

TEST(YamnetModelLock, AChunkOfAnotherFileWaitsWhileOneIsInTheModel) {
    auto owned = std::make_unique<HoldFirstRun>();
    HoldFirstRun& hold = *owned;  // the logging keeps it for the rest of the process
    std::vector<std::unique_ptr<log::Output>> outputs;
    outputs.push_back(std::move(owned));
    ASSERT_TRUE(log::install(std::move(outputs)));

    auto session = OnnxSession::load(test_model("rule.onnx"));
    ASSERT_TRUE(session) << session.error();
    YamnetModel model(std::move(*session), numbered_class_names(521));
    const std::vector<float> chunk(160'000, 0.0f);

    std::jthread first([&] { EXPECT_TRUE(model.run_yamnet_locked(chunk, 0.0)); });
    hold.wait_for_first();
    std::jthread second([&] { EXPECT_TRUE(model.run_yamnet_locked(chunk, 10.0)); });
    first.join();
    second.join();
    EXPECT_FALSE(hold.overlapped()) << "the second chunk ran while the first held the model";
}

TEST(YamnetOutputNames, InputAndScoresOutputAreChosenByName) {
    EXPECT_EQ(model_input_name({}), "melspectrogram:0");
    EXPECT_EQ(model_input_name(std::vector<std::string>{"waveform", "other"}), "waveform");

    struct Case {
        std::vector<std::string> outputs;
        std::string chosen;
    };
    for (const auto& [outputs, chosen] : std::vector<Case>{
             {{}, "activations:0"},
             {{"activations:0"}, "activations:0"},
             {{"embeddings:0", "activations:0"}, "activations:0"},
             {{"logits", "Final_ACTIVATION"}, "Final_ACTIVATION"},
             {{"Activ_a", "activ_b"}, "Activ_a"},
             {{"scores"}, "scores"},
             {{"embeddings", "scores"}, "scores"},
         }) {
        EXPECT_EQ(model_scores_output_name(outputs), chosen) << fmt::format("{}", fmt::join(outputs, ","));
    }
}

TEST(YamnetEventsFromScores, ScoresAreSharedOutPerPatchAndShortOutputsFillOnlyTheFirstPatch) {
    auto names = numbered_class_names(521);
    // Ten values for three patches: three each, the tenth belongs to no patch.
    std::vector<float> even{0.1f, 0.4f, 0.1f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.95f};
    expect_events(events_from_scores(even, 3, 0.0, names), {{0.0, 1, 0.4f}, {0.48, 0, 0.9f}, {0.96, 2, 0.5f}}, names);

    // Fewer values than patches: patch 0 takes them all as one 521-score row.
    std::vector<float> short_output{0.1f, 0.9f, 0.5f};
    EXPECT_EQ(scores_per_patch(short_output.size(), 5), 521u);
    expect_events(events_from_scores(short_output, 5, 0.0, names), {{0.0, 1, 0.9f}, {0.0, 2, 0.5f}}, names);
}

TEST(YamnetEventsFromScores, ClassesPastTheNamesAreNumberedAndNanNeverPasses) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> scores(700, 0.0f);
    scores[600] = 0.8f;
    scores[2] = nan;
    auto events = events_from_scores(scores, 1, 0.0, numbered_class_names(521));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, "class_600");
    EXPECT_EQ(events[0].category_id, 600u);

    std::vector<float> with_nan{nan, 0.3f, nan, 0.7f};
    EXPECT_THAT(classes_above_threshold(with_nan),
                ::testing::ElementsAre(ScoreCandidate{1, 0.3f}, ScoreCandidate{3, 0.7f}));
}

TEST(YamnetEventsFromScores, FiveBestAreKeptBestFirstAndEqualScoresByLowerClassEvenAtTheCut) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, float>> scores;  // every other class scores 0
        std::vector<std::uint64_t> kept;
    };
    const std::vector<Case> cases{
        {"a tie across fifth and sixth place keeps the lower classes",
         {{500, 0.5f}, {7, 0.5f}, {300, 0.9f}, {260, 0.5f}, {9, 0.9f}, {8, 0.5f}, {1, 0.4f}},
         {9, 300, 7, 8, 260}},
        {"all equal: the five lowest classes",
         {{520, 0.3f}, {400, 0.3f}, {12, 0.3f}, {3, 0.3f}, {77, 0.3f}, {76, 0.3f}, {0, 0.3f}},
         {0, 3, 12, 76, 77}},
        {"exactly five", {{4, 0.31f}, {3, 0.32f}, {2, 0.33f}, {1, 0.34f}, {0, 0.35f}}, {0, 1, 2, 3, 4}},
        {"fewer than five, an infinite score first", {{40, 0.6f}, {41, std::numeric_limits<float>::infinity()}},
         {41, 40}},
    };
    const auto names = numbered_class_names(yamnet_class_count);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> row(yamnet_class_count, 0.0f);
        for (const auto& [index, score] : c.scores) row[index] = score;
        std::vector<std::uint64_t> kept;
        for (const auto& event : events_from_scores(row, 1, 0.0, names)) kept.push_back(event.category_id);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(YamnetFlattenPatches, PatchesAreConcatenatedInOrder) {
    std::vector<MelPatch> patches{MelPatch(patch_values, 1.0f), MelPatch(patch_values, 2.0f)};
    auto flat = flatten_patches(patches);
    ASSERT_EQ(flat.size(), 2 * patch_values);
    EXPECT_EQ(flat[patch_values - 1], 1.0f);
    EXPECT_EQ(flat[patch_values], 2.0f);
}

// The trained model as the test build converts it must compute what its weights compute: one
// patch of a real recording through the graph against a plain numpy forward pass of the same
// dequantised weights (scripts/fixtures/yamnet_numpy_reference.py).
TEST(YamnetRealModel, MatchesANumpyForwardPassOfTheSameWeights) {
    auto session = OnnxSession::load(test_model("yamnet.onnx"));
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->input_names(), std::vector<std::string>{"melspectrogram:0"});
    EXPECT_EQ(session->output_names(), (std::vector<std::string>{"embeddings:0", "activations:0"}));

    const auto patch = test::read_values<float>(test::test_data("yamnet/reference/patch.f32"));
    ASSERT_EQ(patch.size(), patch_values);
    InputTensor tensor{"melspectrogram:0", {1, 96, 64}, std::span<const float>(patch)};
    std::vector<std::string> wanted{"embeddings:0", "activations:0"};
    auto outputs = session->run(std::span(&tensor, 1), wanted);
    ASSERT_TRUE(outputs) << outputs.error();

    for (const auto& [index, file] : {std::pair{0, "embeddings.f64"}, std::pair{1, "scores.f64"}}) {
        SCOPED_TRACE(file);
        const auto expected = test::read_values<double>(test::test_data(std::string("yamnet/reference/") + file));
        const auto& actual = (*outputs)[index].values;
        ASSERT_EQ(actual.size(), expected.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < actual.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]));
        EXPECT_LE(worst, 1e-4);
    }
}

// Spreading a run over several threads only divides the work: a few seconds of speech score
// the same on one thread as on one per physical core (at least two, so that the work is split).
TEST(YamnetRealModel, ScoresTheSameOnOneThreadAsOnManyThreads) {
    const auto speech = test::read_values<float>(test::test_data("mel/speech.f32"));
    const auto patches = log_mel_patches(speech);
    ASSERT_GE(patches.size(), 4u);
    const auto input = flatten_patches(patches);
    InputTensor tensor{"melspectrogram:0", {static_cast<std::int64_t>(patches.size()), 96, 64},
                       std::span<const float>(input)};
    const std::vector<std::string> wanted{"activations:0"};

    auto scores_on = [&](int threads) {
        auto session = OnnxSession::load(test_model("yamnet.onnx"), threads);
        EXPECT_TRUE(session) << session.error();
        if (!session) return std::vector<float>{};
        auto outputs = session->run(std::span(&tensor, 1), wanted);
        EXPECT_TRUE(outputs) << outputs.error();
        return outputs ? outputs->front().values : std::vector<float>{};
    };
    const auto one = scores_on(1);
    const auto many = scores_on(static_cast<int>(std::max<std::size_t>(physical_core_count(), 2)));
    ASSERT_EQ(one.size(), patches.size() * yamnet_class_count);
    ASSERT_EQ(many.size(), one.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < one.size(); ++i) worst = std::max(worst, std::abs(one[i] - many[i]));
    EXPECT_LE(worst, 1e-6f);
}

}  // namespace
}  // namespace sorvane::ai
