#include "db/migrate.h"

#include <fmt/format.h>

#include "db/transaction.h"
#include "log/log.h"

namespace sorvane::db {

namespace {

constexpr std::string_view log_target = "sorvane_lib::db";

// Only a version from 0 to the length of the list names migrations to run; any other was not
// written by this program and is refused before anything is read from the list by it.
std::expected<void, std::string> check_version(std::int64_t version, std::size_t known) {
    if (version < 0)
        return std::unexpected(fmt::format("database schema version {} is not a valid version", version));
    if (version > static_cast<std::int64_t>(known))
        return std::unexpected(fmt::format(
            "database schema version {} is newer than this program's version {}", version, known));
    return {};
}

}  // namespace

std::expected<std::int64_t, std::string> read_user_version(Connection& connection) {
    auto statement = connection.prepare("PRAGMA user_version");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    return statement->column<std::int64_t>(0);
}

std::expected<void, std::string> run_migrations(Connection& connection, std::span<const std::string_view> list) {
    const auto target = static_cast<std::int64_t>(list.size());

    // A current file needs no write lock at all, which is every start but the first.
    auto version = read_user_version(connection);
    if (!version) return std::unexpected(version.error());
    if (auto checked = check_version(*version, list.size()); !checked) return checked;
    if (*version == target) return {};

    // The version is read again inside the write transaction: another process starting on the
    // same new file may have migrated it meanwhile, and running a migration twice fails
    // (a column cannot be added twice).
    auto transaction = Transaction::begin(connection, Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    version = read_user_version(connection);
    if (!version) return std::unexpected(version.error());
    if (auto checked = check_version(*version, list.size()); !checked) return checked;
    if (*version == target) return {};

    for (auto number = *version + 1; number <= target; ++number) {
        auto applied = connection.execute_batch(list[static_cast<std::size_t>(number - 1)]);
        if (!applied) return std::unexpected(fmt::format("migration {} failed: {}", number, applied.error()));
    }
    // PRAGMA takes no bound parameters; the number is our own count, not outside text.
    if (auto set = connection.execute_batch(fmt::format("PRAGMA user_version = {};", target)); !set) {
        return std::unexpected(set.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());

    log::info(log_target, "database migrated", {{"from_version", *version}, {"to_version", target}});
    return {};
}

}  // namespace sorvane::db
