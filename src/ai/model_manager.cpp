/*
 * Finds, fetches and checks the files of the models folder, and reads the YAMNet class map. Each
 * ensure operation creates the folder, keeps what is already in place, and otherwise builds the
 * address with model_source_url and downloads the file. The models are kept only while they meet
 * their size rule. The class map comes through download_file into memory; the other files come
 * through download_file_with_progress straight to disk. Before an answer replaces anything,
 * refused_type and refused_length judge it from its head and its length. parse_class_map turns the
 * map into 521 display names, and set_aside_unloadable moves a file that cannot be loaded out of
 * the way.
 */
#include "ai/model_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "ai/download_progress.h"
#include "db/data_dir.h"
#include "log/log.h"
#include "util/partial_file.h"
#include "util/secure_url.h"
#include "util/trim.h"
#include "util/utf8.h"
#include "util/whole_file.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = model_manager_log_target;

// A path as the log shows it: in double quotes, with backslashes and quotes escaped.
std::string quoted(const fs::path& path) {
    std::string text = "\"";
    for (const char c : path.string()) {
        // A backslash goes before each backslash or double quote, so the path a\b is logged as
        // "a\\b".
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
    // For example, status 503 becomes "HTTP 503 Service Unavailable downloading " followed by the
    // address.
    return fmt::format("HTTP {} downloading {}", status_text(status), url);
}

std::expected<fs::path, std::string> make_models_dir(const fs::path& data_dir) {
    const fs::path models = db::models_dir(data_dir);
    std::error_code error;
    fs::create_directories(models, error);
    // The folder already existing is not an error. Only a real failure ends the ensure operation,
    // with the file system's message.
    if (error) return std::unexpected(error.message());
    return models;
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // An error counts as absent. A folder or any other kind of entry counts as present.
    return !error && status.type() != fs::file_type::not_found;
}

// The file's length, 0 when it cannot be read (a cut-off file then counts as too short).
std::uintmax_t size_of(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // With whisper's 524,288,000-byte minimum, a size that cannot be read counts as 0 and so as a
    // cut-off file.
    return error ? 0 : size;
}

bool breaks_size_rule(const ModelFile& file, std::uintmax_t size) {
    // A Whisper file of 314,572,800 bytes is below min_bytes and breaks the rule; max_bytes is 0
    // there, so there is no upper bound. A YAMNet file above 209,715,200 bytes breaks the rule
    // too.
    return (file.max_bytes > 0 && size > file.max_bytes) || size < file.min_bytes;
}

// "text/html; charset=utf-8" -> "text/html".
std::string media_type(std::string_view content_type) {
    std::string type(content_type.substr(0, content_type.find(';')));
    std::erase_if(type, [](char c) { return c == ' ' || c == '\t'; });
    std::ranges::transform(type, type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

// Why an answer announced as `content_type` cannot be `file`; none when it may be.
std::optional<std::string> refused_type(const ModelFile& file, std::string_view content_type, std::string_view url) {
    const std::string type = media_type(content_type);
    const bool html = type == "text/html" || type == "application/xhtml+xml";
    // For a binary file, any "text/" type is refused as well as HTML. For the class map, only HTML
    // is refused.
    if (!html && !(file.binary && type.starts_with("text/"))) return std::nullopt;
    return fmt::format("the answer from {} is {}, not {}", url, type, file.file_name);
}

std::optional<std::string> refused_length(const ModelFile& file, std::uint64_t length, std::string_view url) {
    if (file.max_bytes > 0 && length > file.max_bytes)
        return fmt::format("the answer from {} is {} bytes, too large for {}", url, length, file.file_name);
    if (length < file.min_download_bytes)
        return fmt::format("the answer from {} is {} bytes, too small for {}", url, length, file.file_name);
    return std::nullopt;
}

// Every downloaded model: present (and within its size rule) is used; otherwise fetched.
std::expected<fs::path, std::string> ensure_present(const fs::path& data_dir, const ModelFile& file,
                                                    util::EventSink& app, std::stop_token stop) {
    const auto models = make_models_dir(data_dir);
    if (!models) return std::unexpected(models.error());
    const fs::path path = *models / file.file_name;
    if (entry_exists(path)) {
        const std::uintmax_t size = size_of(path);
        if (!breaks_size_rule(file, size)) return path;
        // Only yamnet_file and whisper_file have a size rule, and both carry a size_warning. Its
        // {} receives the size in whole MiB, rounded down: 314,572,800 bytes logs as 300.
        log::warn(target, fmt::format(fmt::runtime(file.size_warning), size / 1'048'576));
        std::error_code error;
        // The old file must be gone before the new download. If the removal fails, the call ends
        // with the file system's message and nothing is fetched.
        if (fs::remove(path, error); error) return std::unexpected(error.message());
    }

    const auto url = model_source_url(file);
    if (!url) return std::unexpected(url.error());
    log::info(target, file.downloading_text);
    if (auto fetched = download_file_with_progress(*url, path, file, app, {}, stop); !fetched) {
        return std::unexpected(fetched.error());
    }
    // The {} in downloaded_text receives the quoted path.
    log::info(target, fmt::format(fmt::runtime(file.downloaded_text), quoted(path)));
    return path;
}

// Splits at "\n", dropping one "\r" at a line's end; a text ending in "\n" has no empty
// last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // For example, "a\r\nb\n" gives "a" and "b", "a\n\nb" keeps the empty middle line, and an
    // empty text gives no lines.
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

// "7,/m/0brhx,Speech synthesizer": the index (in decimal, no sign), a mid (a path of letters,
// digits and underscores), and a name that is not empty.
bool is_class_row(std::string_view line, std::size_t index) {
    const std::size_t first_comma = line.find(',');
    // The index text must equal to_string(index) exactly, so "07", "+7" and " 7" are all refused
    // for row 7.
    if (first_comma == std::string_view::npos || line.substr(0, first_comma) != std::to_string(index)) return false;
    const std::size_t second_comma = line.find(',', first_comma + 1);
    if (second_comma == std::string_view::npos) return false;
    const std::string_view mid = line.substr(first_comma + 1, second_comma - first_comma - 1);
    const bool mid_characters = std::ranges::all_of(mid, [](unsigned char c) { return std::isalnum(c) || c == '/' || c == '_'; });
    // The mid needs at least two characters, must start with '/', and may contain only letters,
    // digits, '/' and '_'.
    if (mid.size() < 2 || mid.front() != '/' || !mid_characters) return false;
    // The name must hold some character other than blanks and double quotes, so a name of just ""
    // fails.
    return line.find_first_not_of(" \t\f\v\"", second_comma + 1) != std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> model_source_url(const ModelFile& file) {
    const char* configured = std::getenv(model_base_url_variable);
    // When the variable is unset or empty, the default host is used and no scheme check is made.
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
    // A class map already in place is kept whatever its size. parse_class_map bounds it instead.
    const fs::path path = *models / class_map_file.file_name;
    // Two workers may both get here: each then fetches its own copy, and the rename puts a
    // whole file in place for whichever reads first.
    if (!entry_exists(path)) {
        const auto url = model_source_url(class_map_file);
        if (!url) return std::unexpected(url.error());
        log::info(target, class_map_file.downloading_text);
        if (auto fetched = download_file(*url, path, {}, stop); !fetched) return std::unexpected(fetched.error());
    }
    // A file downloaded just now is parsed the same way as one that was already in place.
    auto names = parse_class_map(path);
    // Read again and again, a file that is not the class map would fail every later start too.
    if (!names && entry_exists(path)) set_aside_unloadable(path, names.error());
    return names;
}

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

void remove_partial_leftovers(const fs::path& models_dir) {
    std::error_code error;
    // Iteration stops at the first error, so a folder that cannot be read is left as it is without
    // a log line.
    for (fs::directory_iterator entry(models_dir, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path& path = entry->path();
        // Any name containing ".partial-" counts, wherever that text stands in the name.
        if (path.filename().string().find(".partial-") == std::string::npos) continue;
        std::error_code removed;
        // Only regular files are removed. An entry that cannot be checked or removed is skipped
        // without a log line.
        if (!entry->is_regular_file(removed) || !fs::remove(path, removed)) continue;
        log::info(target, fmt::format("Removed an unfinished download: {}", quoted(path)));
    }
}

void set_aside_unloadable(const fs::path& path, std::string_view cause) {
    fs::path aside = path;
    // The suffix is added to the whole name, so yamnet.onnx becomes yamnet.onnx.bad.
    aside += ".bad";
    std::error_code error;
    fs::rename(path, aside, error);
    if (!error) {
        log::warn(target, fmt::format("{} cannot be loaded ({}); moved aside to {}, to be downloaded again",
                                      quoted(path), cause, quoted(aside)));
        return;
    }
    // Renaming can fail where deleting does not (a folder of that name in the way).
    std::error_code removed;
    fs::remove(path, removed);
    // When the deletion fails too, the line reports the rename's error, not the deletion's.
    log::warn(target, fmt::format("{} cannot be loaded ({}); {}", quoted(path), cause,
                                  removed ? fmt::format("it could not be moved aside: {}", error.message())
                                          : std::string("deleted, to be downloaded again")));
}

std::expected<void, std::string> download_file(std::string_view url, const fs::path& destination,
                                               util::StallLimit stall, std::stop_token stop) {
    log::info(target, fmt::format("download_file: GET {}", url));
    auto client = util::HttpClient::create();
    if (!client) return std::unexpected(client.error());
    // The client cap is class_map_file.max_bytes, so bodies larger than the class map can be fail
    // here.
    const auto response = client->get(url, stall, stop, class_map_file.max_bytes);
    if (!response) {
        log::error(target, fmt::format("download_file: {}", response.error()));
        return std::unexpected(response.error());
    }
    if (!util::is_success(response->status)) {
        log::error(target, fmt::format("download_file: HTTP {} for {}", status_text(response->status), url));
        return std::unexpected(http_error(response->status, url));
    }
    // Only HTML is refused here, since class_map_file is not binary.
    if (auto refused = refused_type(class_map_file, response->content_type, url)) {
        log::error(target, fmt::format("download_file: {}", *refused));
        return std::unexpected(*refused);
    }

    log::info(target, fmt::format("download_file: {} bytes received, writing to {}", response->body.size(),
                                  quoted(destination)));
    // The write comes after every check, so a refused answer never reaches the destination.
    if (auto written = util::write_whole_file(destination, response->body); !written) {
        log::error(target, fmt::format("download_file: write failed: {}", written.error()));
        return std::unexpected(written.error());
    }
    log::info(target, fmt::format("download_file: complete \u2014 {} bytes", response->body.size()));
    return {};
}

std::expected<void, std::string> download_file_with_progress(std::string_view url, const fs::path& destination,
                                                             const ModelFile& file, util::EventSink& app,
                                                             util::StallLimit stall, std::stop_token stop) {
    log::info(target, fmt::format("download_file_with_progress: GET {}", url));
    auto client = util::HttpClient::create();
    if (!client) return std::unexpected(client.error());

    // The events use the file's download_key and go to app. Only a head that passes its checks
    // starts them.
    DownloadProgressEvents events(std::string(file.download_key), app);
    // A refusal from the head ends the transfer before anything is written.
    const auto refuse = [](const std::string& why) {
        log::error(target, fmt::format("download_file_with_progress: {}", why));
        throw std::runtime_error(why);
    };
    const util::DownloadObserver observer{
        .on_response =
            [&](const util::ResponseHead& head) {
                log::info(target,
                          fmt::format("download_file_with_progress: status {} for {}", status_text(head.status), url));
                // A failing status falls through to be reported after get_to_file returns, and
                // nothing is started for it.
                if (!util::is_success(head.status)) return;
                if (auto refused = refused_type(file, head.content_type, url)) refuse(*refused);
                // Without a Content-Length this check is skipped, and the length is judged only in
                // on_complete.
                if (head.content_length)
                    if (auto refused = refused_length(file, *head.content_length, url)) refuse(*refused);
                events.start(head.content_length.value_or(0));
            },
        .on_progress = [&](std::uint64_t downloaded) { events.received(downloaded); },
        .on_complete = [&](std::uint64_t length) -> std::optional<std::string> {
            // A returned reason refuses the received body, and nullopt accepts it.
            auto refused = refused_length(file, length, url);
            if (refused) log::error(target, fmt::format("download_file_with_progress: {}", *refused));
            return refused;
        },
    };
    const auto head = client->get_to_file(url, destination, observer, stall, stop);
    if (!head) return std::unexpected(head.error());
    if (!util::is_success(head->status)) {
        log::error(target, fmt::format("download_file_with_progress: HTTP {} for {}", status_text(head->status), url));
        return std::unexpected(http_error(head->status, url));
    }
    // Reached only on a successful status after the body is accepted, so the finish event never
    // follows a failure.
    events.finish();
    return {};
}

std::expected<ClassNames, std::string> parse_class_map(const fs::path& path) {
    const std::string file_name = path.filename().string();
    // Every refusal names the file, for example "yamnet_class_map.csv is not the YAMNet class map:
    // it is not UTF-8 text".
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("{} is not the YAMNet class map: {}", file_name, why));
    };
    // Bounded before it is read: whatever lies here may have come from anywhere.
    if (const std::uintmax_t size = size_of(path); size > class_map_file.max_bytes)
        return refuse(fmt::format("it is more than {} bytes long ({} bytes)", class_map_file.max_bytes, size));
    const auto read = util::read_whole_file(path);
    if (!read) return std::unexpected(read.error());
    // Checked again after reading, because the file can grow between the size check and the read.
    if (read->size() > class_map_file.max_bytes)
        return refuse(fmt::format("it is more than {} bytes long ({} bytes)", class_map_file.max_bytes, read->size()));
    if (!util::is_valid_utf8(*read)) return refuse("it is not UTF-8 text");

    ClassNames names;
    const std::vector<std::string_view> lines = split_lines(*read);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Empty lines do not advance the expected index.
        if (lines[i].empty()) continue;
        // This runs before the row check, so a 522nd row fails with "more than 521 classes" rather
        // than as a bad row.
        if (names.size() == class_map_class_count)
            return refuse(fmt::format("it holds more than {} classes", class_map_class_count));
        if (!is_class_row(lines[i], names.size()))
            return refuse(fmt::format("line {} is not the row \"{},<mid>,<display name>\"", i + 1, names.size()));
        // Commas inside the name are kept: the row 1,/m/x,"Dog, bark" gives the name Dog, bark.
        const std::string_view after_mid = lines[i].substr(lines[i].find(',', lines[i].find(',') + 1) + 1);
        names.emplace_back(util::trim(util::trim(after_mid), "\""));
    }
    // A map with fewer rows than 521 is refused here, once all lines have been read.
    if (names.size() != class_map_class_count)
        return refuse(fmt::format("it holds {} classes, not {}", names.size(), class_map_class_count));
    return names;
}

}  // namespace sorvane::ai
