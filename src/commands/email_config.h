// Where the debug-log e-mail goes and with which key. The key is a secret of whoever runs the
// program, so it is read at run time from the data folder and never built in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::commands {

inline constexpr std::string_view email_config_file_name = "email.conf";
inline constexpr std::string_view default_email_api_url = "https://api.resend.com";

struct EmailConfig {
    std::string api_url = std::string(default_email_api_url);  // without a trailing slash
    std::string api_key;
    std::string from;
    std::string to;
};

// Lines of "key = value" with the keys api_url, api_key, from and to; blank lines and lines
// starting with "#" are skipped. An empty value counts as not given. Errors name the line and
// key but never quote a value, which may be the key. `source` names the file in those errors.
// api_url must be https, or plain http to this machine only, without user information.
std::expected<EmailConfig, std::string> parse_email_config(std::string_view text, std::string_view source);

// Reads email.conf in the data folder. A missing file is an empty configuration, so the error
// then names every value still to be set and the file to put them in.
std::expected<EmailConfig, std::string> load_email_config(const std::filesystem::path& data_dir);

}  // namespace sorvane::commands
