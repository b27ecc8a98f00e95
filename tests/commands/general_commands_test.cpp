/*
 * Checks the general commands (settings, the file list, removal, database and storage sizes,
 * vacuum, factory reset and clearing search history) against a real database reached through a
 * connection pool. The GeneralCommands fixture builds on test::PooledDatabaseTest, which supplies
 * pool, db_path, folder and sql. Each test seeds rows with add_file or raw SQL, runs one command,
 * and then reads the tables back through count. The failure tests install triggers that
 * RAISE(ABORT) part-way through a command and then check that every row is still there. The last
 * test holds the pool's connections so that each command meets the pool's timeout.
 */
#include "commands/general.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "support/pooled_database.h"
#include "db/init_db.h"

namespace sorvane::commands {
namespace {

using namespace std::chrono_literals;

using test::error_of;

class GeneralCommands : public test::PooledDatabaseTest {
protected:
    // Runs a query that yields one integer in the first column of its first row. An unreadable
    // column gives -1, so a bad query shows up as a mismatch and not as a believable count.
    std::int64_t count(const std::string& query) {
        auto connection = pool->get();
        EXPECT_TRUE(connection);
        auto statement = (*connection)->prepare(query);
        EXPECT_TRUE(statement && statement->step().value_or(false)) << query;
        return statement->column<std::int64_t>(0).value_or(-1);
    }

    // Every file gets duration 10.25, size 2048 and format wav, and a hash made from its name so
    // that each name's hash is distinct. created_at can be passed so that tests can set the
    // listing order.
    std::int64_t add_file(const std::string& name, const std::string& created_at = "2024-01-01 00:00:00") {
        auto connection = pool->get();
        EXPECT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO files (file_path, file_name, file_hash, duration_sec, file_size_bytes, format, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            "/audio/" + name, name, "hash-" + name, 10.25, 2048, "wav", created_at);
        EXPECT_TRUE(inserted) << inserted.error();
        // The rowid is read on the same connection that did the insert, because last_insert_rowid
        // belongs to a single connection.
        return (*connection)->last_insert_rowid();
    }

};

TEST_F(GeneralCommands, SettingsReadWriteAndCreateKeys) {
    // A key that was never stored reads as nullopt, not as an error.
    EXPECT_EQ(get_setting(*pool, "never_stored"), std::nullopt);

    // The value contains a quote and SQL text; reading it back unchanged, with the settings table
    // intact, shows that it is bound as a parameter.
    ASSERT_TRUE(set_setting(*pool, "never_stored", "x'); DROP TABLE settings; --"));
    EXPECT_EQ(get_setting(*pool, "never_stored"), "x'); DROP TABLE settings; --");
    // A new key is written with value_type 'string', while first_run_completed has 'boolean' once
    // it is set to "true".
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'never_stored' AND value_type = 'string'"), 1);

    ASSERT_TRUE(set_setting(*pool, "first_run_completed", "true"));
    EXPECT_EQ(get_setting(*pool, "first_run_completed"), "true");
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'first_run_completed' AND value_type = 'boolean'"), 1);
    // The test never writes this key, so the database starts out with it set to small.
    EXPECT_EQ(get_setting(*pool, "default_whisper_model"), "small");
}

TEST_F(GeneralCommands, FilesComeNewestFirstWithDefaultsForMissingValues) {
    auto empty = get_files(*pool);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    // Only created_at separates the two files, and the newer one must come first.
    const auto older = add_file("older.wav", "2024-01-01 10:00:00");
    const auto newer = add_file("newer.wav", "2024-02-01 10:00:00");
    // NULL size and NULL language on the older row show the two rules: a missing size reads as 0,
    // while a missing language stays nullopt.
    sql("UPDATE files SET file_size_bytes = NULL, transcription_language = NULL, indexing_progress = 0.5, "
        "indexing_status = 'processing' WHERE id = " + std::to_string(older));

    auto files = get_files(*pool);
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 2u);
    const core::FileRecord& first = (*files)[0];
    EXPECT_EQ(first.id, newer);
    EXPECT_EQ(first.file_path, "/audio/newer.wav");
    EXPECT_EQ(first.file_name, "newer.wav");
    // 10.25 is exact in binary, so comparing the double with EXPECT_EQ is safe.
    EXPECT_EQ(first.duration_sec, 10.25);
    EXPECT_EQ(first.file_size_bytes, 2048);
    EXPECT_EQ(first.format, "wav");
    // add_file leaves these columns unset, so pending, 0.0, none and he are the values the new row
    // starts with.
    EXPECT_EQ(first.indexing_status, "pending");
    EXPECT_EQ(first.indexing_progress, 0.0);
    EXPECT_EQ(first.transcription_status, "none");
    EXPECT_EQ(first.transcription_language, "he");
    const core::FileRecord& second = (*files)[1];
    EXPECT_EQ(second.id, older);
    EXPECT_EQ(second.file_size_bytes, 0);
    EXPECT_EQ(second.transcription_language, std::nullopt);
    EXPECT_EQ(second.indexing_progress, 0.5);
    EXPECT_EQ(second.indexing_status, "processing");
}

TEST_F(GeneralCommands, OneUnreadableRowFailsTheList) {
    const auto id = std::to_string(add_file("a.wav"));
    add_file("b.wav", "2023-01-01 00:00:00");
    // Each case breaks one column of the newer file with the wrong storage type. The expected text
    // gives that column's position and name in the row get_files reads: 3, 6, 7 and 9.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"duration_sec = 'long'", "Invalid column type Text at index: 3, name: duration_sec"},
        {"indexing_status = NULL", "Invalid column type Null at index: 6, name: indexing_status"},
        {"indexing_progress = 'half'", "Invalid column type Text at index: 7, name: indexing_progress"},
        {"transcription_language = X'6865'", "Invalid column type Blob at index: 9, name: transcription_language"},
    };
    for (const auto& [change, error] : cases) {
        // The savepoint undoes each change before the next case, so every case sees exactly one
        // broken column on one row, and that alone must fail the whole list.
        sql("SAVEPOINT broken; UPDATE files SET " + change + " WHERE id = " + id + ";");
        EXPECT_EQ(get_files(*pool), std::unexpected(error)) << change;
        sql("ROLLBACK TO broken; RELEASE broken;");
    }
}

