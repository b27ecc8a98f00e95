#include "ai/speech_segmenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/migrate.h"
#include "support/temp_dir.h"

namespace sorvane::ai {
namespace {

TEST(IsSpeechEvent, SpeechLikeClassNamesInAnyLetterCase) {
    for (const char* name : {"Speech", "Children playing", "Children shouting", "Child singing", "Whispering", "Yell",
                             "Shout", "Screaming", "CONVERSATION", "Narration, monologue", "Female speech, woman speaking",
                             "Speech synthesizer"}) {
        EXPECT_TRUE(is_speech_event(name)) << name;
    }
    for (const char* name : {"Crying, sobbing", "Music", "Silence", "Laughter", "Whistling", ""}) {
        EXPECT_FALSE(is_speech_event(name)) << name;
    }
}

TEST(MergeSpeechCandidates, GapsShorterThanOneAndAHalfSecondsAreBridged) {
    struct Case {
        const char* what;
        std::vector<SpeechCandidate> candidates;
        std::vector<SpeechSegment> segments;
    };
    const std::vector<Case> cases{
        {"no candidate", {}, {}},
        {"overlapping patches", {{0.0, 0.96, 0.5}, {0.48, 1.44, 0.7}}, {{0.0, 1.44, 0.6}}},
        {"gap 0.48", {{0.0, 0.96, 1.0}, {1.44, 2.40, 1.0}}, {{0.0, 2.40, 1.0}}},
        {"gap 1.44, just under", {{0.0, 0.96, 1.0}, {2.40, 3.36, 1.0}}, {{0.0, 3.36, 1.0}}},
        {"gap of exactly 1.5", {{0.0, 1.0, 0.4}, {2.5, 3.5, 0.8}}, {{0.0, 1.0, 0.4}, {2.5, 3.5, 0.8}}},
        {"gap 1.92, just over", {{0.0, 0.96, 0.4}, {2.88, 3.84, 0.8}}, {{0.0, 0.96, 0.4}, {2.88, 3.84, 0.8}}},
        {"confidence is the mean", {{0.0, 0.96, 0.9}, {0.0, 0.96, 0.5}}, {{0.0, 0.96, 0.7}}},
        {"an event inside another keeps the later end", {{0.0, 5.0, 0.6}, {1.0, 2.0, 0.6}}, {{0.0, 5.0, 0.6}}},
        {"gap measured from the latest end, not the last event's",
         {{0.0, 5.0, 0.3}, {1.0, 2.0, 0.3}, {6.0, 7.0, 0.3}},
         {{0.0, 7.0, 0.3}}},
        {"three segments in start order",
         {{0.0, 0.96, 0.3}, {3.0, 3.96, 0.6}, {3.48, 4.44, 0.9}, {8.0, 8.96, 0.5}},
         {{0.0, 0.96, 0.3}, {3.0, 4.44, 0.75}, {8.0, 8.96, 0.5}}},
    };
    for (const auto& [what, candidates, expected] : cases) {
        SCOPED_TRACE(what);
        auto segments = merge_speech_candidates(candidates);
        ASSERT_EQ(segments.size(), expected.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_DOUBLE_EQ(segments[i].start_sec, expected[i].start_sec);
            EXPECT_DOUBLE_EQ(segments[i].end_sec, expected[i].end_sec);
            EXPECT_DOUBLE_EQ(segments[i].confidence, expected[i].confidence);
        }
    }
}

class SaveSpeechSegments : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::Connection::open(dir.path() / "sorvane.db");
        ASSERT_TRUE(opened) << opened.error();
        connection = std::make_unique<db::Connection>(std::move(*opened));
        ASSERT_TRUE(db::run_migrations(*connection));
        ASSERT_TRUE(connection->execute(
            "INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format) "
            "VALUES (1, '/a.wav', 'a.wav', 'h1', 60.0, 'wav'), (2, '/b.wav', 'b.wav', 'h2', 60.0, 'wav')"));
    }

    void add_event(std::int64_t file_id, double start, double end, const char* category, double confidence) {
        ASSERT_TRUE(connection->execute(
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
            "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
            file_id, start, end, category, confidence));
    }

