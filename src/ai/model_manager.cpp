#include "ai/model_manager.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "ai/download_progress.h"
#include "db/data_dir.h"
#include "log/log.h"
#include "util/partial_file.h"
#include "util/secure_url.h"
#include "util/utf8.h"
#include "util/whole_file.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = model_manager_log_target;
constexpr std::size_t expected_class_count = 521;

// A path as the log shows it: in double quotes, with backslashes and quotes escaped.
std::string quoted(const fs::path& path) {
    std::string text = "\"";
    for (const char c : path.string()) {
        if (c == '\\' || c == '"') text += '\\';
        text += c;
    }
    return text + "\"";
}

// "404 Not Found"; a code without a phrase gets "<unknown status code>".
std::string status_text(long status) {
    return fmt::format("{} {}", status, util::reason_phrase(status).value_or("<unknown status code>"));
}

std::string http_error(long status, std::string_view url) {
    return fmt::format("HTTP {} downloading {}", status_text(status), url);
}

std::expected<fs::path, std::string> make_models_dir(const fs::path& data_dir) {
    const fs::path models = db::models_dir(data_dir);
    std::error_code error;
    fs::create_directories(models, error);
    if (error) return std::unexpected(error.message());
    return models;
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

struct EnsureTexts {
    std::string_view before;
    std::string_view after;  // with the quoted path in place of {}
};

// The steps shared by the files whose only rule is presence.
std::expected<fs::path, std::string> ensure_present(const fs::path& data_dir, const ModelFile& file,
                                                    const EnsureTexts& texts, util::AppHandle& app,
                                                    std::stop_token stop) {
    const auto models = make_models_dir(data_dir);
    if (!models) return std::unexpected(models.error());
    const fs::path path = *models / file.file_name;
    if (entry_exists(path)) return path;

    const auto url = model_source_url(file);
    if (!url) return std::unexpected(url.error());
    log::info(target, texts.before);
    if (auto fetched = download_file_with_progress(*url, path, file.download_key, app, {}, stop); !fetched) {
        return std::unexpected(fetched.error());
    }
    log::info(target, fmt::format(fmt::runtime(texts.after), quoted(path)));
    return path;
}

// Splits at "\n", dropping one "\r" at a line's end; a text ending in "\n" has no empty
// last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace

std::expected<std::string, std::string> model_source_url(const ModelFile& file) {
    const char* configured = std::getenv(model_base_url_variable);
    if (configured == nullptr || *configured == '\0') return fmt::format("{}{}", file.default_host, file.path);
    std::string_view base = configured;
    while (base.ends_with('/')) base.remove_suffix(1);
    std::string url = fmt::format("{}{}", base, file.path);
    // The files carry no checksum: over plain http anyone on the way could swap them. Plain
    // http is for a server on this machine only (a test server, a local mirror).
    if (!util::is_https_or_loopback_url(url)) {
        return std::unexpected(fmt::format("{} must be an https address (http only to this machine)",
                                           model_base_url_variable));
    }
    return url;
}

bool model_file_exists(const fs::path& models_dir, const ModelFile& file) {
    return entry_exists(models_dir / file.file_name);
}

std::expected<ClassNames, std::string> ensure_class_map(const fs::path& data_dir, std::stop_token stop) {
    const auto models = make_models_dir(data_dir);
    if (!models) return std::unexpected(models.error());
    const fs::path path = *models / class_map_file.file_name;
    // Two workers may both get here: each then fetches its own copy, and the rename puts a
    // whole file in place for whichever reads first.
    if (!entry_exists(path)) {
        const auto url = model_source_url(class_map_file);
        if (!url) return std::unexpected(url.error());
        log::info(target, "Downloading YAMNet class map\u2026");
        if (auto fetched = download_file(*url, path, {}, stop); !fetched) return std::unexpected(fetched.error());
    }
    return parse_class_map(path);
}

std::expected<fs::path, std::string> ensure_yamnet_model(const fs::path& data_dir, util::AppHandle& app,
                                                         std::stop_token stop) {
    const auto models = make_models_dir(data_dir);
    if (!models) return std::unexpected(models.error());
    const fs::path path = *models / yamnet_file.file_name;

    if (entry_exists(path)) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        if (error || size <= yamnet_max_bytes) return path;
        log::warn(target, fmt::format("yamnet.onnx is {}MB \u2014 looks wrong, re-downloading", size / 1'048'576));
        if (fs::remove(path, error); error) return std::unexpected(error.message());
    }

    const auto url = model_source_url(yamnet_file);
    if (!url) return std::unexpected(url.error());
    log::info(target, "Downloading YAMNet model\u2026");
    if (auto fetched = download_file_with_progress(*url, path, yamnet_file.download_key, app, {}, stop); !fetched) {
        return std::unexpected(fetched.error());
    }
    log::info(target, fmt::format("YAMNet downloaded to {}", quoted(path)));
    return path;
}

