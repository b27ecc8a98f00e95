// The pure parts of a transcription run: the chunk plan, the progress values, the thread count
// and the conversion of the recogniser's segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <thread>

#include "ai/physical_cores.h"
#include "ai/transcription_chunks.h"
#include "ai/transcription_progress.h"
#include "ai/whisper_segments.h"
#include "ai/window_feed.h"
#include "support/temp_dir.h"

namespace sorvane::ai {
namespace {

using Chunks = std::vector<TranscriptionChunk>;
using Spans = std::vector<TimeSpan>;

TEST(PlanChunks, WholeFileInThirtySecondPieces) {
    EXPECT_EQ(plan_chunks(1'200'000, std::nullopt),
              (Chunks{{0, 480'000, 0.0}, {480'000, 960'000, 30.0}, {960'000, 1'200'000, 60.0}}));
    EXPECT_EQ(plan_chunks(480'000, std::nullopt), (Chunks{{0, 480'000, 0.0}}));
    // An empty decoding is still one (empty) chunk.
    EXPECT_EQ(plan_chunks(0, std::nullopt), (Chunks{{0, 0, 0.0}}));
}

TEST(PlanChunks, SpeechSegmentsCutIntoPiecesOffsetByTheirStart) {
    const std::uint64_t hour = 3600 * 16'000;
    EXPECT_EQ(plan_chunks(hour, Spans{{100.0, 145.0}}),
              (Chunks{{1'600'000, 2'080'000, 100.0}, {2'080'000, 2'320'000, 130.0}}));
    EXPECT_EQ(plan_chunks(hour, Spans{{12.34, 14.0}, {20.0, 21.5}}),
              (Chunks{{197'440, 224'000, 12.34}, {320'000, 344'000, 20.0}}));
    EXPECT_EQ(plan_chunks(hour, Spans{{1.0, 71.0}}),
              (Chunks{{16'000, 496'000, 1.0}, {496'000, 976'000, 31.0}, {976'000, 1'136'000, 61.0}}));
    // An empty speech list is not "no list": nothing to transcribe.
    EXPECT_EQ(plan_chunks(hour, Spans{}), Chunks{});
}

TEST(PlanChunks, SegmentsBeyondTheAudioAreCutOrLeftOut) {
    // 10 s of audio, as when the file was replaced by a shorter one after it was indexed.
    const std::uint64_t n = 160'000;
    EXPECT_EQ(plan_chunks(n, Spans{{8.0, 12.0}}), (Chunks{{128'000, 160'000, 8.0}}));
    EXPECT_EQ(plan_chunks(n, Spans{{2.0, 3.0}, {11.0, 14.0}, {10.0, 12.0}, {5.0, 4.0}, {6.0, 7.0}}),
              (Chunks{{32'000, 48'000, 2.0}, {96'000, 112'000, 6.0}}));
}

TEST(CutIntoWindow, CopiesWhatOfEachPieceLiesInTheChunkToItsPlace) {
    // Pieces of the file as the decoder hands them on: samples 100..109 hold the values
    // 100..109. The chunk is [103, 107), so the window (8 long here) gets 103..106 at 0..3.
    std::vector<float> piece(10);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<float>(100 + i);
    const TranscriptionChunk chunk{103, 107, 0.0};
    struct Case {
        std::size_t from, to;  // which part of the ten samples is handed on
        std::size_t copied;
        std::vector<float> window;
    };
    const float o = -1.0f;  // left as it was
    for (const Case& c : {Case{0, 10, 4, {103, 104, 105, 106, o, o, o, o}},  // covers the chunk
                          Case{0, 3, 0, {o, o, o, o, o, o, o, o}},           // ends before it
                          Case{0, 5, 2, {103, 104, o, o, o, o, o, o}},       // its start
                          Case{4, 6, 2, {o, 104, 105, o, o, o, o, o}},       // within it
                          Case{5, 10, 2, {o, o, 105, 106, o, o, o, o}},      // its end
                          Case{7, 10, 0, {o, o, o, o, o, o, o, o}}}) {       // after it
        std::vector<float> window(8, o);
        const auto part = std::span<const float>(piece).subspan(c.from, c.to - c.from);
        EXPECT_EQ(cut_into_window(part, 100 + c.from, chunk, window), c.copied) << c.from << ".." << c.to;
        EXPECT_EQ(window, c.window) << c.from << ".." << c.to;
    }
    // A chunk longer than the window fills the window and no more.
    std::vector<float> small(3, o);
    EXPECT_EQ(cut_into_window(piece, 100, TranscriptionChunk{101, 110, 0.0}, small), 3u);
    EXPECT_EQ(small, (std::vector<float>{101, 102, 103}));

    EXPECT_DOUBLE_EQ(chunk_audio_sec({960'000, 1'200'000, 60.0}), 15.0);
    EXPECT_DOUBLE_EQ(chunk_audio_sec({0, 0, 0.0}), 0.0);
}

// A decoding of `total` samples whose values are their own positions, handed on in pieces of
// `piece` as the decoder does, pass after pass while the feed asks for one.
struct FedWindows {
    std::vector<std::size_t> order;
    std::vector<bool> right;  // each window held its chunk's samples, then zeros
    int passes = 0;
};

FedWindows feed_windows(const std::vector<TranscriptionChunk>& chunks, std::uint64_t total, std::size_t piece,
                        std::optional<std::size_t> stop_at = std::nullopt) {
    FedWindows fed;
    WindowFeed feed(chunks, [&](std::size_t index, std::span<const float> window) -> std::expected<bool, std::string> {
        if (stop_at && index == *stop_at) return false;
        const TranscriptionChunk& chunk = chunks[index];
        bool right = window.size() == whisper_chunk_samples;
        for (std::size_t k = 0; right && k < window.size(); ++k) {
            const float expected = chunk.start_sample + k < chunk.end_sample ? static_cast<float>(chunk.start_sample + k) : 0.0f;
            right = window[k] == expected;
        }
        fed.order.push_back(index);
        fed.right.push_back(right);
        return true;
    });
    while (feed.state() == WindowFeed::State::Feeding || feed.state() == WindowFeed::State::NeedsRewind) {
        ++fed.passes;
        feed.start_pass();
        std::vector<float> samples(piece);
        for (std::uint64_t at = 0; at < total && feed.state() == WindowFeed::State::Feeding; at += piece) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, total - at));
            for (std::size_t k = 0; k < count; ++k) samples[k] = static_cast<float>(at + k);
            if (!feed.write(std::span<const float>(samples).first(count))) break;
        }
        feed.finish_pass();
    }
    return fed;
}

TEST(WindowFeed, HandsOnEachWindowInTheChunksOrderDecodingAgainWhenOneLiesBehind) {
    const std::uint64_t total = 1'000'000;
    // In order: one pass, and it stops after the last chunk it needs.
    auto in_order = feed_windows({{100'000, 580'000, 0.0}, {580'000, 700'000, 0.0}}, total, 4'096);
    EXPECT_EQ(in_order.order, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(in_order.right, (std::vector<bool>{true, true}));
    EXPECT_EQ(in_order.passes, 1);

    // Out of order, and one inside another: a new pass from the start for each chunk that lies
    // before what went by; an end past the audio is cut with the audio.
    auto jumbled = feed_windows(
        {{500'000, 600'000, 0.0}, {100'000, 200'000, 0.0}, {150'000, 160'000, 0.0}, {900'000, 1'000'000, 0.0}}, total, 7'001);
    EXPECT_EQ(jumbled.order, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(jumbled.right, (std::vector<bool>(4, true)));
    EXPECT_EQ(jumbled.passes, 3);

    // An empty decoding still hands on its one chunk, all zeros; a stop ends the feeding.
    auto empty = feed_windows({{0, 0, 0.0}}, 0, 4'096);
    EXPECT_EQ(empty.order, (std::vector<std::size_t>{0}));
    EXPECT_EQ(empty.right, (std::vector<bool>{true}));
    auto stopped = feed_windows({{0, 10, 0.0}, {10, 20, 0.0}, {20, 30, 0.0}}, total, 4'096, 1);
    EXPECT_EQ(stopped.order, (std::vector<std::size_t>{0}));
}

TEST(PlanChunks, SecondsToSamplesTruncatesAndSaturates) {
    EXPECT_EQ(seconds_to_sample(12.34), 197'440u);
    EXPECT_EQ(seconds_to_sample(0.99999 / 16'000), 0u);
    EXPECT_EQ(seconds_to_sample(-1.0), 0u);
    EXPECT_EQ(seconds_to_sample(std::nan("")), 0u);
    EXPECT_EQ(seconds_to_sample(1e300), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(seconds_to_sample(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
}

TEST(ChunkProgress, IsTheTwiceRoundedThirtyTwoBitValue) {
    for (std::size_t total = 1; total <= 400; ++total) {
        for (std::size_t done = 0; done <= total; ++done) {
            // Each step stored on its own, so that nothing here can be fused either.
            volatile float fraction = static_cast<float>(done) / static_cast<float>(total);
            volatile float scaled = fraction * 0.94f;
            const float expected = scaled + 0.05f;
            ASSERT_EQ(chunk_progress(done, total), expected) << done << "/" << total;
        }
    }
    EXPECT_NEAR(chunk_progress(1, 5), 0.238f, 1e-7f);
    EXPECT_NEAR(chunk_progress(2, 5), 0.426f, 1e-7f);
    EXPECT_NEAR(chunk_progress(7, 7), 0.99f, 1e-7f);
}

void write_cpu(const std::filesystem::path& root, int cpu, int package, int core) {
    const auto topology = root / ("cpu" + std::to_string(cpu)) / "topology";
    std::filesystem::create_directories(topology);
    std::ofstream(topology / "physical_package_id") << package << "\n";
    std::ofstream(topology / "core_id") << core << "\n";
}

TEST(PhysicalCores, CountsDistinctPackageAndCorePairs) {
    test::TempDir smt;
    // Two hardware threads per core, and two packages numbering their cores alike.
    for (int cpu = 0; cpu < 8; ++cpu) write_cpu(smt.path(), cpu, cpu / 4, cpu % 2);
    std::filesystem::create_directories(smt.path() / "cpufreq");
    std::filesystem::create_directories(smt.path() / "cpuidle");
    EXPECT_EQ(physical_core_count(smt.path()), 4u);

    test::TempDir unreadable;
    std::filesystem::create_directories(unreadable.path() / "cpu0");
    const std::size_t logical = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(physical_core_count(unreadable.path()), logical);
    EXPECT_EQ(physical_core_count(unreadable.path() / "missing"), logical);
    EXPECT_GE(physical_core_count(), 1u);
}

struct Raw {
    std::int64_t t0;
    std::int64_t t1;
    std::string text;
    double offset;
    double audio_end = 1e9;
};

std::vector<WhisperSegment> collect(const std::vector<Raw>& raw) {
    SegmentCollector collector;
    for (const auto& r : raw) collector.add(r.t0, r.t1, r.text, r.offset, r.audio_end);
    return std::move(collector).finish();
}

TEST(SegmentCollector, NoSegmentReachesPastTheAudioItsWindowHolds) {
    // The last chunk of a 65-second file holds 5 s of audio and 25 s of padding.
    EXPECT_EQ(collect({{0, 400, " a", 60.0, 65.0}, {400, 3000, " b", 60.0, 65.0}, {500, 3000, " c", 60.0, 65.0},
                       {2000, 3000, " d", 60.0, 65.0}}),
              (std::vector<WhisperSegment>{{"a", 0, 60.0, 64.0}, {"b", 1, 64.0, 65.0}}));
}

TEST(SegmentCollector, FileTimesTrimmingAndConsecutiveIndices) {
    EXPECT_EQ(collect({{250, 730, " hello ", 60.0}}), (std::vector<WhisperSegment>{{"hello", 0, 62.5, 67.3}}));
    // Blank pieces take no index, also across chunks; Unicode spaces count as blank.
    EXPECT_EQ(collect({{0, 100, " a", 0.0}, {100, 200, " \t\u00a0\u3000", 0.0}, {0, 300, "b\u2009", 30.0},
                       {300, 400, "", 30.0}, {0, 50, "\u200ac", 60.0}}),
              (std::vector<WhisperSegment>{{"a", 0, 0.0, 1.0}, {"b", 1, 30.0, 33.0}, {"c", 2, 60.0, 60.5}}));
}

TEST(SegmentCollector, CarriesACharacterCutBetweenSegments) {
    // "שלום ועולם": the letter vav (D7 95) cut after its first byte.
    EXPECT_EQ(collect({{0, 100, " שלום \xD7", 0.0}, {100, 200, "\x95עולם", 0.0}}),
              (std::vector<WhisperSegment>{{"שלום", 0, 0.0, 1.0}, {"ועולם", 1, 1.0, 2.0}}));
    // A three-byte character cut after two bytes, and a segment that is nothing but a cut-off
    // beginning: it is dropped and its bytes go on.
    EXPECT_EQ(collect({{0, 1, "x\xE2\x82", 0.0}, {1, 2, "\xAC", 0.0}, {2, 3, "\xD7", 0.0}, {3, 4, "\x90", 0.0}}),
              (std::vector<WhisperSegment>{{"x", 0, 0.0, 0.01}, {"\u20ac", 1, 0.01, 0.02}, {"א", 2, 0.03, 0.04}}));
}

TEST(SegmentCollector, WhatCannotBeReadBecomesTheReplacementCharacter) {
    // A carried beginning the next segment does not continue, stray bytes, and a cut left at the end.
    EXPECT_EQ(collect({{0, 1, "א\xD7", 0.0}, {1, 2, "b\xFF", 0.0}, {2, 3, "\x95x", 0.0}, {3, 4, "end\xE2\x82", 0.0}}),
              (std::vector<WhisperSegment>{{"א", 0, 0.0, 0.01},
                                           {"\uFFFDb\uFFFD", 1, 0.01, 0.02},
                                           {"\uFFFDx", 2, 0.02, 0.03},
                                           {"end\uFFFD\uFFFD", 3, 0.03, 0.04}}));
}

}  // namespace
}  // namespace sorvane::ai