    std::vector<SpeechSegment> stored(std::int64_t file_id) {
        std::vector<SpeechSegment> segments;
        auto rows = connection->prepare(
            "SELECT start_sec, end_sec, confidence FROM speech_segments WHERE file_id = ?1 ORDER BY id");
        EXPECT_TRUE(rows && rows->bind(1, file_id));
        while (rows && rows->step().value_or(false)) {
            segments.push_back({rows->column<double>(0).value_or(-1.0), rows->column<double>(1).value_or(-1.0),
                                rows->column<double>(2).value_or(-1.0)});
        }
        return segments;
    }

    test::TempDir dir;
    std::unique_ptr<db::Connection> connection;
};

TEST_F(SaveSpeechSegments, StoresTheMergedSpeechOfTheFileOnlyAndReplacesEarlierSegments) {
    add_event(1, 0.0, 0.96, "Speech", 0.9);
    add_event(1, 0.0, 0.96, "Whispering", 0.5);
    add_event(1, 0.48, 1.44, "Music", 0.99);
    add_event(1, 10.0, 10.96, "Male speech, man speaking", 0.4);
    add_event(2, 0.0, 0.96, "Speech", 0.8);
    ASSERT_TRUE(connection->execute(
        "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (1, 50.0, 51.0, 0.3)"));

    auto segments = save_speech_segments(*connection, 1);
    ASSERT_TRUE(segments) << segments.error();
    const std::vector<SpeechSegment> expected{{0.0, 0.96, 0.7}, {10.0, 10.96, 0.4}};
    EXPECT_EQ(*segments, expected);
    EXPECT_EQ(stored(1), expected);
    EXPECT_TRUE(stored(2).empty());
}

TEST_F(SaveSpeechSegments, AFileWithoutSpeechLosesItsEarlierSegments) {
    add_event(1, 0.0, 0.96, "Crying, sobbing", 0.9);
    ASSERT_TRUE(connection->execute(
        "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (1, 5.0, 6.0, 0.3)"));

    auto segments = save_speech_segments(*connection, 1);
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_TRUE(segments->empty());
    EXPECT_TRUE(stored(1).empty());
}

class SaveSpeechSegmentsFailure : public SaveSpeechSegments {
protected:
    void SetUp() override {
        SaveSpeechSegments::SetUp();
        add_event(1, 0.0, 0.96, "Speech", 0.9);
        add_event(1, 5.0, 5.96, "Speech", 0.8);
        add_event(1, 9.0, 9.96, "Speech", 0.7);
        ASSERT_TRUE(connection->execute(
            "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (1, 40.0, 41.0, 0.6)"));
    }

    const std::vector<SpeechSegment> old_segments{{40.0, 41.0, 0.6}};
};

TEST_F(SaveSpeechSegmentsFailure, AnInsertFailingHalfWayLeavesTheOldSegments) {
    // The second insert of the call fails, after the delete and the first insert have run.
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TEMP TRIGGER refuse_second_segment BEFORE INSERT ON speech_segments "
        "WHEN (SELECT count(*) FROM speech_segments WHERE file_id = NEW.file_id) = 1 "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));

    auto segments = save_speech_segments(*connection, 1);
    ASSERT_FALSE(segments);
    EXPECT_THAT(segments.error(), ::testing::HasSubstr("disk is full"));
    EXPECT_EQ(stored(1), old_segments);
}

TEST_F(SaveSpeechSegmentsFailure, AnErrorWhileReadingTheEventsIsReturnedAndStoresNothing) {
    // A temporary view shadows the table for this connection; reading its third row fails
    // after two speech rows have been read.
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TEMP VIEW audio_events AS SELECT file_id, start_sec, end_sec, "
        "CASE WHEN start_sec > 6.0 THEN json('not json') ELSE category END AS category, confidence "
        "FROM main.audio_events;"));

    auto segments = save_speech_segments(*connection, 1);
    ASSERT_FALSE(segments);
    EXPECT_THAT(segments.error(), ::testing::HasSubstr("malformed JSON"));
    EXPECT_EQ(stored(1), old_segments);
}

}  // namespace
}  // namespace sorvane::ai
