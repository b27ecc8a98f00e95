// The model files: where each comes from, when it counts as present, how it is fetched, and
// the class map's names. Every ensure operation creates the models folder first. Errors are
// the cause's own text: the file system's, the HTTP client's, or "HTTP {status} downloading
// {address}".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "util/http_client.h"

namespace sorvane::ai {

inline constexpr std::string_view model_manager_log_target = "sorvane_lib::ai::model_manager";

// Replaces the scheme and host of every model address (it may add a leading path), for a
// mirror or for tests. Plain http is accepted only for this machine.
inline constexpr const char* model_base_url_variable = "SORVANE_MODEL_BASE_URL";

// One file of the models folder and its source: default_host followed by path.
struct ModelFile {
    std::string_view file_name;
    std::string_view download_key;  // the "model" of its progress events; none for the class map
    std::string_view default_host;
    std::string_view path;
};

inline constexpr ModelFile class_map_file{
    "yamnet_class_map.csv", "", "https://raw.githubusercontent.com",
    "/tensorflow/models/master/research/audioset/yamnet/yamnet_class_map.csv"};
inline constexpr ModelFile yamnet_file{
    "yamnet.onnx", "yamnet", "https://storage.googleapis.com",
    "/models/audio-event-recognition/yamnet/audioset-yamnet-1.onnx"};
inline constexpr ModelFile minilm_file{
    "minilm.onnx", "minilm", "https://huggingface.co",
    "/sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2/resolve/main/onnx/model.onnx"};
inline constexpr ModelFile tokenizer_file{
    "minilm_tokenizer.json", "tokenizer", "https://huggingface.co",
    "/sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2/resolve/main/tokenizer.json"};
// whisper.cpp's own published models, the repository its models/download-ggml-model.sh names.
inline constexpr ModelFile whisper_file{
    "ggml-large-v3-turbo-q5_0.bin", "whisper", "https://huggingface.co",
    "/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"};

// A yamnet.onnx beyond this is not the model and is fetched again.
inline constexpr std::uintmax_t yamnet_max_bytes = 209'715'200;
// A Whisper model file below this (500 MiB) is a cut-off download and is fetched again.
inline constexpr std::uintmax_t whisper_min_bytes = 524'288'000;

using ClassNames = std::vector<std::string>;

// The address the file is fetched from. Fails when SORVANE_MODEL_BASE_URL is set to anything
// but an https address or an http address of this machine.
std::expected<std::string, std::string> model_source_url(const ModelFile& file);

// True when an entry of that name exists in the folder (a folder counts too); no size rule.
bool model_file_exists(const std::filesystem::path& models_dir, const ModelFile& file);

// data_dir is the application's data folder; the files live in its "models" folder. A stop
// request abandons a download under way (util::transfer_stopped_error), leaving no file.
std::expected<ClassNames, std::string> ensure_class_map(const std::filesystem::path& data_dir,
                                                        std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_yamnet_model(const std::filesystem::path& data_dir,
                                                                      app::AppHandle& app, std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_whisper_model(const std::filesystem::path& data_dir,
                                                                       app::AppHandle& app, std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_minilm_model(const std::filesystem::path& data_dir,
                                                                      app::AppHandle& app, std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_minilm_tokenizer(const std::filesystem::path& data_dir,
                                                                          app::AppHandle& app,
                                                                          std::stop_token stop = {});

// Both downloads write beside the destination and rename only a complete body over it, so a
// failed or stopped download changes nothing and no reader sees half a file. `stall` ends a
// transfer that stops moving.

// Fetches into memory, then writes. No events.
std::expected<void, std::string> download_file(std::string_view url, const std::filesystem::path& destination,
                                               util::StallLimit stall = {}, std::stop_token stop = {});

// Streams to disk, emitting "model-download-progress" with the key to the whole application.
std::expected<void, std::string> download_file_with_progress(std::string_view url,
                                                             const std::filesystem::path& destination,
                                                             std::string_view key, app::AppHandle& app,
                                                             util::StallLimit stall = {}, std::stop_token stop = {});

// The class display names in file order: the header line is skipped, and so is any line
// with fewer than two commas. A count other than 521 is logged, not refused.
std::expected<ClassNames, std::string> parse_class_map(const std::filesystem::path& path);

}  // namespace sorvane::ai
