// Real runs of the transcriber through whisper.cpp on the stand-in models: three whose every
// 30-second window decodes to one known segment from 0.00 to 30.00 (one of them with a slow
// encoder), and one that listens, whose segments follow the audio and which whisper-cli runs
// beside ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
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

bool logged_since(std::string_view marker, std::string_view text) {
    auto lines = log::snapshot_log_lines(*test::captured_log());
    auto from = std::ranges::find_if(lines, [&](const std::string& line) { return line.find(marker) != std::string::npos; });
    return std::any_of(from, lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A line in the log before each run, so that a test can tell what this run logged.
std::string mark_the_log() {
    static int runs = 0;
    std::string marker = fmt::format("test run {} begins", ++runs);
    log::info("sorvane_tests", marker);
    return marker;
}

// A run with its callbacks recorded; cancelled once `cancel_after` chunks are done (the question
// before the next chunk says yes), with cancel_at_question from that question on (the first
// ones are asked as the audio is counted), or with cancel_in_chunk from the first question
// inside the first chunk on.
struct RecordedRun {
    int cancel_after = -1;
    int cancel_at_question = 0;
    bool cancel_in_chunk = false;
    std::vector<float> progress{};
    int questions = 0;
    std::string marker{};

    std::expected<WhisperTranscript, std::string> operator()(const std::filesystem::path& models,
                                                             const std::filesystem::path& audio,
                                                             const std::optional<std::vector<TimeSpan>>& speech,
                                                             std::string_view language) {
        marker = mark_the_log();
        return transcribe(
            models, audio, speech, language,
            [this] {
                ++questions;
                if (cancel_at_question > 0 && questions >= cancel_at_question) return true;
                if (cancel_in_chunk && logged_since(marker, "Processing chunk 1/")) return true;
                return cancel_after >= 0 && progress.size() >= static_cast<std::size_t>(1 + cancel_after);
            },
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

// One segment per window, from the window's start to its end or the end of its audio.
std::vector<WhisperSegment> shalom_at(std::initializer_list<std::pair<double, double>> spans) {
    std::vector<WhisperSegment> segments;
    for (auto [start, end] : spans) segments.push_back({shalom, segments.size(), start, end});
    return segments;
}

TEST_F(Transcriber, WholeFileInThirtySecondChunks) {
    RecordedRun run;
    auto result = run(models, audio(75.0), std::nullopt, "he");
    ASSERT_TRUE(result) << result.error();
    // The last window holds 15 s of audio: its segment ends with them, not with the window.
    EXPECT_EQ(result->segments, shalom_at({{0.0, 30.0}, {30.0, 60.0}, {60.0, 75.0}}));
    EXPECT_EQ(result->language, "he");
    EXPECT_EQ(run.progress, (std::vector<float>{0.05f, chunk_progress(1, 3), chunk_progress(2, 3), chunk_progress(3, 3), 1.0f}));
    EXPECT_GE(run.questions, 3);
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
    EXPECT_EQ(result->segments, shalom_at({{12.34, 14.0}, {100.0, 130.0}, {130.0, 145.0}}));
    EXPECT_EQ(run.progress.size(), 5u);
    EXPECT_TRUE(logged("whisper.cpp: 4 speech segments (47s speech out of 150s total)"));
}

TEST_F(Transcriber, CancellationKeepsTheChunksBeforeIt) {
    RecordedRun run{.cancel_after = 2};
    auto result = run(models, audio(150.0), std::nullopt, "he");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->segments, shalom_at({{0.0, 30.0}, {30.0, 60.0}}));
    EXPECT_EQ(run.progress, (std::vector<float>{0.05f, chunk_progress(1, 5), chunk_progress(2, 5), 1.0f}));
    EXPECT_TRUE(logged("Transcription cancelled at chunk 3/5"));

    // Before the first chunk: nothing, and the language no chunk could detect stays "he".
    RecordedRun at_once{.cancel_at_question = 1};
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
        EXPECT_EQ(result->segments, shalom_at({{0.0, 5.0}})) << asked;
    }
    EXPECT_TRUE(logged("[INFO] sorvane_lib::ai::transcriber: Detected language: en"));
    EXPECT_TRUE(is_transcription_language("auto"));
    EXPECT_TRUE(is_transcription_language("he"));
    EXPECT_TRUE(is_transcription_language("yue"));
    // whisper.cpp takes its languages' names too; only the codes are ours.
    for (std::string_view unknown :
         std::initializer_list<std::string_view>{"", "xx", "HE", "hebrew", "english", std::string_view("he\0", 3)})
        EXPECT_FALSE(is_transcription_language(unknown)) << unknown;
    EXPECT_EQ(language_refusal(std::string_view("he\0x\"\\\xD7", 7)), "Unknown language code \"he\\x00x\\x22\\x5C\\xD7\"");

    // The driver refuses them itself, whatever road they came by.
    for (std::string_view unknown : std::initializer_list<std::string_view>{"hebrew", "xx"}) {
        RecordedRun run;
        EXPECT_EQ(error_of(run(models, audio(1.0), std::nullopt, unknown)), "Invalid language code") << unknown;
    }
}

TEST_F(Transcriber, AStopTakesEffectDuringTheChunkUnderWay) {
    // Every question after the one before the first chunk says stop: the first is asked while
    // whisper.cpp works on chunk 1, which ends there and gives nothing.
    RecordedRun run{.cancel_in_chunk = true};
    auto result = run(models, audio(75.0), std::nullopt, "he");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->segments.empty());
    EXPECT_EQ(run.progress, (std::vector<float>{0.05f, 1.0f}));
    EXPECT_TRUE(logged("Transcription cancelled at chunk 1/3"));
}

TEST_F(Transcriber, AStopWhileTheAudioIsCountedEndsTheRunBeforeItsPlan) {
    // Counting a long file's samples takes a decoding of their own before the first chunk: the
    // progress is there from its start, and the second question, asked as the samples come,
    // stops it there.
    RecordedRun run{.cancel_at_question = 2};
    auto result = run(models, audio(75.0), std::nullopt, "he");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->segments.empty());
    EXPECT_EQ(run.progress, (std::vector<float>{0.05f, 1.0f}));
    EXPECT_TRUE(logged_since(run.marker, "Transcription cancelled while the audio was being measured"));
    EXPECT_FALSE(logged_since(run.marker, "chunks to process"));
}

// How long a one-chunk run takes from the question before its chunk (just before whisper.cpp
// starts on it) to its end, when every later question says `later_answer`.
std::chrono::duration<double> time_from_the_chunks_start(const std::filesystem::path& models,
                                                         const std::filesystem::path& audio, bool later_answer,
                                                         std::expected<WhisperTranscript, std::string>& result) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> chunk_start;
    const std::string marker = mark_the_log();
    result = transcribe(
        models, audio, std::nullopt, "he",
        [&] {
            if (chunk_start) return later_answer;
            if (logged_since(marker, "whisper.cpp: ")) chunk_start = Clock::now();
            return false;
        },
        [](float) {});
    const auto end = Clock::now();
    return chunk_start ? end - *chunk_start : std::chrono::duration<double>::zero();
}

