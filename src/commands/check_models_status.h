// Which model files are in the models folder, for the first-run wizard and the settings.
#pragma once

#include <filesystem>

#include "util/json_writer.h"

namespace sorvane::commands {

struct ModelsStatus {
    bool yamnet = false;
    bool minilm = false;
    bool tokenizer = false;
    bool whisper = false;
};

// Presence only: an entry of the file's name, of any kind and size. A download in progress
// writes under another name, so its file is not counted until it is whole.
ModelsStatus check_models_status(const std::filesystem::path& models_dir);

void write_json(util::JsonWriter& json, const ModelsStatus& status);

}  // namespace sorvane::commands
