/*
 * Tests recover_interrupted_work, which lists the indexing jobs and transcriptions a previous run
 * left unfinished, and collect_pending_transcriptions, which reads such rows from a prepared
 * query. The Recovery fixture opens a new database in a temporary folder. add_file inserts rows
 * with chosen statuses, and indexing_of reads a file's status and progress back by name. Together
 * they show which statuses are queued again, in what order, what is reset in the table, and that a
 * failed reset or an unreadable row does not lose the rest of the work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "app/recovery.h"
#include "support/temp_dir.h"
#include "db/init_db.h"

namespace sorvane::app {
namespace {

class Recovery : public ::testing::Test {
protected:
    test::TempDir folder;
    // Each test gets its own database file under its own temporary folder.
    db::DbPool pool = *db::init_db(folder.path() / "sorvane.db");

    // File n gets the path /audio/n.wav, the name n.wav and its own hash. A nullopt language is
    // stored as NULL, and progress defaults to 0.4 so that a reset to 0.0 shows.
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

    // Looks the file up by name; the tests take the id of file n to be n, since rows go in one by
    // one into an empty table.
    std::pair<std::string, double> indexing_of(int n) {
        auto connection = pool.get();
        auto query = (*connection)->prepare("SELECT indexing_status, indexing_progress FROM files WHERE file_name = ?1");
        EXPECT_TRUE(query->bind_all(std::to_string(n) + ".wav"));
        EXPECT_TRUE(*query->step());
        return {*query->column<std::string>(0), *query->column<double>(1)};
    }

    // On failure it records the error and hands back an empty RecoveredWork, so the test goes on
    // to its checks.
    RecoveredWork recover() {
        auto connection = pool.get();
        auto work = recover_interrupted_work(**connection);
        EXPECT_TRUE(work) << work.error();
        return work ? std::move(*work) : RecoveredWork{};
    }
};

std::vector<std::int64_t> ids_of(const std::vector<core::IndexingJob>& jobs) {
    std::vector<std::int64_t> ids;
    for (const auto& job : jobs) ids.push_back(job.file_id);
    return ids;
}

TEST_F(Recovery, EmptyLibraryRecoversNothing) {
    auto work = recover();
    EXPECT_TRUE(work.indexing.empty());
    EXPECT_TRUE(work.transcriptions.empty());
}

TEST_F(Recovery, EveryFileWaitingToBeIndexedIsQueuedAgainInTheOrderItWasAdded) {
    // Of the seven, pending and processing ones are queued: files 1, 3, 5 and 7.
    for (int n = 1; auto status : {"pending", "ready", "processing", "error", "pending", "cancelled", "processing"})
        add_file(n++, status, "none", "he");
    auto work = recover();
    EXPECT_EQ(ids_of(work.indexing), (std::vector<std::int64_t>{1, 3, 5, 7}));
    // indexing[1] is file 3, whose path came through unchanged.
    EXPECT_EQ(work.indexing[1].file_path, "/audio/3.wav");
    // Cut off while running: back to the start.
    EXPECT_EQ(indexing_of(3), (std::pair<std::string, double>{"pending", 0.0}));
    // A finished file keeps its status and progress.
    EXPECT_EQ(indexing_of(2), (std::pair<std::string, double>{"ready", 0.4}));
}

TEST_F(Recovery, RequeuesUnfinishedTranscriptionsOfFilesNotWaitingToBeIndexed) {
    add_file(1, "ready", "processing", std::nullopt);
    add_file(2, "ready", "pending", "en");
    // Their indexing runs first; the transcription follows its end.
    add_file(3, "processing", "pending", "he");
    add_file(4, "pending", "processing", "he");
    // Nothing more will index these: left out, they would wait for good.
    add_file(5, "error", "processing", "de");
    add_file(6, "cancelled", "pending", "he");
    // Files 7 to 10 are indexed, and their transcription status is ready, error, none or
    // cancelled, so none of them is queued.
    for (int n = 7; auto status : {"ready", "error", "none", "cancelled"}) add_file(n++, "ready", status, "he");

    auto rows = recover().transcriptions;
    // Sorted by id before comparing, so the test does not depend on the order the rows come back
    // in.
    std::ranges::sort(rows, {}, &core::RecoveryRow::file_id);
    std::vector<std::tuple<std::int64_t, std::string, std::string>> found;
    for (const auto& row : rows) found.emplace_back(row.file_id, row.file_path, row.language);
    EXPECT_EQ(found, (std::vector<std::tuple<std::int64_t, std::string, std::string>>{
                         {1, "/audio/1.wav", "he"},  // none stored
                         {2, "/audio/2.wav", "en"},
                         {5, "/audio/5.wav", "de"},
                         {6, "/audio/6.wav", "he"}}));
}

TEST_F(Recovery, FailedStatusResetStillListsTheWork) {
    add_file(1, "processing", "none", "he");
    add_file(2, "ready", "pending", "he");
    add_file(3, "pending", "none", "he");
    auto connection = pool.get();
    // The trigger aborts every update of files, so recovery cannot reset any status.
    ASSERT_TRUE((*connection)->execute_batch(
        "CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
    auto work = recover_interrupted_work(**connection);
    ASSERT_TRUE(work);
    // The unfinished transcription of file 2 is still listed.
    ASSERT_EQ(work->transcriptions.size(), 1u);
    EXPECT_EQ(work->transcriptions.front().file_path, "/audio/2.wav");
    // With the update refused, file 1 stays processing and only the pending file 3 is listed.
    EXPECT_EQ(ids_of(work->indexing), std::vector<std::int64_t>{3});
    EXPECT_EQ(indexing_of(1).first, "processing");
}

TEST_F(Recovery, UnreadableRowsAreSkipped) {
    auto connection = pool.get();
    auto query = (*connection)->prepare(
        "SELECT * FROM (VALUES (1, '/a.wav', 'he'), ('two', '/b.wav', 'he'), (3, NULL, 'he'), (4, '/d.wav', 'en'))");
    ASSERT_TRUE(query);
    auto rows = core::collect_pending_transcriptions(*query);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].file_id, 1);
    EXPECT_EQ(rows[1].file_id, 4);
}

TEST_F(Recovery, ListingQueryThatCannotBePreparedFails) {
    auto connection = pool.get();
    // The views that read files are dropped first so the rename can go through, leaving no table
    // named files.
    ASSERT_TRUE((*connection)->execute_batch("PRAGMA foreign_keys=OFF; DROP VIEW IF EXISTS files_summary; "
                                             "DROP VIEW IF EXISTS top_categories_per_file; ALTER TABLE files RENAME TO gone;"));
    auto work = recover_interrupted_work(**connection);
    ASSERT_FALSE(work);
    // The error carries the database's own message.
    EXPECT_NE(work.error().find("no such table: files"), std::string::npos) << work.error();
}

}  // namespace
}  // namespace sorvane::app