TEST_F(Transcriber, AStopDoesNotWaitForTheEncoder) {
    // The encoder takes half a chunk's time or more on this stand-in (most of it on the real
    // model). A stop there ends the run within one of its computations, well within a quarter of
    // an uninterrupted chunk's time; whisper.cpp unpatched sees it only once the whole encoder
    // has run.
    test::TempDir other;
    const auto slow_models = test::models_dir_with_whisper(other.path(), "slow_encoder.bin");
    const auto one_chunk = audio(30.0);

    std::expected<WhisperTranscript, std::string> whole = std::unexpected(std::string());
    const auto uninterrupted = time_from_the_chunks_start(slow_models, one_chunk, false, whole);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->segments, shalom_at({{0.0, 30.0}}));

    std::expected<WhisperTranscript, std::string> stopped = std::unexpected(std::string());
    const auto until_stopped = time_from_the_chunks_start(slow_models, one_chunk, true, stopped);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(stopped->segments.empty());
    EXPECT_TRUE(logged("Transcription cancelled at chunk 1/1"));
    EXPECT_LT(until_stopped * 4, uninterrupted)
        << "stopped after " << until_stopped.count() << " s; a whole chunk takes " << uninterrupted.count() << " s";
}

TEST_F(Transcriber, AModelKeptLoadedServesTheNextRun) {
    WhisperModel model;
    for (int i = 0; i < 2; ++i) {
        auto result = transcribe(model, models, audio(5.0), std::nullopt, "he", [] { return false; }, [](float) {});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->segments, shalom_at({{0.0, 5.0}}));
        EXPECT_TRUE(model.loaded());
    }
    EXPECT_TRUE(logged("transcribe(): whisper.cpp model kept loaded from "));
    model.release();
    EXPECT_FALSE(model.loaded());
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
    // Set aside, so that the next transcription fetches it again instead of failing on it.
    EXPECT_FALSE(std::filesystem::exists(damaged.path() / "models" / whisper_model_file_name));
    EXPECT_TRUE(std::filesystem::exists(damaged.path() / "models" / (std::string(whisper_model_file_name) + ".bad")));

    RecordedRun no_audio;
    const auto not_there = folder.path() / "not there.wav";
    EXPECT_EQ(error_of(no_audio(models, not_there, std::nullopt, "he")), error_of(audio::load_audio_16k_mono(not_there)));
    // The progress shown while the audio is counted, and none after the failure.
    EXPECT_EQ(no_audio.progress, std::vector<float>{0.05f});

    RecordedRun nul;
    EXPECT_EQ(error_of(nul(models, audio(1.0), std::nullopt, std::string_view("he\0x", 4))), "Invalid language code");
}

