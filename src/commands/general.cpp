/*
 * Runs the general commands, each on one connection borrowed from the pool for that call, and
 * passes any error text up unchanged through std::expected. Reads step a prepared statement row by
 * row. Writes use execute or execute_batch, and remove_files and factory_reset put theirs in an
 * immediate transaction that is committed only after every statement has succeeded. Sizes on disk
 * come from the filesystem through error codes, so a missing file or folder reads as 0 and never
 * fails the command. The two write_json overloads turn the result structs into JSON objects with
 * fixed keys.
 */
#include "commands/general.h"

#include <string>
#include <system_error>

#include "db/transaction.h"

namespace sorvane::commands {

namespace {

// Any error reads as 0 and does not fail the caller. This covers a missing file and also a path
// that names a directory, for which file_size reports an error.
std::int64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// The folder's own entries only. A subfolder counts as 0, and so does a link, which is an
// entry of its own and not the thing it points at.
std::int64_t folder_size_or_zero(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that is missing or cannot be listed counts as 0, the same as an empty one.
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return 0;
    std::int64_t total = 0;
    // A failed step ends the listing; the entries counted so far stand.
    for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        std::error_code entry_error;
        // is_regular_file follows links, so only the is_symlink test keeps a link to a regular
        // file out of the total. An entry whose status cannot be read also lands here and is
        // skipped.
        if (!entries->is_regular_file(entry_error) || entries->is_symlink(entry_error)) continue;
        const auto size = entries->file_size(entry_error);
        // A size that cannot be read adds nothing, and the other entries still count.
        if (!entry_error) total += static_cast<std::int64_t>(size);
    }
    return total;
}

template <typename T>
std::expected<T, std::string> query_single(db::Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    return statement->column<T>(0);
}

}  // namespace

void write_json(util::JsonWriter& json, const DbStats& stats) {
    json.begin_object()
        .key("files_count").value(stats.files_count)
        .key("total_duration_sec").value(stats.total_duration_sec)
        .key("db_size_bytes").value(stats.db_size_bytes)
        .end_object();
}

void write_json(util::JsonWriter& json, const StorageInfo& info) {
    json.begin_object()
        .key("db_path").value(info.db_path)
        .key("db_size_bytes").value(info.db_size_bytes)
        .key("models_dir").value(info.models_dir)
        .key("models_size_bytes").value(info.models_size_bytes)
        .end_object();
}

// The key is bound to ?1, so any text is matched as a value and never read as SQL. A step that
// finds no row gives none, not an error, and the result of reading the column is passed on as it
// is.
std::expected<std::optional<std::string>, std::string> get_setting(const db::DbPool& pool, std::string_view key) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement = (*connection)->prepare("SELECT value FROM settings WHERE key = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, key); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    return statement->column<std::string>(0);
}

std::expected<void, std::string> set_setting(const db::DbPool& pool, std::string_view key, std::string_view value) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // The upsert keeps one row per key. A new key is inserted, and an existing one gets the new
    // value and a fresh updated_at.
    auto done = (*connection)->execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP",
        key, value);
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::vector<core::FileRecord>, std::string> get_files(const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // The selected columns come from core::file_record_columns, the same list whose rows
    // read_file_record_row decodes, not from a copy written here.
    auto statement = (*connection)->prepare(std::string("SELECT ") + std::string(core::file_record_columns) +
                                            " FROM files ORDER BY created_at DESC");
    if (!statement) return std::unexpected(statement.error());
    std::vector<core::FileRecord> files;
    // Steps until no row is left. A failed step or an unreadable row returns the error, and the
    // rows read so far are dropped.
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return files;
        auto record = core::read_file_record_row(*statement);
        if (!record) return std::unexpected(record.error());
        files.push_back(std::move(*record));
    }
}

std::expected<void, std::string> remove_files(const db::DbPool& pool, std::span<const std::int64_t> ids) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // The pages a run of removals changes lie all over a large library: a cache that can hold
    // them (up to 128 MiB, filled only as far as pages are touched) writes each once at the
    // commit instead of spilling it and reading it back. Given back to the pool's size after.
    if (auto grown = (*connection)->execute_batch("PRAGMA cache_size = -131072;"); !grown) return grown;
    // Runs as a lambda so that every way out, an error or the commit, still reaches the cache-size
    // reset below.
    auto removed = [&]() -> std::expected<void, std::string> {
        // An immediate transaction takes the write lock at BEGIN, so no other writer gets in
        // between the deletes.
        auto transaction = db::Transaction::begin(**connection, db::Transaction::Kind::Immediate);
        if (!transaction) return std::unexpected(transaction.error());
        for (const std::int64_t id : ids) {
            if (auto done = (*connection)->execute("DELETE FROM files WHERE id = ?1", id); !done)
                return std::unexpected(done.error());
        }
        return transaction->commit();
    }();
    (void)(*connection)->execute_batch(db::pooled_cache_size);
    return removed;
}

std::expected<DbStats, std::string> get_db_stats(const db::DbPool& pool, const std::filesystem::path& db_path) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto count = query_single<std::int64_t>(**connection, "SELECT COUNT(*) FROM files");
    if (!count) return std::unexpected(count.error());
    // COALESCE turns the sum over an empty table into 0.0 instead of SQL NULL.
    auto duration = query_single<double>(**connection, "SELECT COALESCE(SUM(duration_sec), 0.0) FROM files");
    if (!duration) return std::unexpected(duration.error());
    // The size counted is that of the file at db_path alone, and a missing file reads as 0.
    return DbStats{*count, *duration, file_size_or_zero(db_path)};
}

StorageInfo get_storage_info(const std::filesystem::path& db_path, const std::filesystem::path& models_dir) {
    return StorageInfo{db_path.string(), file_size_or_zero(db_path), models_dir.string(),
                       folder_size_or_zero(models_dir)};
}

std::expected<void, std::string> vacuum_db(const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // SQLite refuses VACUUM inside a transaction, so it goes out as a batch of its own with none
    // opened around it.
    return (*connection)->execute_batch("VACUUM;");
}

std::expected<void, std::string> clear_search_history(const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    return (*connection)->execute_batch("DELETE FROM search_history;");
}

std::expected<void, std::string> factory_reset(const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // One transaction: stopping halfway would leave files marked indexed with their events gone.
    auto transaction = db::Transaction::begin(**connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    // The rows that refer to files are deleted before the files themselves. Settings other than
    // first_run_completed are kept, and if that row is absent the UPDATE does not create it.
    auto done = (*connection)->execute_batch(
        "DELETE FROM audio_events;\n"
        "         DELETE FROM transcriptions;\n"
        "         DELETE FROM files;\n"
        "         UPDATE settings SET value = 'false' WHERE key = 'first_run_completed';");
    // Returning here never reaches the commit, so none of the deletes is committed.
    if (!done) return done;
    return transaction->commit();
}

}  // namespace sorvane::commands
