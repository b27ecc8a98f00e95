// Real runs of the transcriber through whisper.cpp on the stand-in models, whose every
// 30-second window decodes to one known segment from 0.00 to 30.00.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/transcriber.h"
#include "ai/transcription_progress.h"
#include "ai/whisper_log.h"
#include "audio/decode.h"
#include "whisper_stand_ins.h"
#include "support/captured_log.h"
#include "support/error_of.h"
#include "support/pcm_wav.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

namespace sorvane::ai {
namespace {

using test::error_of;

constexpr const char* shalom = "שלום עולם";

// A run with its callbacks recorded; cancelled from the `cancel_at`-th question on.
struct RecordedRun {
    int cancel_at = 0;
    std::vector<float> progress{};
    int questions = 0;

    std::expected<WhisperTranscript, std::string> operator()(const std::filesystem::path& models,
                                                             const std::filesystem::path& audio,
                                                             const std::optional<std::vector<TimeSpan>>& speech,
                                                             std::string_view language) {
        return transcribe(
            models, audio, speech, language, [this] { return ++questions == cancel_at || (cancel_at && questions > cancel_at); },
            [this](float value) { progress.push_back(value); });
    }
};

class Transcriber : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::captured_log();
        ai::forward_whisper_log();
    }

    // `seconds` of 16 kHz mono audio.
    std::filesystem::path audio(double seconds) {
        auto path = folder.path() / fmt::format("{}s.wav", seconds);
        test::write_pcm_wav(path, 16'000, 1, static_cast<std::uint32_t>(seconds * 16'000));
        return path;
    }

    static bool logged(std::string_view text) {
        auto lines = log::snapshot_log_lines(*test::captured_log());
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    test::TempDir folder;
    std::filesystem::path models = test::models_dir_with_whisper(folder.path());
};

std::vector<WhisperSegment> shalom_at(std::initializer_list<double> offsets) {
    std::vector<WhisperSegment> segments;
    for (double offset : offsets) segments.push_back({shalom, segments.size(), offset, offset + 30.0});
    return segments;
}

TEST_F(Transcriber, WholeFileInThirtySecondChunks) {
    RecordedRun run;
    auto result = run(models, audio(75.0), std::nullopt, "he");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->segments, shalom_at({0.0, 30.0, 60.0}));
    EXPECT_EQ(result->language, "he");
    EXPECT_EQ(run.progress, (std::vector<float>{0.05f, chunk_progress(1, 3), chunk_progress(2, 3), chunk_progress(3, 3), 1.0f}));
    EXPECT_EQ(run.questions, 3);
    EXPECT_TRUE(logged("[INFO] sorvane_lib::ai::transcriber: whisper.cpp: 3 chunks to process (full file, 75s)"));
    EXPECT_TRUE(logged("[INFO] sorvane_lib::ai::transcriber: Processing chunk 3/3"));
    EXPECT_TRUE(logged("| model: large-v3-turbo-q5_0 | threads: "));
}

TEST_F(Transcriber, SpeechSegmentsInPiecesWithTheirOffsets) {
    RecordedRun run;
    // The second segment lies past the end of these 150 s and the third ends before it starts:
    // both give nothing, and the run goes on.
    auto result = run(models, audio(150.0), std::vector<TimeSpan>{{12.34, 14.0}, {160.0, 170.0}, {50.0, 40.0}, {100.0, 145.0}}, "he");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->segments, shalom_at({12.34, 100.0, 130.0}));
    EXPECT_EQ(run.progress.size(), 5u);
    EXPECT_TRUE(logged("whisper.cpp: 4 speech segments (47s speech out of 150s total)"));
}

TEST_F(Transcriber, CancellationKeepsTheChunksBeforeIt) {
    RecordedRun run{.cancel_at = 3};
    auto result = run(models, audio(150.0), std::nullopt, "he");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->segments, shalom_at({0.0, 30.0}));
    EXPECT_EQ(run.progress, (std::vector<float>{0.05f, chunk_progress(1, 5), chunk_progress(2, 5), 1.0f}));
    EXPECT_TRUE(logged("Transcription cancelled at chunk 3/5"));

    // Before the first chunk: nothing, and the language no chunk could detect stays "he".
    RecordedRun at_once{.cancel_at = 1};
    auto nothing = at_once(models, audio(40.0), std::nullopt, "auto");
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->segments.empty());
    EXPECT_EQ(nothing->language, "he");
    EXPECT_EQ(at_once.progress, (std::vector<float>{0.05f, 1.0f}));
}

