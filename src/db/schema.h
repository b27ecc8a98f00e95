// The database's migrations, oldest first. Migration n is applied exactly when the file's
// user_version is n or more; the list only ever grows at its end.
#pragma once

#include <span>
#include <string_view>

namespace sorvane::db {

// The first migration: every table, index, trigger and view, and the settings seed.
extern const std::string_view schema_script;

std::span<const std::string_view> migrations();

}  // namespace sorvane::db
