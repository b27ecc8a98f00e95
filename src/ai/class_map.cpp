// The class map: fetched when absent, and read only when it is the class map.
#include "ai/model_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "ai/model_paths.h"
#include "log/log.h"
#include "util/trim.h"
#include "util/utf8.h"
#include "util/whole_file.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = model_manager_log_target;

using namespace model_paths;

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

// "7,/m/0brhx,Speech synthesizer": the index (in decimal, no sign), a mid (a path of letters,
// digits and underscores), and a name that is not empty.
bool is_class_row(std::string_view line, std::size_t index) {
    const std::size_t first_comma = line.find(',');
    if (first_comma == std::string_view::npos || line.substr(0, first_comma) != std::to_string(index)) return false;
    const std::size_t second_comma = line.find(',', first_comma + 1);
    if (second_comma == std::string_view::npos) return false;
    const std::string_view mid = line.substr(first_comma + 1, second_comma - first_comma - 1);
    const bool mid_characters = std::ranges::all_of(mid, [](unsigned char c) { return std::isalnum(c) || c == '/' || c == '_'; });
    if (mid.size() < 2 || mid.front() != '/' || !mid_characters) return false;
    return line.find_first_not_of(" \t\f\v\"", second_comma + 1) != std::string_view::npos;
}

}  // namespace

std::expected<ClassNames, std::string> ensure_class_map(const fs::path& data_dir, std::stop_token stop) {
    const auto models = make_models_dir(data_dir);
    if (!models) return std::unexpected(models.error());
    const fs::path path = *models / class_map_file.file_name;
    // Two workers may both get here: each then fetches its own copy, and the rename puts a
    // whole file in place for whichever reads first.
    if (!entry_exists(path)) {
        const auto url = model_source_url(class_map_file);
        if (!url) return std::unexpected(url.error());
        log::info(target, class_map_file.downloading_text);
        if (auto fetched = download_file(*url, path, {}, stop); !fetched) return std::unexpected(fetched.error());
    }
    auto names = parse_class_map(path);
    // Read again and again, a file that is not the class map would fail every later start too.
    if (!names && entry_exists(path)) set_aside_unloadable(path, names.error());
    return names;
}

std::expected<ClassNames, std::string> parse_class_map(const fs::path& path) {
    const std::string file_name = path.filename().string();
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("{} is not the YAMNet class map: {}", file_name, why));
    };
    // Bounded before it is read: whatever lies here may have come from anywhere.
    if (const std::uintmax_t size = size_of(path); size > class_map_file.max_bytes)
        return refuse(fmt::format("it is more than {} bytes long ({} bytes)", class_map_file.max_bytes, size));
    const auto read = util::read_whole_file(path);
    if (!read) return std::unexpected(read.error());
    if (read->size() > class_map_file.max_bytes)
        return refuse(fmt::format("it is more than {} bytes long ({} bytes)", class_map_file.max_bytes, read->size()));
    if (!util::is_valid_utf8(*read)) return refuse("it is not UTF-8 text");

    ClassNames names;
    const std::vector<std::string_view> lines = split_lines(*read);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        if (names.size() == class_map_class_count)
            return refuse(fmt::format("it holds more than {} classes", class_map_class_count));
        if (!is_class_row(lines[i], names.size()))
            return refuse(fmt::format("line {} is not the row \"{},<mid>,<display name>\"", i + 1, names.size()));
        const std::string_view after_mid = lines[i].substr(lines[i].find(',', lines[i].find(',') + 1) + 1);
        names.emplace_back(util::trim(util::trim(after_mid), "\""));
    }
    if (names.size() != class_map_class_count)
        return refuse(fmt::format("it holds {} classes, not {}", names.size(), class_map_class_count));
    return names;
}

}  // namespace sorvane::ai