TEST_F(Transcriber, LanguageIsTheFirstChunksAsked) {
    for (const auto& [asked, reported] : {std::pair{"auto", "en"}, std::pair{"de", "de"}, std::pair{"he", "he"}}) {
        RecordedRun run;
        auto result = run(models, audio(5.0), std::nullopt, asked);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->language, reported) << asked;
        EXPECT_EQ(result->segments, shalom_at({0.0})) << asked;
    }
    EXPECT_TRUE(logged("[INFO] sorvane_lib::ai::transcriber: Detected language: en"));
    EXPECT_TRUE(is_transcription_language("auto"));
    EXPECT_TRUE(is_transcription_language("he"));
    EXPECT_TRUE(is_transcription_language("yue"));
    EXPECT_TRUE(is_transcription_language("hebrew"));  // whisper.cpp takes the names too
    for (std::string_view unknown : std::initializer_list<std::string_view>{"", "xx", "HE", std::string_view("he\0", 3)})
        EXPECT_FALSE(is_transcription_language(unknown)) << unknown;
}

TEST_F(Transcriber, ACharacterCutBetweenWindowsIsJoinedAgain) {
    test::TempDir other;
    auto cut_models = test::models_dir_with_whisper(other.path(), "cut_letter.bin");
    RecordedRun run;
    auto result = run(cut_models, audio(90.0), std::nullopt, "he");
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> texts;
    for (const auto& segment : result->segments) texts.push_back(segment.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"\uFFFDב", "בב", "בב\uFFFD"}));
}

TEST_F(Transcriber, FailuresEndTheRunWithTheirText) {
    RecordedRun missing_model;
    EXPECT_TRUE(error_of(missing_model(folder.path() / "empty", audio(1.0), std::nullopt, "he"))
                    .starts_with("Cannot load whisper.cpp model: "));
    EXPECT_TRUE(missing_model.progress.empty());

    test::TempDir damaged;
    std::filesystem::create_directories(damaged.path() / "models");
    {
        std::ifstream whole(test::whisper_stand_in("says_shalom.bin"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(whole)), {});
        std::ofstream(damaged.path() / "models" / whisper_model_file_name, std::ios::binary)
            << bytes.substr(0, bytes.size() / 2);
    }
    RecordedRun half_model;
    EXPECT_TRUE(error_of(half_model(damaged.path() / "models", audio(1.0), std::nullopt, "he"))
                    .starts_with("Cannot load whisper.cpp model: "));
    // Why is only in whisper.cpp's own log, which reaches ours.
    EXPECT_TRUE(logged("[ERROR] log: "));

    RecordedRun no_audio;
    const auto not_there = folder.path() / "not there.wav";
    EXPECT_EQ(error_of(no_audio(models, not_there, std::nullopt, "he")), error_of(audio::load_audio_16k_mono(not_there)));
    EXPECT_TRUE(no_audio.progress.empty());

    RecordedRun nul;
    EXPECT_EQ(error_of(nul(models, audio(1.0), std::nullopt, std::string_view("he\0x", 4))), "Invalid language code");
}

// whisper.cpp's own tool on one 30-second chunk, with the driver's parameters (beam 5, token
// timestamps, no GPU, no flash attention, one thread as the tests run): its segments in seconds
// from the chunk's start.
std::vector<std::tuple<std::string, double, double>> whisper_cli_segments(const std::filesystem::path& model,
                                                                          const std::filesystem::path& chunk,
                                                                          const std::filesystem::path& output) {
    const std::string command = fmt::format("{} -m '{}' -f '{}' -l he -bs 5 -t 1 -ng -nfa -ojf -np -of '{}'",
                                            WHISPER_CLI, model.string(), chunk.string(), output.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream json_file(output.string() + ".json");
    const auto json = nlohmann::json::parse(json_file);
    std::vector<std::tuple<std::string, double, double>> segments;
    for (const auto& segment : json.at("transcription"))
        segments.emplace_back(segment.at("text").get<std::string>(), segment.at("offsets").at("from").get<int>() / 1000.0,
                              segment.at("offsets").at("to").get<int>() / 1000.0);
    return segments;
}

TEST_F(Transcriber, AChunksSegmentsAreWhisperCpps) {
    // The chunk [10 s, 40 s) of a 45-second file, and the same 30 seconds on their own (the
    // sawtooth repeats every 200 samples, so the two hold the same samples).
    RecordedRun run;
    auto ours = run(models, audio(45.0), std::vector<TimeSpan>{{10.0, 40.0}}, "he");
    ASSERT_TRUE(ours) << ours.error();
    const auto theirs = whisper_cli_segments(test::whisper_stand_in("says_shalom.bin"), audio(30.0), folder.path() / "cli");
    ASSERT_EQ(ours->segments.size(), theirs.size());
    ASSERT_FALSE(theirs.empty());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const auto& [text, start, end] = theirs[i];
        EXPECT_EQ(ours->segments[i].text, util::trim_unicode_space(text));
        EXPECT_DOUBLE_EQ(ours->segments[i].start - 10.0, start);
        EXPECT_DOUBLE_EQ(ours->segments[i].end - 10.0, end);
    }
}

}  // namespace
}  // namespace sorvane::ai
