/*
 * Runs save_speech_segments against a migrated database in a temporary folder. The function reads
 * a file's audio_events, merges the speech events into segments, and replaces that file's rows in
 * speech_segments. Two files are seeded so that file 2's rows can show the call touches only the
 * file it is given. The failure fixture adds three speech events and one old segment. A temporary
 * trigger or view then breaks either the writing or the reading, and the old segment must survive
 * both.
 */
#include "core/speech_segment_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "db/migrate.h"
#include "support/temp_dir.h"

namespace sorvane::core {
namespace {

class SaveSpeechSegments : public ::testing::Test {
protected:
    // Events and segments below are inserted for file ids 1 and 2, which these rows provide. A
    // failed open, migration or insert stops the test before any check runs.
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
        // Every event gets category_id 0, so in these tests only the category text separates
        // speech from other sounds.
        ASSERT_TRUE(connection->execute(
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
            "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
            file_id, start, end, category, confidence));
    }

    // Reads the file's rows back in insertion order. A failed step ends the loop, and an
    // unreadable column shows as -1.0, which no expected value contains.
    std::vector<ai::SpeechSegment> stored(std::int64_t file_id) {
        std::vector<ai::SpeechSegment> segments;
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
    // An earlier segment for file 1 at 50–51 s, which no event supports, must be gone after the
    // call.
    ASSERT_TRUE(connection->execute(
        "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (1, 50.0, 51.0, 0.3)"));

    auto segments = save_speech_segments(*connection, 1);
    ASSERT_TRUE(segments) << segments.error();
    // The Speech and Whispering events over 0.0–0.96 become one segment with confidence 0.7, the
    // mean of 0.9 and 0.5. Music overlaps them but adds nothing. The event at 10.0 stays a segment
    // of its own at 0.4.
    const std::vector<ai::SpeechSegment> expected{{0.0, 0.96, 0.7}, {10.0, 10.96, 0.4}};
    EXPECT_EQ(*segments, expected);
    EXPECT_EQ(stored(1), expected);
    // File 2 has a Speech event, but it was not the file asked for, so it gets no segments.
    EXPECT_TRUE(stored(2).empty());
}

TEST_F(SaveSpeechSegments, AFileWithoutSpeechLosesItsEarlierSegments) {
    add_event(1, 0.0, 0.96, "Crying, sobbing", 0.9);
    // Crying is not counted as speech, so the result is empty and the old 5–6 s segment is deleted
    // all the same.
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

    // The one segment inserted in SetUp, which both failure tests expect to find unchanged.
    const std::vector<ai::SpeechSegment> old_segments{{40.0, 41.0, 0.6}};
};

TEST_F(SaveSpeechSegmentsFailure, AnInsertFailingHalfWayLeavesTheOldSegments) {
    // The second insert of the call fails, after the delete and the first insert have run.
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TEMP TRIGGER refuse_second_segment BEFORE INSERT ON speech_segments "
        "WHEN (SELECT count(*) FROM speech_segments WHERE file_id = NEW.file_id) = 1 "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));

    // Trace: the delete leaves file 1 with 0 rows, so the first of the three speech inserts
    // passes; the second then sees a count of 1 and aborts.
    auto segments = save_speech_segments(*connection, 1);
    ASSERT_FALSE(segments);
    EXPECT_THAT(segments.error(), ::testing::HasSubstr("disk is full"));
    // The old 40–41 s segment is back and the first new insert is gone, so neither the delete nor
    // that insert persisted.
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
    // The SQLite message from json() reaches the caller's error text, and no segment was written
    // or deleted.
    EXPECT_THAT(segments.error(), ::testing::HasSubstr("malformed JSON"));
    EXPECT_EQ(stored(1), old_segments);
}

}  // namespace
}  // namespace sorvane::core