// whisper.cpp's own tool on 30-second windows, one file each, in one process as ours runs them
// on one decoding state (whose random numbers, used when the temperature falls back, go on
// from window to window), with the driver's parameters (beam 5, best-of as our beam-search
// parameters leave it: whisper.cpp's -1, one decoder when the temperature falls back; token
// timestamps, no GPU, no flash attention, one thread as the tests run): each window's segments
// in seconds from its start.
struct CliSegment {
    std::string text;
    double start;
    double end;
};

std::vector<std::vector<CliSegment>> whisper_cli_segments(const std::filesystem::path& model,
                                                          const std::vector<std::filesystem::path>& windows) {
    std::string command = fmt::format("{} -m '{}' -l he -bs 5 -bo 1 -t 1 -ng -nfa -ojf -np", WHISPER_CLI, model.string());
    for (const auto& window : windows) command += fmt::format(" -f '{0}' -of '{0}'", window.string());
    command += " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::vector<CliSegment>> all;
    for (const auto& window : windows) {
        std::ifstream json_file(window.string() + ".json");
        const auto json = nlohmann::json::parse(json_file);
        auto& segments = all.emplace_back();
        for (const auto& segment : json.at("transcription"))
            segments.push_back({segment.at("text").get<std::string>(), segment.at("offsets").at("from").get<int>() / 1000.0,
                                segment.at("offsets").at("to").get<int>() / 1000.0});
    }
    return all;
}

TEST_F(Transcriber, EveryWindowsSegmentsAreWhisperCpps) {
    // The listening stand-in on 75 s of tones that change every quarter second, as the whole
    // file (windows [0, 30), [30, 60) and [60, 75) with 15 s of padding) and with one speech
    // segment [10, 40). whisper-cli is handed each window as we cut it: the stretch of audio,
    // then zeros up to 30 s. Its segments, limited to the audio the window holds, must be ours
    // text for text and time for time.
    test::TempDir other;
    const auto listening = test::models_dir_with_whisper(other.path(), "listens.bin");
    const auto samples = test::changing_tones(75 * 16'000);
    const auto file = folder.path() / "tones.wav";
    test::write_samples_wav(file, samples);

    struct Window {
        double start;
        double end;
    };
    struct Case {
        std::optional<std::vector<TimeSpan>> speech;
        std::vector<Window> windows;
    };
    for (const Case& c : {Case{std::nullopt, {{0, 30}, {30, 60}, {60, 75}}}, Case{std::vector<TimeSpan>{{10.0, 40.0}}, {{10, 40}}}}) {
        RecordedRun run;
        auto ours = run(listening, file, c.speech, "he");
        ASSERT_TRUE(ours) << ours.error();

        std::vector<std::filesystem::path> window_files;
        for (const Window& w : c.windows) {
            std::vector<std::int16_t> window(30 * 16'000, 0);
            std::copy(samples.begin() + static_cast<std::ptrdiff_t>(w.start * 16'000),
                      samples.begin() + static_cast<std::ptrdiff_t>(w.end * 16'000), window.begin());
            window_files.push_back(folder.path() / fmt::format("window-{}-{}.wav", w.start, w.end));
            test::write_samples_wav(window_files.back(), window);
        }
        const auto theirs = whisper_cli_segments(test::whisper_stand_in("listens.bin"), window_files);
        std::vector<WhisperSegment> expected;
        for (std::size_t k = 0; k < c.windows.size(); ++k) {
            const Window& w = c.windows[k];
            for (const auto& [text, start, end] : theirs[k]) {
                const std::string trimmed(util::trim_unicode_space(text));
                if (trimmed.empty() || w.start + start >= w.end) continue;
                expected.push_back({trimmed, expected.size(), w.start + start, std::min(w.start + end, w.end)});
            }
        }
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(ours->segments.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(ours->segments[i].text, expected[i].text) << i;
            EXPECT_NEAR(ours->segments[i].start, expected[i].start, 1e-9) << i;
            EXPECT_NEAR(ours->segments[i].end, expected[i].end, 1e-9) << i;
        }
    }
}

}  // namespace
}  // namespace sorvane::ai
