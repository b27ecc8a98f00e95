// Where each model file comes from and when one on disk counts as present.
#include "ai/model_manager.h"

#include <fmt/format.h>

#include <cstdlib>

#include "ai/model_paths.h"
#include "log/log.h"
#include "util/secure_url.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

// model_manager_log_target is the name every log record of this file is filed under.
constexpr std::string_view target = model_manager_log_target;

using namespace model_paths;

// A size over max_bytes fails only when max_bytes is set, since 0 means no upper bound. Any size
// under min_bytes fails, so an unreadable file, which size_of reports as 0, breaks the rule
// whenever min_bytes is above 0.
bool breaks_size_rule(const ModelFile& file, std::uintmax_t size) {
    return (file.max_bytes > 0 && size > file.max_bytes) || size < file.min_bytes;
}

// Every downloaded model: present (and within its size rule) is used; otherwise fetched.
std::expected<fs::path, std::string> ensure_present(const fs::path& data_dir, const ModelFile& file,
                                                    util::EventSink& app, std::stop_token stop) {
    // Creating the models folder first also gives the download a folder to write into. A failure
    // returns the filesystem's own message.
    const auto models = make_models_dir(data_dir);
    if (!models) return std::unexpected(models.error());
    const fs::path path = *models / file.file_name;
    // A file that exists but breaks the size rule is deleted before the download. If deleting
    // fails, the call ends there instead of downloading over it.
    if (entry_exists(path)) {
        const std::uintmax_t size = size_of(path);
        if (!breaks_size_rule(file, size)) return path;
        // size_warning is a format string given the size in whole mebibytes: for example,
        // 3,500,000 bytes divided by 1,048,576 gives 3.
        log::warn(target, fmt::format(fmt::runtime(file.size_warning), size / 1'048'576));
        std::error_code error;
        if (fs::remove(path, error); error) return std::unexpected(error.message());
    }

    const auto url = model_source_url(file);
    if (!url) return std::unexpected(url.error());
    log::info(target, file.downloading_text);
    // The download writes to the same path that was checked above. The stop token lets the caller
    // cancel it.
    if (auto fetched = download_file_with_progress(*url, path, file, app, {}, stop); !fetched) {
        return std::unexpected(fetched.error());
    }
    log::info(target, fmt::format(fmt::runtime(file.downloaded_text), quoted(path)));
    return path;
}

}  // namespace

std::expected<std::string, std::string> model_source_url(const ModelFile& file) {
    const char* configured = std::getenv(model_base_url_variable);
    // With the variable unset or empty, the file's default host is joined to its path as is,
    // without the https check below.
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

// Only presence is checked here, not the size rule that ensure_present applies.
bool model_file_exists(const fs::path& models_dir, const ModelFile& file) {
    return entry_exists(models_dir / file.file_name);
}

// Each ensure_ function below passes one fixed ModelFile to ensure_present. The result is that
// file's path in the models folder, or the error text.
std::expected<fs::path, std::string> ensure_yamnet_model(const fs::path& data_dir, util::EventSink& app,
                                                         std::stop_token stop) {
    return ensure_present(data_dir, yamnet_file, app, stop);
}

std::expected<fs::path, std::string> ensure_whisper_model(const fs::path& data_dir, util::EventSink& app,
                                                          std::stop_token stop) {
    return ensure_present(data_dir, whisper_file, app, stop);
}

std::expected<fs::path, std::string> ensure_minilm_model(const fs::path& data_dir, util::EventSink& app,
                                                         std::stop_token stop) {
    return ensure_present(data_dir, minilm_file, app, stop);
}

std::expected<fs::path, std::string> ensure_minilm_tokenizer(const fs::path& data_dir, util::EventSink& app,
                                                             std::stop_token stop) {
    return ensure_present(data_dir, tokenizer_file, app, stop);
}

}  // namespace sorvane::ai
