/*
 * Sends the in-memory log as an e-mail through a web API. It loads the e-mail settings, builds a
 * plain-text mail holding the version, the platform and the log lines, and posts it as JSON to the
 * API's /emails endpoint with a bearer key. Any 2xx status is success. Any other status becomes an
 * error holding the status and the response body.
 */
#include "commands/send_debug_logs.h"

#include <sys/utsname.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "util/http_client.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace sorvane::commands {

namespace {

std::string lowercase(std::string text) {
    // Each byte goes through unsigned char, because std::tolower is undefined for negative char
    // values.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string running_platform() {
    utsname names{};
    // If uname fails, the same "system machine" shape is kept.
    if (uname(&names) != 0) return "unknown unknown";
    return lowercase(names.sysname) + " " + names.machine;
}

DebugLogMail build_debug_log_mail(std::string_view app_version, std::string_view platform,
                                  const std::vector<std::string>& log_lines) {
    DebugLogMail mail;
    mail.subject = fmt::format("Sorvane Debug Log \u2014 {}", app_version);
    // The line count shown is the size of the snapshot that was taken.
    mail.text = fmt::format("Version: {}\nOS: {}\n\n--- Logs (last {} lines) ---\n{}", app_version, platform,
                            log_lines.size(), fmt::join(log_lines, "\n"));
    return mail;
}

std::string debug_log_request_body(const EmailConfig& config, const DebugLogMail& mail) {
    util::JsonWriter json;
    json.begin_object();
    json.key("from").value(config.from);
    json.key("subject").value(mail.subject);
    json.key("text").value(mail.text);
    json.key("to").begin_array().value(config.to).end_array();
    json.end_object();
    return std::move(json).take();
}

std::expected<void, std::string> send_debug_logs(std::string_view app_version, const log::LogBuffer& log_buffer,
                                                 const std::filesystem::path& data_dir) {
    // Missing settings stop here, before the log is read or any connection is made.
    const auto config = load_email_config(data_dir);
    if (!config) return std::unexpected(config.error());

    const DebugLogMail mail = build_debug_log_mail(app_version, running_platform(), log::snapshot_log_lines(log_buffer));

    auto client = util::HttpClient::create(debug_log_send_timeout);
    if (!client) return std::unexpected(client.error());

    const std::vector<util::HttpHeader> headers = {
        {"Authorization", "Bearer " + config->api_key},
        {"Content-Type", "application/json"},
    };
    const auto response = client->post(config->api_url + "/emails", headers, debug_log_request_body(*config, mail));
    if (!response) return std::unexpected(response.error());
    // Success covers 200 to 299 inclusive.
    if (response->status >= 200 && response->status <= 299) return {};
    // The body is made valid UTF-8 whatever the server sent.
    return std::unexpected(fmt::format("Resend API error {}: {}", response->status, util::to_valid_utf8(response->body)));
}

}  // namespace sorvane::commands
