/*
 * Parses a comma-separated expression of directives into a list of target prefixes and thresholds.
 * Each directive is a bare level, a bare target or "target=level". The enabled method picks the
 * directive with the longest matching prefix, and a later directive wins on a tie. For example,
 * "warn,db=debug" admits Debug for "db.statement" but only Warn for "log".
 */
#include "log/filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "util/trim.h"
#include "util/utf8.h"

namespace sorvane::log {

namespace {

std::optional<Filter::Threshold> parse_level(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Level>, 5> names{{
        {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
        {"warn", Level::Warn}, {"error", Level::Error},
    }};
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Matching ignores case, so "OFF" and "Debug" are accepted.
    if (lower == "off") return Filter::Threshold{.off = true};
    for (const auto& [name, level] : names)
        if (lower == name) return Filter::Threshold{.level = level};
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    // Whitespace, '=' and ',' are refused because they delimit directives.
    return !target.empty() && std::ranges::none_of(target, [](unsigned char c) {
        return std::isspace(c) || c == '=' || c == ',';
    });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view expression) {
    Filter filter;
    std::size_t start = 0;
    // The condition uses <= so the piece after the last comma is read. A trailing comma leaves an
    // empty piece, which is skipped.
    while (start <= expression.size()) {
        std::size_t comma = expression.find(',', start);
        if (comma == std::string_view::npos) comma = expression.size();
        std::string_view directive = util::trim(expression.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) continue;

        std::size_t equals = directive.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(directive)) {
                filter.directives_.push_back({"", *level});
            } else if (valid_target(directive)) {
                // A bare target takes Threshold's default values.
                filter.directives_.push_back({std::string(directive), Threshold{}});
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::string_view target = util::trim(directive.substr(0, equals));
        auto level = parse_level(util::trim(directive.substr(equals + 1)));
        // One bad directive rejects the whole expression, so a partial filter is never returned.
        if (!valid_target(target) || !level) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
    }
    // An expression made only of commas and spaces, such as ", ,", is rejected.
    if (filter.directives_.empty()) return std::nullopt;
    return filter;
}

Filter Filter::from_environment() {
    const char* value = std::getenv(environment_variable);
    if (value != nullptr && util::is_valid_utf8(value)) {
        if (auto filter = parse(value)) return *std::move(filter);
    }
    // This relies on default_expression always parsing.
    return *parse(default_expression);
}

bool Filter::enabled(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    for (const Directive& directive : directives_) {
        // Matching is by plain string prefix, so an empty directive target matches every target
        // and "db" also matches "dbx".
        if (!target.starts_with(directive.target)) continue;
        // Later directives override earlier ones for the same target.
        if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
    }
    // A target that no directive matches is disabled.
    return best != nullptr && !best->threshold.off && level >= best->threshold.level;
}

}  // namespace sorvane::log
