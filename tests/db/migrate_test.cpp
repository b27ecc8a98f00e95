#include "db/migrate.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "db/init_db.h"
#include "db/schema.h"
#include "db/sql_helpers.h"

namespace sorvane::db {
namespace {

using testing::count;
using testing::file_bytes;
using testing::open_file;
using testing::scalar;

using SettingRow = std::tuple<std::string, std::string, std::string>;

// Returns the settings rows in rowid order, so comparing them with a list also checks the seed
// order. A NULL column reads as "?", and a failed step ends the loop instead of failing the test.
std::vector<SettingRow> settings_rows(Connection& connection) {
    std::vector<SettingRow> rows;
    auto statement = connection.prepare("SELECT key, value, value_type FROM settings ORDER BY rowid");
    EXPECT_TRUE(statement) << statement.error();
    while (statement->step().value_or(false)) {
        rows.emplace_back(statement->column<std::string>(0).value_or("?"), statement->column<std::string>(1).value_or("?"),
                          statement->column<std::string>(2).value_or("?"));
    }
    return rows;
}

// A missing key fails the expectation and returns "<missing>", so the caller's comparison also
// fails with a readable value.
std::string setting(Connection& connection, const std::string& key) {
    auto statement = connection.prepare("SELECT value FROM settings WHERE key = ?1");
    EXPECT_TRUE(statement && statement->bind(1, key) && statement->step().value_or(false)) << key;
    return statement->column<std::string>(0).value_or("<missing>");
}

// Writes user_version without touching any table, so a test can make the file claim an older or
// foreign version.
void set_version(Connection& connection, int version) {
    ASSERT_TRUE(connection.execute_batch("PRAGMA user_version = " + std::to_string(version) + ";"));
}

// Path, name and hash all derive from name: "a.wav" gives path /audio/a.wav and hash hash-a.wav.
// Two calls with the same name therefore collide on both unique columns. Returns the new rowid or
// the insert's error text.
std::expected<std::int64_t, std::string> insert_file(Connection& connection, const std::string& name) {
    auto inserted = connection.execute(
        "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format) VALUES (?1, ?2, ?3, ?4, ?5)",
        "/audio/" + name, name, "hash-" + name, 12.5, "wav");
    if (!inserted) return std::unexpected(inserted.error());
    return connection.last_insert_rowid();
}

// Each test gets a fresh folder, and the database file does not exist until a test first opens it.
class Migrations : public ::testing::Test {
protected:
    test::TempDir folder;
    std::filesystem::path path = folder.path() / "sorvane.db";
};

// Runs the whole list on an empty file. It expects version 7 and the thirteen seed settings, in
// order and with their value types.
TEST_F(Migrations, NewFileReachesTheCurrentVersionInOneRun) {
    Connection connection = open_file(path);
    ASSERT_TRUE(run_migrations(connection));
    EXPECT_EQ(read_user_version(connection), 7);
    const std::vector<SettingRow> seed = {
        {"app_version", "1.0.0", "string"},
        {"first_run_completed", "false", "boolean"},
        {"ui_language", "en", "string"},
        {"theme", "system", "string"},
        {"default_whisper_model", "small", "string"},
        {"default_confidence_threshold", "0.6", "string"},
        {"show_approximate_matches", "true", "boolean"},
        {"auto_transcribe", "false", "boolean"},
        {"max_concurrent_indexing", "2", "integer"},
        {"gpu_acceleration", "auto", "string"},
        {"analytics_enabled", "false", "boolean"},
        {"crash_reports_enabled", "false", "boolean"},
        {"block_all_network", "false", "boolean"},
    };
    EXPECT_EQ(settings_rows(connection), seed);

    // Each schema object named here must appear exactly once in sqlite_master.
    for (const char* name :
         {"files", "idx_files_status", "idx_files_hash", "idx_files_created", "audio_events", "idx_events_file",
          "idx_events_time",
          "transcriptions", "idx_transcriptions_file", "idx_transcriptions_speaker", "transcriptions_fts",
          "transcriptions_ai", "transcriptions_ad", "transcriptions_au", "custom_keywords", "idx_keywords_label",
          "search_history", "idx_search_recent", "settings", "tags", "file_tags", "files_summary",
          "top_categories_per_file", "speech_segments", "idx_speech_segments_file", "idx_events_search"}) {
        auto statement = connection.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1");
        ASSERT_TRUE(statement && statement->bind(1, name) && statement->step());
        EXPECT_EQ(statement->column<std::int64_t>(0), 1) << name;
    }
}

// Running the migrations again on a file already at the current version must write nothing. The
// bytes must match and the user's changed theme must stay.
TEST_F(Migrations, CurrentFileIsLeftByteForByteWithTheUsersValues) {
    {
        Connection connection = open_file(path);
        ASSERT_TRUE(run_migrations(connection));
        ASSERT_TRUE(connection.execute("UPDATE settings SET value = ?1 WHERE key = 'theme'", "dark"));
    }
    // Each earlier connection is closed at the end of its block, so the comparison reads what was
    // left on disk after closing.
    const std::string before = file_bytes(path);
    {
        Connection connection = open_file(path);
        ASSERT_TRUE(run_migrations(connection));
    }
    EXPECT_EQ(file_bytes(path), before);
    Connection connection = open_file(path);
    EXPECT_EQ(setting(connection, "theme"), "dark");
}

// Applies the first migration, edits a setting, adds a file, then resets the version to 0 so the
// same script runs again over existing tables. It must keep the edit, add no duplicate settings
// (still 13) and keep the file row.
TEST_F(Migrations, SchemaScriptKeepsWhatExists) {
    Connection connection = open_file(path);
    ASSERT_TRUE(run_migrations(connection, migrations().first(1)));
    ASSERT_TRUE(connection.execute("UPDATE settings SET value = 'he' WHERE key = 'ui_language'"));
    ASSERT_TRUE(insert_file(connection, "a.wav"));
    set_version(connection, 0);

    ASSERT_TRUE(run_migrations(connection, migrations().first(1)));
    EXPECT_EQ(setting(connection, "ui_language"), "he");
    EXPECT_EQ(settings_rows(connection).size(), 13u);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM files"), 1);
}

// A version past the list comes from a newer program; a negative one from none of ours, and
// read as a position in the list it would run text that is no migration.
TEST_F(Migrations, AVersionOutsideTheListIsRefusedAndTheFileLeftUntouched) {
    struct Case {
        int version;
        std::string error;
    };
    const Case cases[] = {
        {8, "database schema version 8 is newer than this program's version 7"},
        {-1, "database schema version -1 is not a valid version"},
        {-3, "database schema version -3 is not a valid version"},
        {-100, "database schema version -100 is not a valid version"},
    };
    // Each case rebuilds the file with one extra table and the given version. init_db must fail
    // with the exact message, the bytes must stay the same and no -wal file may appear.
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        {
            Connection connection = open_file(path);
            ASSERT_TRUE(connection.execute_batch("CREATE TABLE later (x);"));
            set_version(connection, c.version);
        }
        const std::string before = file_bytes(path);
        auto pool = init_db(path);
        ASSERT_FALSE(pool) << c.version;
        EXPECT_EQ(pool.error(), c.error);
        EXPECT_EQ(file_bytes(path), before) << c.version;
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << c.version;
    }
}

// Stages version 1, then runs a list whose third entry creates a table and fails on a missing one.
TEST_F(Migrations, FailingRunLeavesTheOldVersionAndContent) {
    Connection connection = open_file(path);
    ASSERT_TRUE(run_migrations(connection, migrations().first(1)));
    const std::array<std::string_view, 3> list = {
        migrations()[0], migrations()[1], "CREATE TABLE half_done (x); INSERT INTO missing_table VALUES (1);"};

    // Starting from version 1, this runs entries two and three, and the error numbers them from
    // one, hence "migration 3".
    auto result = run_migrations(connection, list);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "migration 3 failed: no such table: missing_table");
    // The whole run rolls back: the version stays 1, and neither the second entry's
    // speech_segments nor half_done exists.
    EXPECT_EQ(read_user_version(connection), 1);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('speech_segments', 'half_done')"), 0);
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_TRUE(run_migrations(connection));
}

