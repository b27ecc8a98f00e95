// Where the database lives and how it is brought up at start-up.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/pool.h"

namespace sorvane::db {

// The database file in the application's data folder. Fails with "Cannot find application
// data directory" when the system names no data folder; start-up stops on that.
std::expected<std::filesystem::path, std::string> db_path();

// Everything before the pool: creates the file's folder, migrates the file on a connection of
// its own and leaves the file in write-ahead-log mode.
std::expected<void, std::string> prepare_database_file(const std::filesystem::path& path);

// prepare_database_file, then the pool on the file.
std::expected<DbPool, std::string> init_db(const std::filesystem::path& path, PoolSettings settings = {});

}  // namespace sorvane::db
