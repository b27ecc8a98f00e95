#include <gtest/gtest.h>

#include <algorithm>

#include "app/recovery.h"
#include "support/temp_dir.h"
#include "db/init_db.h"

namespace sorvane::app {
namespace {

class Recovery : public ::testing::Test {
protected:
    test::TempDir folder;
    db::DbPool pool = *db::init_db(folder.path() / "sorvane.db");

    void add_file(int n, std::string_view indexing, std::string_view transcription,
                  std::optional<std::string> language, double progress = 0.4) {
        auto connection = pool.get();
        auto inserted = (*connection)->execute(
            "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status, "
            "indexing_progress, transcription_status, transcription_language) VALUES (?1, ?2, ?3, 1.0, 'wav', ?4, ?5, ?6, ?7)",
            "/audio/" + std::to_string(n) + ".wav", std::to_string(n) + ".wav", "hash" + std::to_string(n), indexing,
            progress, transcription, language);
        ASSERT_TRUE(inserted) << inserted.error();
    }

    std::pair<std::string, double> indexing_of(int n) {
        auto connection = pool.get();
        auto query = (*connection)->prepare("SELECT indexing_status, indexing_progress FROM files WHERE file_name = ?1");
        EXPECT_TRUE(query->bind_all(std::to_string(n) + ".wav"));
        EXPECT_TRUE(*query->step());
        return {*query->column<std::string>(0), *query->column<double>(1)};
    }

    std::vector<RecoveryRow> recover() {
        auto connection = pool.get();
        auto rows = recover_interrupted_work(**connection);
        EXPECT_TRUE(rows) << rows.error();
        return rows ? *rows : std::vector<RecoveryRow>{};
    }
};

TEST_F(Recovery, EmptyLibraryRecoversNothing) { EXPECT_TRUE(recover().empty()); }

TEST_F(Recovery, RequeuesOnlyUnfinishedTranscriptionsOfIndexedFiles) {
    add_file(1, "ready", "processing", std::nullopt);
    add_file(2, "ready", "pending", "en");
    add_file(3, "processing", "pending", "he");
    for (int n = 4; auto status : {"ready", "error", "none", "cancelled"}) add_file(n++, "ready", status, "he");

    auto rows = recover();
    ASSERT_EQ(rows.size(), 2u);
    std::ranges::sort(rows, {}, &RecoveryRow::file_id);
    EXPECT_EQ(rows[0].file_path, "/audio/1.wav");
    EXPECT_EQ(rows[0].language, "he");  // none stored
    EXPECT_EQ(rows[1].file_path, "/audio/2.wav");
    EXPECT_EQ(rows[1].language, "en");
    // Cut-off indexing goes back to pending, with no job queued for it.
    EXPECT_EQ(indexing_of(3), (std::pair<std::string, double>{"pending", 0.0}));
    EXPECT_EQ(indexing_of(1), (std::pair<std::string, double>{"ready", 0.4}));
}

TEST_F(Recovery, FailedStatusResetStillListsTranscriptions) {
    add_file(1, "processing", "none", "he");
    add_file(2, "ready", "pending", "he");
    auto connection = pool.get();
    ASSERT_TRUE((*connection)->execute_batch(
        "CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
    auto rows = recover_interrupted_work(**connection);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().file_path, "/audio/2.wav");
    EXPECT_EQ(indexing_of(1).first, "processing");
}

TEST_F(Recovery, UnreadableRowsAreSkipped) {
    auto connection = pool.get();
    auto query = (*connection)->prepare(
        "SELECT * FROM (VALUES (1, '/a.wav', 'he'), ('two', '/b.wav', 'he'), (3, NULL, 'he'), (4, '/d.wav', 'en'))");
    ASSERT_TRUE(query);
    auto rows = collect_pending_transcriptions(*query);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].file_id, 1);
    EXPECT_EQ(rows[1].file_id, 4);
}

TEST_F(Recovery, ListingQueryThatCannotBePreparedFails) {
    auto connection = pool.get();
    ASSERT_TRUE((*connection)->execute_batch("PRAGMA foreign_keys=OFF; DROP VIEW IF EXISTS files_summary; "
                                             "DROP VIEW IF EXISTS top_categories_per_file; ALTER TABLE files RENAME TO gone;"));
    auto rows = recover_interrupted_work(**connection);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().find("no such table: files"), std::string::npos) << rows.error();
}

}  // namespace
}  // namespace sorvane::app