// Stages version 2, stores a model name and runs the rest. "base" becomes "small", while "medium"
// is kept as it was.
TEST_F(Migrations, WhisperModelMovesFromBaseOnly) {
    for (const auto& [stored, expected] : {std::pair{"base", "small"}, std::pair{"medium", "medium"}}) {
        std::filesystem::remove(path);
        Connection connection = open_file(path);
        ASSERT_TRUE(run_migrations(connection, migrations().first(2)));
        ASSERT_TRUE(connection.execute("UPDATE settings SET value = ?1 WHERE key = 'default_whisper_model'", stored));
        ASSERT_TRUE(run_migrations(connection));
        EXPECT_EQ(setting(connection, "default_whisper_model"), expected) << stored;
    }
}

// A row inserted at version 3 and one inserted after the later migrations, both without naming the
// column, must each read 'he'.
TEST_F(Migrations, TranscriptionLanguageReadsHebrewForOldAndNewRows) {
    Connection connection = open_file(path);
    ASSERT_TRUE(run_migrations(connection, migrations().first(3)));
    ASSERT_TRUE(insert_file(connection, "old.wav"));
    ASSERT_TRUE(run_migrations(connection));
    ASSERT_TRUE(insert_file(connection, "new.wav"));
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM files WHERE transcription_language = 'he'"), 2);
}