TEST_F(GeneralCommands, RemoveFilesTakesTheirRowsAndIgnoresUnknownIds) {
    const auto gone = add_file("gone.wav");
    const auto also_gone = add_file("also gone.wav");
    const auto kept = add_file("kept.wav");
    for (const auto id : {gone, also_gone}) {
        sql("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) VALUES (" +
            std::to_string(id) + ", 0, 1, 'Dog', 69, 0.8);");
        sql("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (" +
            std::to_string(id) + ", 0, 0, 1, 'hello');");
    }

    // 9999 was never inserted. Placing it between the real ids shows that an unknown id neither
    // fails the call nor stops the id after it.
    const std::int64_t ids[] = {gone, 9999, also_gone};
    ASSERT_TRUE(remove_files(*pool, ids));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id = " + std::to_string(kept)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio_events"), 0);
    // Both files with 'hello' were removed, so a MATCH with no rows shows that the full-text index
    // also lost their text.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH 'hello'"), 0);
}

// The files asked for together are removed together or not at all: a removal that fails half-way
// leaves the files before it in place, so that each call's answer is true of its file.
TEST_F(GeneralCommands, RemoveFilesThatFailsHalfWayRemovesNone) {
    const auto first = add_file("first.wav");
    const auto refused = add_file("refused.wav");
    // The trigger refuses only the second id, so the first is already deleted when the failure
    // comes. A count of 2 shows that the deletion was undone.
    sql("CREATE TRIGGER refuse BEFORE DELETE ON files WHEN old.id = " + std::to_string(refused) +
        " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");

    const std::int64_t ids[] = {first, refused};
    EXPECT_EQ(remove_files(*pool, ids), std::unexpected(std::string("refused by the test")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
}

TEST_F(GeneralCommands, DbStatsCountFilesDurationAndFileSize) {
    auto empty = get_db_stats(*pool, db_path);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->files_count, 0);
    EXPECT_EQ(empty->total_duration_sec, 0.0);
    // The size reported is the database file's size on disk.
    EXPECT_EQ(empty->db_size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(db_path)));

    add_file("a.wav");
    add_file("b.wav");
    // A path with no file gives a size of 0, not an error. The counts still come from the pool: 2
    // files and 10.25 + 10.25 = 20.5 seconds.
    auto stats = get_db_stats(*pool, folder.path() / "no-such.db");
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->files_count, 2);
    EXPECT_EQ(stats->total_duration_sec, 20.5);
    EXPECT_EQ(stats->db_size_bytes, 0);
}

