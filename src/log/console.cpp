/*
 * Writes each admitted event as one console line: a UTC time stamp with microseconds, the level
 * right-aligned to five characters, the target and the message. When colour is on, ANSI escapes
 * tint the level and dim the stamp and target. Filtering uses filter_target, so a forwarded SQLite
 * record is judged as target "sqlite3", not "log".
 */
#include "log/console.h"

#include <chrono>
#include <cstdlib>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "log/message_visitor.h"

namespace sorvane::log {

namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
    }
    return "";
}

std::string time_stamp() {
    auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    // The whole seconds are formatted and the remaining microseconds are zero-padded to six
    // digits. For example, 42 µs past the second prints ".000042Z".
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", seconds, (now - seconds).count());
}

}  // namespace

bool colour_from_environment() {
    const char* no_colour = std::getenv("NO_COLOR");
    // If NO_COLOR is set but empty, colour stays on.
    return no_colour == nullptr || *no_colour == '\0';
}

std::string_view filter_target(const Event& event) {
    // Only events whose target is "log" are redirected. The first log.target field that holds a
    // string wins, and a field of any other type is skipped.
    if (event.target == "log") {
        for (const Field& field : event.fields)
            if (field.name == "log.target")
                if (auto* origin = std::get_if<std::string>(&field.value)) return *origin;
    }
    return event.target;
}

std::string console_line_body(const Event& event, bool colour) {
    std::string_view level = level_name(event.level);
    // The width of five pads "info" to " info", which lines up with "debug" and "error".
    if (!colour) return fmt::format("{:>5} {}: {}", level, event.target, message_text(event));
    return fmt::format("{}{:>5}{} {}{}:{} {}", level_colour(event.level), level, reset, dim, event.target, reset,
                       message_text(event));
}

void ConsoleOutput::on_event(const Event& event) {
    if (!filter_.enabled(filter_target(event), event.level)) return;
    std::string stamp = time_stamp();
    std::string line = colour_ ? fmt::format("{}{}{} {}\n", dim, stamp, reset, console_line_body(event, true))
                               : fmt::format("{} {}\n", stamp, console_line_body(event, false));
    // One write per line keeps lines from different threads whole; a missing or closed
    // standard output is not an error.
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

}  // namespace sorvane::log
