// The model files: where each comes from, when it counts as present, how it is fetched, and
// the class map's names. Every ensure operation creates the models folder first. Errors are
// the cause's own text: the file system's, the HTTP client's, or "HTTP {status} downloading
// {address}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"
#include "util/http_client.h"

namespace sorvane::ai {

inline constexpr std::string_view model_manager_log_target = "sorvane_lib::ai::model_manager";

// Replaces the scheme and host of every model address (it may add a leading path), for a
// mirror or for tests. Plain http is accepted only for this machine.
inline constexpr const char* model_base_url_variable = "SORVANE_MODEL_BASE_URL";

// One file of the models folder: its source (default_host followed by path), when a file on
// disk counts as present, what a download of it must look like, and the log texts of its
// ensure operation.
struct ModelFile {
    std::string_view file_name;
    std::string_view download_key;  // the "model" of its progress events; none for the class map
    std::string_view default_host;
    std::string_view path;
    // A model, not text: an answer announced as text (an HTML page from a portal or a mirror,
    // a plain-text message) is not this file. An HTML answer is refused for every file.
    bool binary = false;
    std::uintmax_t max_bytes = 0;  // a larger file is not the model and is fetched again; 0: any
    std::uintmax_t min_bytes = 0;  // a smaller file is a cut-off download and is fetched again
    // An answer this much shorter than the file can be is refused before it is put in place.
    std::uintmax_t min_download_bytes = 0;
    std::string_view downloading_text = {};  // INFO before a download
    std::string_view downloaded_text = {};   // INFO after one, {} the quoted path
    std::string_view size_warning = {};      // WARN when a present file breaks its size rule, {} its MB
};

inline constexpr ModelFile class_map_file{
    .file_name = "yamnet_class_map.csv",
    .download_key = "",
    .default_host = "https://raw.githubusercontent.com",
    .path = "/tensorflow/models/master/research/audioset/yamnet/yamnet_class_map.csv",
    // The published map is 13.6 kB; 521 rows of index, mid and a name fit well within this.
    .max_bytes = 262'144,
    .downloading_text = "Downloading YAMNet class map\u2026"};
inline constexpr ModelFile yamnet_file{
    .file_name = "yamnet.onnx",
    .download_key = "yamnet",
    .default_host = "https://storage.googleapis.com",
    .path = "/models/audio-event-recognition/yamnet/audioset-yamnet-1.onnx",
    .binary = true,
    .max_bytes = 209'715'200,
    .downloading_text = "Downloading YAMNet model\u2026",
    .downloaded_text = "YAMNet downloaded to {}",
    .size_warning = "yamnet.onnx is {}MB \u2014 looks wrong, re-downloading"};
inline constexpr ModelFile minilm_file{
    .file_name = "minilm.onnx",
    .download_key = "minilm",
    .default_host = "https://huggingface.co",
    .path = "/sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2/resolve/main/onnx/model.onnx",
    .binary = true,
    .downloading_text = "Downloading MiniLM model (~120MB)\u2026",
    .downloaded_text = "MiniLM downloaded to {}"};
inline constexpr ModelFile tokenizer_file{
    .file_name = "minilm_tokenizer.json",
    .download_key = "tokenizer",
    .default_host = "https://huggingface.co",
    .path = "/sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2/resolve/main/tokenizer.json",
    .downloading_text = "Downloading MiniLM tokenizer\u2026",
    .downloaded_text = "Tokenizer downloaded to {}"};
// whisper.cpp's own published models, the repository its models/download-ggml-model.sh names.
// A file below 500 MiB is a cut-off download and is fetched again; an answer below 1 MiB cannot
// be any Whisper model at all.
inline constexpr ModelFile whisper_file{
    .file_name = "ggml-large-v3-turbo-q5_0.bin",
    .download_key = "whisper",
    .default_host = "https://huggingface.co",
    .path = "/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",
    .binary = true,
    .min_bytes = 524'288'000,
    .min_download_bytes = 1'048'576,
    .downloading_text = "Downloading Whisper large-v3-turbo-q5_0 GGUF (~574MB)\u2026",
    .downloaded_text = "Whisper GGUF downloaded to {}",
    .size_warning = "ggml-large-v3-turbo-q5_0.bin is {}MB \u2014 too small, re-downloading"};

inline constexpr std::uintmax_t yamnet_max_bytes = yamnet_file.max_bytes;
inline constexpr std::uintmax_t whisper_min_bytes = whisper_file.min_bytes;

using ClassNames = std::vector<std::string>;

// The address the file is fetched from. Fails when SORVANE_MODEL_BASE_URL is set to anything
// but an https address or an http address of this machine.
std::expected<std::string, std::string> model_source_url(const ModelFile& file);

// True when an entry of that name exists in the folder (a folder counts too); no size rule.
bool model_file_exists(const std::filesystem::path& models_dir, const ModelFile& file);

inline constexpr std::size_t class_map_class_count = 521;

// Removes what downloads cut off by the end of the process (a crash, kill -9) left beside
// their destinations in the models folder. For the start, before any download can run.
void remove_partial_leftovers(const std::filesystem::path& models_dir);

// Moves a present file that cannot be loaded to "<name>.bad" (replacing an earlier one) with
// a WARN line naming it and the cause, so that the next attempt downloads it again instead of
// failing on the same file for good.
void set_aside_unloadable(const std::filesystem::path& path, std::string_view cause);

// data_dir is the application's data folder; the files live in its "models" folder. A stop
// request abandons a download under way (util::transfer_stopped_error), leaving no file.
// A class map in place that is not the class map (see parse_class_map) is set aside and its
// refusal is the error, so that the next call fetches it again.
std::expected<ClassNames, std::string> ensure_class_map(const std::filesystem::path& data_dir,
                                                        std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_yamnet_model(const std::filesystem::path& data_dir,
                                                                      util::EventSink& app, std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_whisper_model(const std::filesystem::path& data_dir,
                                                                       util::EventSink& app, std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_minilm_model(const std::filesystem::path& data_dir,
                                                                      util::EventSink& app, std::stop_token stop = {});
std::expected<std::filesystem::path, std::string> ensure_minilm_tokenizer(const std::filesystem::path& data_dir,
                                                                          util::EventSink& app,
                                                                          std::stop_token stop = {});

// Both downloads write beside the destination and rename only a complete body over it, so a
// failed or stopped download changes nothing and no reader sees half a file. `stall` ends a
// transfer that stops moving.

// Fetches into memory, then writes. No events. An HTML answer, and one longer than the class
// map can be, are refused.
std::expected<void, std::string> download_file(std::string_view url, const std::filesystem::path& destination,
                                               util::StallLimit stall = {}, std::stop_token stop = {});

// Streams to disk, emitting "model-download-progress" with the key to the whole application.
// An answer that is plainly not `file` (see ModelFile) is refused and leaves nothing.
std::expected<void, std::string> download_file_with_progress(std::string_view url,
                                                             const std::filesystem::path& destination,
                                                             const ModelFile& file, util::EventSink& app,
                                                             util::StallLimit stall = {}, std::stop_token stop = {});

// The class display names in file order. Anything but the class map is refused, naming the
// file: the text must be UTF-8 of at most class_map_file.max_bytes, and after the header line
// (skipped, whatever it holds) come exactly 521 rows "index,mid,display name", the index
// counting from 0, the mid a path such as "/m/09x0r", the name not empty. Empty lines are
// skipped. The name is everything after the second comma, blanks and then double quotes
// removed at both ends.
std::expected<ClassNames, std::string> parse_class_map(const std::filesystem::path& path);

}  // namespace sorvane::ai
