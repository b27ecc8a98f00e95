// The command send_debug_logs: e-mails the in-memory log, with the version and platform, to the
// support mailbox through the e-mail web API named in email.conf.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/email_config.h"
#include "log/log_buffer.h"

namespace sorvane::commands {

// From the start of connecting to the end of the response.
inline constexpr std::chrono::seconds debug_log_send_timeout{15};

struct DebugLogMail {
    std::string subject;
    std::string text;
};

// The running system and processor, e.g. "linux x86_64".
std::string running_platform();

DebugLogMail build_debug_log_mail(std::string_view app_version, std::string_view platform,
                                  const std::vector<std::string>& log_lines);

// {"from":…,"subject":…,"text":…,"to":[…]}, keys in that order.
std::string debug_log_request_body(const EmailConfig& config, const DebugLogMail& mail);

// Succeeds once the e-mail service has accepted the mail. Fails before any request when
// email.conf in data_dir lacks a value; nothing is retried or logged.
std::expected<void, std::string> send_debug_logs(std::string_view app_version, const log::LogBuffer& log_buffer,
                                                 const std::filesystem::path& data_dir);

}  // namespace sorvane::commands
