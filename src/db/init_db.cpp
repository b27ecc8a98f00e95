#include "db/init_db.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "db/data_dir.h"
#include "db/migrate.h"

namespace sorvane::db {

std::expected<std::filesystem::path, std::string> db_path() {
    auto folder = app_data_dir();
    if (!folder) return folder;
    return database_file(*folder);
}

namespace {

// Two starts that switch one new file at the same moment each hold a read lock and need the
// other's gone, so SQLite refuses one of them at once with "database is locked" rather than
// wait for ever. The refused statement drops its lock with it, so trying again gets through.
std::expected<void, std::string> switch_to_wal(Connection& connection) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(busy_timeout_ms);
    for (;;) {
        auto switched = connection.execute_batch("PRAGMA journal_mode=WAL;");
        if (switched || !connection.last_error_is_busy() || Clock::now() >= deadline) return switched;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::expected<void, std::string> prepare_database_file(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return std::unexpected(error.message());
    }
    auto connection = Connection::open(path);
    if (!connection) return std::unexpected(connection.error());
    if (auto on = connection->execute_batch("PRAGMA foreign_keys=ON;"); !on) return on;
    if (auto migrated = run_migrations(*connection); !migrated) return migrated;
    // Made here, once, before the pool opens anything, the switch in each pooled connection's
    // initialisation finds the file in WAL already and has nothing to do; otherwise the pooled
    // connections of a new file would race to make it (see switch_to_wal).
    return switch_to_wal(*connection);
}

std::expected<DbPool, std::string> init_db(const std::filesystem::path& path, PoolSettings settings) {
    if (auto prepared = prepare_database_file(path); !prepared) return std::unexpected(prepared.error());
    return DbPool::open(path, settings);
}

}  // namespace sorvane::db
