// Brings a database file forward to the end of a migration list, recording in user_version
// how many migrations the file holds.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/schema.h"

namespace sorvane::db {

// All of the missing migrations and the new user_version are applied in one transaction, so a
// failure leaves the file at its old version and content. A file whose user_version is beyond
// the list was written by a newer program, and one whose user_version is negative by none of
// ours: both are refused untouched.
std::expected<void, std::string> run_migrations(Connection& connection,
                                                std::span<const std::string_view> list = migrations());

std::expected<std::int64_t, std::string> read_user_version(Connection& connection);

}  // namespace sorvane::db