// Stages version 4 with three events in it, then runs the rest of the migrations.
TEST_F(Migrations, EventSearchIndexCoversTheEventsALibraryAlreadyHolds) {
    Connection connection = open_file(path);
    ASSERT_TRUE(run_migrations(connection, migrations().first(4)));
    auto file = insert_file(connection, "old.wav");
    ASSERT_TRUE(file);
    ASSERT_TRUE(connection.execute("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
                                   "VALUES (?1, 0.0, 0.96, 'Speech', 0, 0.9), (?1, 0.48, 1.44, 'Speech', 0, 0.4), "
                                   "(?1, 0.96, 1.92, 'Bark', 74, 0.7)",
                                   *file));

    ASSERT_TRUE(run_migrations(connection));
    EXPECT_EQ(read_user_version(connection), 7);
    EXPECT_EQ(scalar<std::string>(connection, "PRAGMA integrity_check"), "ok");
    // INDEXED BY makes the query fail if idx_events_search is missing or unusable. The count of 1
    // is the only Speech event with confidence 0.9; the 0.4 one is below 0.5 and Bark is another
    // category.
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM audio_events INDEXED BY idx_events_search "
                                "WHERE category = 'Speech' AND confidence >= 0.5"),
              1);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM audio_events"), 3);
    // The indexes that no search reads, and that every removal paid for, are gone.
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                "('idx_events_category', 'idx_events_category_id', 'idx_events_confidence')"),
              0);
}

