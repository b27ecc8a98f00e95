// The stored path of a file, which the commands that queue work look up first.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "db/connection.h"
#include "db/pool.h"

namespace sorvane::commands {

// "Query returned no rows" for an id without a row (the text the interface knows); otherwise
// the pool's or the database's error.
std::expected<std::string, std::string> stored_file_path(db::Connection& connection, std::int64_t file_id);
std::expected<std::string, std::string> stored_file_path(const db::DbPool& pool, std::int64_t file_id);

// Whether a readable regular file is still at the stored path. The player asks when the web
// view cannot load a file, to tell a file moved or deleted from one it cannot decode.
std::expected<bool, std::string> stored_file_exists(const db::DbPool& pool, std::int64_t file_id);

}  // namespace sorvane::commands