TEST_F(GeneralCommands, StorageInfoCountsOnlyTheModelsFoldersOwnFiles) {
    const auto models = folder.path() / "models";
    StorageInfo without = get_storage_info(db_path, models);
    EXPECT_EQ(without.db_path, db_path.string());
    EXPECT_EQ(without.db_size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(db_path)));
    EXPECT_EQ(without.models_dir, models.string());
    // A models folder that does not exist yet counts as 0 bytes.
    EXPECT_EQ(without.models_size_bytes, 0);

    std::filesystem::create_directories(models / "nested");
    folder.write("models/yamnet.onnx", std::string(1000, 'y'));
    folder.write("models/minilm.onnx", std::string(234, 'm'));
    folder.write("models/nested/hidden.bin", std::string(5000, 'h'));
    // The nested 5000-byte file and the link to yamnet.onnx must both be left out. Only 1000 + 234
    // = 1234 bytes of plain files directly in the folder count.
    std::filesystem::create_symlink(models / "yamnet.onnx", models / "link.onnx");
    StorageInfo with = get_storage_info(folder.path() / "gone.db", models);
    EXPECT_EQ(with.models_size_bytes, 1234);
    EXPECT_EQ(with.db_size_bytes, 0);
}

TEST(GeneralAnswers, KeysInFieldOrderAndBadBytesReplaced) {
    // Keys follow field order, and a whole double is still written with a decimal point, as 0.0.
    EXPECT_EQ(core::json_text(DbStats{0, 0.0, 4096}), R"({"files_count":0,"total_duration_sec":0.0,"db_size_bytes":4096})");
    EXPECT_EQ(core::json_text(DbStats{2, 12.75, 8192}),
              R"({"files_count":2,"total_duration_sec":12.75,"db_size_bytes":8192})");
    EXPECT_EQ(core::json_text(StorageInfo{"/d/sorvane.db", 4096, "/d/models", 123}),
              R"({"db_path":"/d/sorvane.db","db_size_bytes":4096,"models_dir":"/d/models","models_size_bytes":123})");
    // A lone \x80 is not valid UTF-8, and it comes out as the three bytes of U+FFFD.
    EXPECT_EQ(core::json_text(StorageInfo{"/data/\x80/sorvane.db", 0, "/data/\x80/models", 0}),
              "{\"db_path\":\"/data/\xEF\xBF\xBD/sorvane.db\",\"db_size_bytes\":0,"
              "\"models_dir\":\"/data/\xEF\xBF\xBD/models\",\"models_size_bytes\":0}");
}

