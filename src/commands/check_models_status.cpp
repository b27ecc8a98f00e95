/*
 * Reports, for each of the four model files, whether the models folder holds an entry of that
 * name. write_json writes the four flags as one JSON object, each key named like its field.
 */
#include "commands/check_models_status.h"

#include "ai/model_manager.h"

namespace sorvane::commands {

ModelsStatus check_models_status(const std::filesystem::path& models_dir) {
    return ModelsStatus{
        .yamnet = ai::model_file_exists(models_dir, ai::yamnet_file),
        .minilm = ai::model_file_exists(models_dir, ai::minilm_file),
        .tokenizer = ai::model_file_exists(models_dir, ai::tokenizer_file),
        .whisper = ai::model_file_exists(models_dir, ai::whisper_file),
    };
}

void write_json(util::JsonWriter& json, const ModelsStatus& status) {
    json.begin_object();
    json.key("yamnet").value(status.yamnet);
    json.key("minilm").value(status.minilm);
    json.key("tokenizer").value(status.tokenizer);
    json.key("whisper").value(status.whisper);
    json.end_object();
}

}  // namespace sorvane::commands
