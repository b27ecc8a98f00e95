/*
 * Looks up a file's stored path by id, either on a connection the caller holds or on one taken
 * from the pool. It can also check whether that path still names a readable regular file.
 */
#include "commands/stored_file_path.h"

#include <filesystem>
#include <fstream>

#include "util/path_text.h"

namespace sorvane::commands {

std::expected<std::string, std::string> stored_file_path(db::Connection& connection, std::int64_t file_id) {
    auto statement = connection.prepare("SELECT file_path FROM files WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    // A missing id gives this fixed text rather than an empty path.
    if (!*row) return std::unexpected(std::string("Query returned no rows"));
    return statement->column<std::string>(0);
}

std::expected<std::string, std::string> stored_file_path(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // The pooled connection is held only for this lookup.
    return stored_file_path(**connection, file_id);
}

std::expected<bool, std::string> stored_file_exists(const db::DbPool& pool, std::int64_t file_id) {
    auto text = stored_file_path(pool, file_id);
    if (!text) return std::unexpected(text.error());
    const std::filesystem::path path = util::path_from_text(*text);
    std::error_code error;
    // The error_code overload makes a failed status check count as false instead of throwing.
    // Opening the file then also tests that it can be read.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    return std::ifstream(path, std::ios::binary).is_open();
}

}  // namespace sorvane::commands
