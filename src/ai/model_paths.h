// What the model-file sources share: the models folder, and how a path and a file's presence
// read. Private to the files behind ai/model_manager.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/data_dir.h"

namespace sorvane::ai::model_paths {

namespace fs = std::filesystem;

// A path as the log shows it: in double quotes, with backslashes and quotes escaped.
inline std::string quoted(const fs::path& path) {
    std::string text = "\"";
    for (const char c : path.string()) {
        if (c == '\\' || c == '"') text += '\\';
        text += c;
    }
    return text + "\"";
}

inline std::expected<fs::path, std::string> make_models_dir(const fs::path& data_dir) {
    const fs::path models = db::models_dir(data_dir);
    std::error_code error;
    fs::create_directories(models, error);
    if (error) return std::unexpected(error.message());
    return models;
}

inline bool entry_exists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

// The file's length, 0 when it cannot be read (a cut-off file then counts as too short).
inline std::uintmax_t size_of(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace sorvane::ai::model_paths