// Pointed and plain Hebrew meet in the index: the texts already stored are indexed again
// without their points, and those written, changed or removed later follow the same rule.
TEST_F(Migrations, TheTranscriptIndexHoldsHebrewWithoutItsPoints) {
    // Stages version 5, stores one pointed and one plain text, runs the rest, then adds a pointed
    // text through the current triggers.
    Connection connection = open_file(path);
    ASSERT_TRUE(run_migrations(connection, migrations().first(5)));
    auto file = insert_file(connection, "old.wav");
    ASSERT_TRUE(file);
    const auto add = [&](int index, const char* text) {
        ASSERT_TRUE(connection.execute("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
                                       "VALUES (?1, ?2, 0.0, 1.0, ?3)",
                                       *file, index, std::string(text)));
    };
    add(0, "שָׁלוֹם עוֹלָם");
    add(1, "שלום לכולם");
    ASSERT_TRUE(run_migrations(connection));
    add(2, "שָׁלוֹם חָבֵר");
    // The expression is pasted inside single quotes, so it cannot hold one. The double quotes make
    // each word an FTS phrase.
    const auto matches = [&](const std::string& expression) {
        return count(connection, "SELECT COUNT(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH '" +
                                     expression + "'");
    };
    // All three segments hold this word, with or without points, so the plain form finds 3. "עולם"
    // appears only in segment 0.
    EXPECT_EQ(matches("\"שלום\""), 3);
    EXPECT_EQ(matches("\"עולם\""), 1);
    // The stored text keeps its points.
    EXPECT_EQ(scalar<std::string>(connection, "SELECT text FROM transcriptions WHERE segment_index = 2"), "שָׁלוֹם חָבֵר");

    // A change and a removal take out of the index exactly what was put in.
    ASSERT_TRUE(connection.execute_batch("UPDATE transcriptions SET text = 'בֹּקֶר טוֹב' WHERE segment_index = 0;"
                                         "DELETE FROM transcriptions WHERE segment_index = 2;"));
    // After segment 0 is replaced and segment 2 removed, only segment 1 still holds "שלום".
    EXPECT_EQ(matches("\"שלום\""), 1);
    EXPECT_EQ(matches("\"עולם\" OR \"חבר\""), 0);
    // Two phrases side by side must both match, and only the updated segment 0 holds both.
    EXPECT_EQ(matches("\"בקר\" \"טוב\""), 1);
}

// Opens the database through init_db and keeps one borrowed connection for the whole test. Both
// sit in optionals so SetUp can fill them after its assertions; a failed ASSERT in SetUp stops the
// test before its body runs.
class Schema : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = init_db(folder.path() / "sorvane.db");
        ASSERT_TRUE(opened) << opened.error();
        pool.emplace(std::move(*opened));
        auto borrowed = pool->get();
        ASSERT_TRUE(borrowed) << borrowed.error();
        connection.emplace(std::move(*borrowed));
    }

    // Valid only once SetUp has succeeded.
    Connection& db() { return **connection; }

    // On failure, records the error and returns -1.
    std::int64_t add_file(const std::string& name) {
        auto id = insert_file(db(), name);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(-1);
    }

    void add_transcript(std::int64_t file_id, std::int64_t index, const std::string& text) {
        ASSERT_TRUE(db().execute("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5)",
                                 file_id, index, 0.0, 1.0, text));
    }

    // Binds the word as the MATCH parameter, so no quoting is needed. Returns -1 if the count
    // cannot be read.
    std::int64_t matches(const std::string& word) {
        auto statement = db().prepare("SELECT COUNT(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH ?1");
        EXPECT_TRUE(statement && statement->bind(1, word) && statement->step().value_or(false));
        return statement->column<std::int64_t>(0).value_or(-1);
    }

    // Members are destroyed in reverse order: the connection goes back to the pool before the pool
    // closes, and the folder is removed last.
    test::TempDir folder;
    std::optional<DbPool> pool;
    std::optional<PooledConnection> connection;
};

// First the same path with a new hash, then the same hash at a new path; each must be refused,
// naming its column.
TEST_F(Schema, SamePathOrHashIsRefused) {
    add_file("a.wav");
    auto same_path = db().execute(
        "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format) VALUES (?1, ?2, ?3, ?4, ?5)",
        "/audio/a.wav", "a.wav", "other-hash", 1.0, "wav");
    EXPECT_EQ(same_path, std::unexpected(std::string("UNIQUE constraint failed: files.file_path")));
    auto same_hash = db().execute(
        "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format) VALUES (?1, ?2, ?3, ?4, ?5)",
        "/audio/b.wav", "b.wav", "hash-a.wav", 1.0, "wav");
    EXPECT_EQ(same_hash, std::unexpected(std::string("UNIQUE constraint failed: files.file_hash")));
}