std::expected<fs::path, std::string> ensure_whisper_model(const fs::path& data_dir, util::AppHandle& app,
                                                          std::stop_token stop) {
    const auto models = make_models_dir(data_dir);
    if (!models) return std::unexpected(models.error());
    const fs::path path = *models / whisper_file.file_name;

    if (entry_exists(path)) {
        std::error_code error;
        std::uintmax_t size = fs::file_size(path, error);
        if (error) size = 0;
        if (size >= whisper_min_bytes) return path;
        log::warn(target, fmt::format("ggml-large-v3-turbo-q5_0.bin is {}MB \u2014 too small, re-downloading",
                                      size / 1'048'576));
        if (fs::remove(path, error); error) return std::unexpected(error.message());
    }

    const auto url = model_source_url(whisper_file);
    if (!url) return std::unexpected(url.error());
    log::info(target, "Downloading Whisper large-v3-turbo-q5_0 GGUF (~574MB)\u2026");
    if (auto fetched = download_file_with_progress(*url, path, whisper_file.download_key, app, {}, stop); !fetched) {
        return std::unexpected(fetched.error());
    }
    log::info(target, fmt::format("Whisper GGUF downloaded to {}", quoted(path)));
    return path;
}

std::expected<fs::path, std::string> ensure_minilm_model(const fs::path& data_dir, util::AppHandle& app,
                                                         std::stop_token stop) {
    return ensure_present(data_dir, minilm_file,
                          {"Downloading MiniLM model (~120MB)\u2026", "MiniLM downloaded to {}"}, app, stop);
}

std::expected<fs::path, std::string> ensure_minilm_tokenizer(const fs::path& data_dir, util::AppHandle& app,
                                                             std::stop_token stop) {
    return ensure_present(data_dir, tokenizer_file, {"Downloading MiniLM tokenizer\u2026", "Tokenizer downloaded to {}"},
                          app, stop);
}

std::expected<void, std::string> download_file(std::string_view url, const fs::path& destination,
                                               util::StallLimit stall, std::stop_token stop) {
    log::info(target, fmt::format("download_file: GET {}", url));
    auto client = util::HttpClient::create();
    if (!client) return std::unexpected(client.error());
    const auto response = client->get(url, stall, stop);
    if (!response) return std::unexpected(response.error());
    if (!util::is_success(response->status)) {
        log::error(target, fmt::format("download_file: HTTP {} for {}", status_text(response->status), url));
        return std::unexpected(http_error(response->status, url));
    }

    log::info(target, fmt::format("download_file: {} bytes received, writing to {}", response->body.size(),
                                  quoted(destination)));
    if (auto written = util::write_whole_file(destination, response->body); !written) {
        log::error(target, fmt::format("download_file: write failed: {}", written.error()));
        return std::unexpected(written.error());
    }
    log::info(target, fmt::format("download_file: complete \u2014 {} bytes", response->body.size()));
    return {};
}

std::expected<void, std::string> download_file_with_progress(std::string_view url, const fs::path& destination,
                                                             std::string_view key, util::AppHandle& app,
                                                             util::StallLimit stall, std::stop_token stop) {
    log::info(target, fmt::format("download_file_with_progress: GET {}", url));
    auto client = util::HttpClient::create();
    if (!client) return std::unexpected(client.error());

    DownloadProgressEvents events(std::string(key), app);
    const util::DownloadObserver observer{
        .on_response =
            [&](const util::ResponseHead& head) {
                log::info(target,
                          fmt::format("download_file_with_progress: status {} for {}", status_text(head.status), url));
                if (util::is_success(head.status)) events.start(head.content_length.value_or(0));
            },
        .on_progress = [&](std::uint64_t downloaded) { events.received(downloaded); },
    };
    const auto head = client->get_to_file(url, destination, observer, stall, stop);
    if (!head) return std::unexpected(head.error());
    if (!util::is_success(head->status)) {
        log::error(target, fmt::format("download_file_with_progress: HTTP {} for {}", status_text(head->status), url));
        return std::unexpected(http_error(head->status, url));
    }
    events.finish();
    return {};
}

std::expected<ClassNames, std::string> parse_class_map(const fs::path& path) {
    const auto read = util::read_whole_file(path);
    if (!read) return std::unexpected(read.error());
    const std::string& text = *read;
    if (!util::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));

    ClassNames names;
    const std::vector<std::string_view> lines = split_lines(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t first_comma = line.find(',');
        if (first_comma == std::string_view::npos) continue;
        const std::size_t second_comma = line.find(',', first_comma + 1);
        if (second_comma == std::string_view::npos) continue;
        names.emplace_back(trim(trim(line.substr(second_comma + 1), " \t\r\n\f\v"), "\""));
    }
    if (names.size() != expected_class_count) {
        log::warn(target, fmt::format("Expected 521 YAMNet classes, got {}", names.size()));
    }
    return names;
}

}  // namespace sorvane::ai
