// The two downloads of a model file, and what an answer must look like to be taken.
#include "ai/model_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "ai/download_progress.h"
#include "ai/model_paths.h"
#include "log/log.h"
#include "util/whole_file.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

// Every log line of these downloads is written under the model manager's target, so it appears
// with the ensure operations' own lines.
constexpr std::string_view target = model_manager_log_target;

using namespace model_paths;

// "404 Not Found"; a code without a phrase gets "<unknown status code>".
std::string status_text(long status) {
    return fmt::format("{} {}", status, util::reason_phrase(status).value_or("<unknown status code>"));
}

std::string http_error(long status, std::string_view url) {
    // The error text a failed status returns: status 404 gives "HTTP 404 Not Found downloading "
    // followed by the address.
    return fmt::format("HTTP {} downloading {}", status_text(status), url);
}

// "text/html; charset=utf-8" -> "text/html".
std::string media_type(std::string_view content_type) {
    // Only the text before the first ';' is kept, so parameters such as charset never affect the
    // check. An empty header gives an empty type, which refused_type lets through.
    std::string type(content_type.substr(0, content_type.find(';')));
    // Blanks are removed anywhere in the text, not only at its ends, and case is folded, so "
    // Text/HTML " compares equal to "text/html".
    std::erase_if(type, [](char c) { return c == ' ' || c == '\t'; });
    std::ranges::transform(type, type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

// Why an answer announced as `content_type` cannot be `file`; none when it may be.
std::optional<std::string> refused_type(const ModelFile& file, std::string_view content_type, std::string_view url) {
    const std::string type = media_type(content_type);
    const bool html = type == "text/html" || type == "application/xhtml+xml";
    // HTML is refused for every file, while other "text/" types are refused only for binary files.
    // For yamnet_file, "text/plain" is refused and "application/octet-stream" passes. For
    // class_map_file, "text/csv" passes.
    if (!html && !(file.binary && type.starts_with("text/"))) return std::nullopt;
    return fmt::format("the answer from {} is {}, not {}", url, type, file.file_name);
}

std::optional<std::string> refused_length(const ModelFile& file, std::uint64_t length, std::string_view url) {
    // A max_bytes of 0 means no upper bound. A min_download_bytes of 0 can never refuse anything,
    // because the length is unsigned.
    if (file.max_bytes > 0 && length > file.max_bytes)
        return fmt::format("the answer from {} is {} bytes, too large for {}", url, length, file.file_name);
    if (length < file.min_download_bytes)
        return fmt::format("the answer from {} is {} bytes, too small for {}", url, length, file.file_name);
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> download_file(std::string_view url, const fs::path& destination,
                                               util::StallLimit stall, std::stop_token stop) {
    log::info(target, fmt::format("download_file: GET {}", url));
    auto client = util::HttpClient::create();
    if (!client) return std::unexpected(client.error());
    // The in-memory body is capped at the class map's max_bytes whatever the address, and the cap
    // is handed to the client.
    const auto response = client->get(url, stall, stop, class_map_file.max_bytes);
    if (!response) {
        log::error(target, fmt::format("download_file: {}", response.error()));
        return std::unexpected(response.error());
    }
    if (!util::is_success(response->status)) {
        log::error(target, fmt::format("download_file: HTTP {} for {}", status_text(response->status), url));
        return std::unexpected(http_error(response->status, url));
    }
    // The check is made against class_map_file, which is not binary, so only an HTML answer is
    // refused here.
    if (auto refused = refused_type(class_map_file, response->content_type, url)) {
        log::error(target, fmt::format("download_file: {}", *refused));
        return std::unexpected(*refused);
    }

    log::info(target, fmt::format("download_file: {} bytes received, writing to {}", response->body.size(),
                                  quoted(destination)));
    // The write happens only after the status and the type have passed, so a refused answer leaves
    // the destination untouched.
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

    // The progress events start only once the head has passed its checks, and they finish only
    // after a successful status.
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
                // A failing status is not refused here. It is reported after get_to_file returns,
                // as an HTTP error.
                if (!util::is_success(head.status)) return;
                if (auto refused = refused_type(file, head.content_type, url)) refuse(*refused);
                // Without a Content-Length the early length check is skipped, events.start
                // receives 0 as the total, and on_complete checks the real length.
                if (head.content_length)
                    if (auto refused = refused_length(file, *head.content_length, url)) refuse(*refused);
                events.start(head.content_length.value_or(0));
            },
        .on_progress = [&](std::uint64_t downloaded) { events.received(downloaded); },
        .on_complete = [&](std::uint64_t length) -> std::optional<std::string> {
            // The length is checked again on the bytes actually received, because the head may
            // carry no length. A returned reason refuses the finished body, and nullopt accepts
            // it.
            auto refused = refused_length(file, length, url);
            if (refused) log::error(target, fmt::format("download_file_with_progress: {}", *refused));
            return refused;
        },
    };
    const auto head = client->get_to_file(url, destination, observer, stall, stop);
    if (!head) return std::unexpected(head.error());
    // When the status fails, events.finish is never called and the caller gets the http_error
    // text.
    if (!util::is_success(head->status)) {
        log::error(target, fmt::format("download_file_with_progress: HTTP {} for {}", status_text(head->status), url));
        return std::unexpected(http_error(head->status, url));
    }
    events.finish();
    return {};
}

}  // namespace sorvane::ai