TEST_F(Schema, StatusColumnsAdmitExactlyTheirValueSets) {
    const std::int64_t id = add_file("a.wav");
    const std::vector<std::pair<std::string, std::vector<std::string>>> columns = {
        {"indexing_status", {"pending", "processing", "ready", "error", "cancelled"}},
        {"transcription_status", {"none", "pending", "processing", "ready", "error", "cancelled"}},
    };
    for (const auto& [column, values] : columns) {
        const std::string update = "UPDATE files SET " + column + " = ?1 WHERE id = ?2";
        // Every allowed value is written in turn, so the last one, "cancelled", is the value left
        // for the check below.
        for (const auto& value : values) EXPECT_TRUE(db().execute(update, value, id)) << column << " " << value;
        // Each rejected value, including the empty string and a case variant, must fail a CHECK
        // constraint.
        for (const char* bad : {"done", "Ready", ""}) {
            auto refused = db().execute(update, bad, id);
            ASSERT_FALSE(refused) << column << " " << bad;
            EXPECT_TRUE(refused.error().starts_with("CHECK constraint failed")) << refused.error();
        }
        EXPECT_EQ(scalar<std::string>(db(), "SELECT " + column + " FROM files"), "cancelled");
    }
}

// Deleting one file must remove its rows from four tables and its transcript from the index, while
// the other file's rows stay.
TEST_F(Schema, DeletingAFileTakesEverythingFoundInIt) {
    const std::int64_t gone = add_file("gone.wav");
    const std::int64_t kept = add_file("kept.wav");
    for (const std::int64_t id : {gone, kept}) {
        ASSERT_TRUE(db().execute("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
                                 "VALUES (?1, 0.0, 0.96, 'Speech', 0, 0.9)",
                                 id));
        ASSERT_TRUE(db().execute("INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (?1, 0.0, 1.0, 0.9)", id));
    }
    add_transcript(gone, 0, "zebra crossing");
    add_transcript(kept, 0, "giraffe crossing");
    ASSERT_TRUE(db().execute("INSERT INTO tags (name) VALUES ('mine')"));
    ASSERT_TRUE(db().execute("INSERT INTO file_tags (file_id, tag_id) VALUES (?1, 1), (?2, 1)", gone, kept));
    ASSERT_EQ(matches("zebra"), 1);

    ASSERT_TRUE(db().execute("DELETE FROM files WHERE id = ?1", gone));

    for (const char* table : {"audio_events", "speech_segments", "transcriptions", "file_tags"}) {
        EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM ") + table + " WHERE file_id = " + std::to_string(gone)), 0) << table;
        EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM ") + table + " WHERE file_id = " + std::to_string(kept)), 1) << table;
    }
    EXPECT_EQ(matches("zebra"), 0);
    // "crossing" is still found once, through the kept file's transcript.
    EXPECT_EQ(matches("crossing"), 1);
}

// Both an update and a delete-then-insert must replace the index entry. "FINAL" finding "final"
// shows the search ignores case.
TEST_F(Schema, ReplacedTranscriptIsTheOnlyOneFound) {
    const std::int64_t id = add_file("a.wav");
    add_transcript(id, 0, "first draft");
    ASSERT_TRUE(db().execute("UPDATE transcriptions SET text = 'second take' WHERE file_id = ?1", id));
    EXPECT_EQ(matches("draft"), 0);
    EXPECT_EQ(matches("take"), 1);

    ASSERT_TRUE(db().execute("DELETE FROM transcriptions WHERE file_id = ?1", id));
    add_transcript(id, 0, "final words");
    EXPECT_EQ(matches("take"), 0);
    EXPECT_EQ(matches("words"), 1);
    EXPECT_EQ(matches("FINAL"), 1);
}

// After the highest id is deleted, a new row must still get a larger id. A plain rowid may reuse
// the largest value once it has been deleted.
TEST_F(Schema, IdsAreNeverHandedOutAgain) {
    add_file("a.wav");
    const std::int64_t highest = add_file("b.wav");
    ASSERT_TRUE(db().execute("DELETE FROM files WHERE id = ?1", highest));
    EXPECT_GT(add_file("c.wav"), highest);
}

}  // namespace
}  // namespace sorvane::db
