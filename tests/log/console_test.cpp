/*
 * Tests the console sink by sending events through a ConsoleOutput that writes to a temporary
 * file, then reading back exactly what it wrote. Each test parses a filter expression and turns
 * colour on or off. It then checks the line layout, the colour escape around the level, and which
 * events the filter lets through.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "log/console.h"

namespace sorvane::log {
namespace {

// Everything the console output printed for the given events.
std::string printed(const std::string& expression, bool colour, const std::vector<std::vector<Field>>& events,
                    Level level, std::string_view target) {
    // The console writes into this file. After the events, ftell gives the length written, and
    // rewind lets the same handle read the text back.
    std::FILE* file = std::tmpfile();
    // The parse result is dereferenced directly, so each expression passed in here must be one
    // that parses.
    ConsoleOutput console(*Filter::parse(expression), colour, file);
    for (const auto& fields : events) console.on_event(Event{level, target, fields});
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
    return text;
}

TEST(Console, PrintsStampLevelTargetAndFieldsOnOneLine) {
    std::string text = printed("sorvane=info", false, {{{"message", "x"}, {"file_id", 7}}}, Level::Info, "sorvane_lib");
    // 2026-12-17T00:14:05.123456Z  INFO sorvane_lib: x file_id=7
    ASSERT_EQ(text.size(), 27 + 1 + std::string(" INFO sorvane_lib: x file_id=7\n").size()) << text;
    // The stamp is 27 characters, as in 2026-12-17T00:14:05.123456Z, with 'T' at index 10 and 'Z'
    // at index 26. One space follows, then the level shown as " INFO".
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[26], 'Z');
    EXPECT_TRUE(text.ends_with("Z  INFO sorvane_lib: x file_id=7\n")) << text;
    // With colour off, no escape byte appears anywhere in the line.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(Console, ColourWrapsLevelWhenOn) {
    std::string text = printed("sorvane=info", true, {{{"message", "x"}}}, Level::Warn, "sorvane_lib");
    // With colour on, the level text with its leading space is wrapped in the yellow SGR code 33
    // and followed by the reset code 0.
    EXPECT_NE(text.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << text;
}

TEST(Console, FilterDecidesWhatIsPrinted) {
    EXPECT_EQ(printed("sorvane=info", false, {{{"message", "x"}}}, Level::Debug, "sorvane_lib"), "");
    EXPECT_NE(printed("sorvane=debug", false, {{{"message", "x"}}}, Level::Debug, "sorvane_lib"), "");
    // A forwarded library record is judged by where it came from.
    std::vector<Field> sqlite_record{{"message", "busy"}, {"log.target", "sqlite3"}};
    // The event's own target is "log", but its log.target field names sqlite3. A filter naming
    // only sorvane leaves it unprinted, and sqlite3=warn admits it.
    EXPECT_EQ(printed("sorvane=trace", false, {sqlite_record}, Level::Warn, "log"), "");
    EXPECT_NE(printed("sqlite3=warn", false, {sqlite_record}, Level::Warn, "log"), "");
}

}  // namespace
}  // namespace sorvane::log
