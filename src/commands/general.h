// The general commands: settings, the file list, removing a file, statistics, storage
// information, compacting, clearing the search history and the factory reset. Each takes one pooled connection for its
// whole run; an error is the display text of what stopped it, with no prefix.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "db/pool.h"
#include "util/json_writer.h"

namespace sorvane::commands {

struct DbStats {
    std::int64_t files_count = 0;
    double total_duration_sec = 0.0;
    std::int64_t db_size_bytes = 0;
};

struct StorageInfo {
    std::string db_path;
    std::int64_t db_size_bytes = 0;
    std::string models_dir;
    std::int64_t models_size_bytes = 0;
};

void write_json(util::JsonWriter& json, const DbStats& stats);
void write_json(util::JsonWriter& json, const StorageInfo& info);

// The stored value, or none when no row has the key.
std::expected<std::optional<std::string>, std::string> get_setting(const db::DbPool& pool, std::string_view key);

// Stores the value under the key, creating the key when it is new; keys are not checked.
std::expected<void, std::string> set_setting(const db::DbPool& pool, std::string_view key, std::string_view value);

// Every file, newest first. One row that does not read as a FileRecord fails the whole list.
std::expected<std::vector<core::FileRecord>, std::string> get_files(const db::DbPool& pool);

// Removes the files' rows and, by the schema's cascades, everything found in them, all in one
// transaction: each file's events sit at random places in the index that searches read, and a
// transaction for each file wrote most of that index's pages again for every file. An id that
// matches no row is not an error. The audio files on disk are not touched.
std::expected<void, std::string> remove_files(const db::DbPool& pool, std::span<const std::int64_t> ids);

std::expected<DbStats, std::string> get_db_stats(const db::DbPool& pool, const std::filesystem::path& db_path);

// No database access and no failure: a size that cannot be read is 0.
StorageInfo get_storage_info(const std::filesystem::path& db_path, const std::filesystem::path& models_dir);

std::expected<void, std::string> vacuum_db(const db::DbPool& pool);

// Empties the search history and touches nothing else; one statement, so all rows go or none.
std::expected<void, std::string> clear_search_history(const db::DbPool& pool);

// Forgets every file with its events and transcripts and asks for the first-run wizard
// again; all else stays. All of it happens or none of it does.
std::expected<void, std::string> factory_reset(const db::DbPool& pool);

}  // namespace sorvane::commands
