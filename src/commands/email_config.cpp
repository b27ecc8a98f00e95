#include "commands/email_config.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "util/regular_file.h"
#include "util/secure_url.h"
#include "util/trim.h"

namespace sorvane::commands {

namespace {

// A line's ends lose blanks and a carriage return; the lines are cut at "\n" already.
constexpr std::string_view line_blanks = " \t\r";

std::string* field_named(EmailConfig& config, std::string_view key) {
    if (key == "api_url") return &config.api_url;
    if (key == "api_key") return &config.api_key;
    if (key == "from") return &config.from;
    if (key == "to") return &config.to;
    return nullptr;
}

}  // namespace

std::expected<EmailConfig, std::string> parse_email_config(std::string_view text, std::string_view source) {
    // Windows editors may begin the file with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    EmailConfig config;
    int line_number = 0;
    while (!text.empty()) {
        const auto line_end = text.find('\n');
        const std::string_view line = util::trim(text.substr(0, line_end), line_blanks);
        text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
        ++line_number;

        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            return std::unexpected(fmt::format("{} line {}: expected \"key = value\"", source, line_number));
        }
        const std::string_view key = util::trim(line.substr(0, equals), line_blanks);
        std::string* field = field_named(config, key);
        if (field == nullptr) {
            return std::unexpected(fmt::format(
                "{} line {}: unknown key \"{}\" (expected api_url, api_key, from or to)", source, line_number, key));
        }
        *field = util::trim(line.substr(equals + 1), line_blanks);
    }

    // The request path is appended with its own slash. An address of slashes alone is no address.
    while (config.api_url.ends_with('/')) config.api_url.pop_back();
    if (config.api_url.empty()) config.api_url = default_email_api_url;
    // The key travels as a bearer token: it must not cross the network in clear.
    if (!util::is_https_or_loopback_url(config.api_url)) {
        return std::unexpected(
            fmt::format("{}: api_url must be an https address (http only to this machine)", source));
    }

    std::vector<std::string_view> missing;
    if (config.api_key.empty()) missing.push_back("api_key");
    if (config.from.empty()) missing.push_back("from");
    if (config.to.empty()) missing.push_back("to");
    if (!missing.empty()) {
        return std::unexpected(fmt::format("Debug-log e-mail is not configured: set {} in {}",
                                           fmt::join(missing, ", "), source));
    }
    return config;
}

std::expected<EmailConfig, std::string> load_email_config(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / email_config_file_name;
    std::error_code error;
    const bool present = std::filesystem::exists(path, error);
    if (error) return std::unexpected(fmt::format("Cannot read {}: {}", path.string(), error.message()));

    std::string text;
    if (present) {
        // A FIFO in its place would hold the sending for ever: only a regular file is read.
        auto file = util::open_regular_file(path);
        if (!file) return std::unexpected(fmt::format("Cannot read {}", path.string()));
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file->get())) > 0;) text.append(buffer, got);
        if (std::ferror(file->get())) return std::unexpected(fmt::format("Cannot read {}", path.string()));
    }
    return parse_email_config(text, path.string());
}

}  // namespace sorvane::commands
