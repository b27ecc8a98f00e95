#include "db/data_dir.h"

#include <glib.h>

namespace sorvane::db {

std::expected<std::filesystem::path, std::string> user_data_dir() {
    // GLib owns the returned text and keeps it for the life of the process.
    const gchar* folder = g_get_user_data_dir();
    if (folder == nullptr || *folder == '\0') return std::unexpected(std::string(data_dir_not_found));
    return std::filesystem::path(folder);
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
    auto folder = user_data_dir();
    if (!folder) return folder;
    return *folder / "Sorvane";
}

std::filesystem::path database_file(const std::filesystem::path& app_data_dir) { return app_data_dir / "sorvane.db"; }

std::filesystem::path models_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "models"; }

}  // namespace sorvane::db
