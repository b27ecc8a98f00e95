// The application's data folder: the database and the model files live there.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::db {

inline constexpr std::string_view data_dir_not_found = "Cannot find application data directory";

// The user's own application-data folder: $XDG_DATA_HOME, else ~/.local/share. Fails with
// "Cannot find application data directory" when the system names none.
std::expected<std::filesystem::path, std::string> user_data_dir();

// The user's application-data folder joined with "Sorvane".
std::expected<std::filesystem::path, std::string> app_data_dir();

// "sorvane.db" and "models" inside the folder app_data_dir() gives.
std::filesystem::path database_file(const std::filesystem::path& app_data_dir);
std::filesystem::path models_dir(const std::filesystem::path& app_data_dir);

}  // namespace sorvane::db
