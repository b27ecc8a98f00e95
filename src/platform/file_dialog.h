// "plugin:dialog|open": the system's open dialog for choosing audio files.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _GtkWindow GtkWindow;

namespace sorvane::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    bool multiple = false;
    std::vector<FileFilter> filters;
};

// Reads {multiple?: bool, filters?: [{name, extensions: [..]}]}; both members may be missing.
std::expected<DialogOptions, std::string> read_dialog_options(const nlohmann::json& args);

// The glob pattern of one extension, matching it in any letter case ("mp3" -> "*.[mM][pP]3").
std::string extension_pattern(const std::string& extension);

// The dialog's answer as the page receives it: null when cancelled, one path, or a list of
// paths when several may be chosen.
std::string dialog_result_json(bool multiple, const std::vector<std::string>& paths);

// Shows the dialog over `parent` without blocking the main loop; `chosen` is called once, on
// the main thread, with the chosen paths (none when the user cancelled).
void open_file_dialog(GtkWindow* parent, const DialogOptions& options,
                      std::function<void(std::vector<std::string>)> chosen);

}  // namespace sorvane::platform