TEST_F(GeneralCommands, VacuumKeepsTheData) {
    add_file("a.wav");
    ASSERT_TRUE(vacuum_db(*pool));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(GeneralCommands, FactoryResetForgetsFilesAndAsksForTheWizardAgain) {
    const auto id = add_file("a.wav");
    const auto ids = std::to_string(id);
    // Seeds every table the reset clears, and changes two settings so the test can see which of
    // them the reset touches.
    sql("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) VALUES (" + ids + ", 0, 1, 'Dog', 69, 0.8);"
        "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (" + ids + ", 0, 0, 1, 'hello');"
        "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (" + ids + ", 0, 1, 0.9);"
        "UPDATE settings SET value = 'true' WHERE key = 'first_run_completed';"
        "UPDATE settings SET value = 'dark' WHERE key = 'theme';");

    ASSERT_TRUE(factory_reset(*pool));
    auto files = get_files(*pool);
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
    for (const char* table : {"audio_events", "transcriptions", "speech_segments"}) {
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH 'hello'"), 0);
    // The wizard flag goes back to false, while the user's theme keeps dark.
    EXPECT_EQ(get_setting(*pool, "first_run_completed"), "false");
    EXPECT_EQ(get_setting(*pool, "theme"), "dark");
    // A file added after the reset gets a larger id than the one removed, so ids are not reused.
    EXPECT_GT(add_file("b.wav"), id);
}

TEST_F(GeneralCommands, FailedFactoryResetLeavesEverythingAsItWas) {
    const auto ids = std::to_string(add_file("a.wav"));
    sql("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) VALUES (" + ids + ", 0, 1, 'Dog', 69, 0.8);"
        "UPDATE settings SET value = 'true' WHERE key = 'first_run_completed';"
        "CREATE TRIGGER keep_files BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'files are kept'); END;");

    EXPECT_EQ(factory_reset(*pool), std::unexpected(std::string("files are kept")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio_events"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(get_setting(*pool, "first_run_completed"), "true");
}

TEST_F(GeneralCommands, ClearSearchHistoryEmptiesOnlyTheHistory) {
    const auto ids = std::to_string(add_file("a.wav"));
    sql("INSERT INTO search_history (query, search_type) VALUES ('dog', 'event'), ('שלום', 'text_word');"
        "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (" + ids + ", 0, 0, 1, 'hello');"
        "UPDATE settings SET value = 'true' WHERE key = 'first_run_completed';");

    ASSERT_TRUE(clear_search_history(*pool));
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_history"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcriptions"), 1);
    EXPECT_EQ(get_setting(*pool, "first_run_completed"), "true");
    // An empty history clears without complaint.
    EXPECT_TRUE(clear_search_history(*pool));
}

TEST_F(GeneralCommands, FailedClearSearchHistoryKeepsEveryRow) {
    // The second row refuses to go after the first is already deleted within the statement.
    sql("INSERT INTO search_history (query, search_type) VALUES ('dog', 'event'), ('cat', 'event');"
        "CREATE TRIGGER keep_cat BEFORE DELETE ON search_history WHEN old.query = 'cat' "
        "BEGIN SELECT RAISE(ABORT, 'history is kept'); END;");

    EXPECT_EQ(clear_search_history(*pool), std::unexpected(std::string("history is kept")));
    // Both rows remain, so the deletion of 'dog' within the same statement was undone too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_history"), 2);
}

TEST_F(GeneralCommands, EveryPoolCommandReturnsThePoolsTimeoutText) {
    std::vector<db::PooledConnection> held;
    // Holding four connections for the whole test leaves the pool with none to lend, as the
    // expected timeout shows. get_storage_info takes no pool and is not listed.
    for (int i = 0; i < 4; ++i) held.push_back(std::move(*pool->get()));
    const std::vector<std::pair<const char*, std::function<std::string()>>> commands = {
        {"get_setting", [&] { return error_of(get_setting(*pool, "theme")); }},
        {"set_setting", [&] { return error_of(set_setting(*pool, "theme", "dark")); }},
        {"get_files", [&] { return error_of(get_files(*pool)); }},
        {"remove_files", [&] { return error_of(remove_files(*pool, std::vector<std::int64_t>{1})); }},
        {"get_db_stats", [&] { return error_of(get_db_stats(*pool, db_path)); }},
        {"vacuum_db", [&] { return error_of(vacuum_db(*pool)); }},
        {"clear_search_history", [&] { return error_of(clear_search_history(*pool)); }},
        {"factory_reset", [&] { return error_of(factory_reset(*pool)); }},
    };
    // Each command passes the pool's timeout text through unchanged, rather than wrapping it in
    // its own message.
    for (const auto& [name, command] : commands) EXPECT_EQ(command(), "timed out waiting for connection") << name;
}

}  // namespace
}  // namespace sorvane::commands
