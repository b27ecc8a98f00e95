/*
 * Checks buffer_line, the text an event becomes in the log buffer. The form is "[LEVEL] target:
 * message", then each other field as key=value in the order given. The table covers each kind of
 * value a field can hold, and a second test covers NaN and infinity.
 */
#include <gtest/gtest.h>

#include <limits>

#include "log/log.h"
#include "log/log_buffer.h"

namespace sorvane::log {
namespace {

// Wraps buffer_line so that each case need only give a level, a target and the fields.
std::string line_of(Level level, std::string_view target, std::vector<Field> fields) {
    return buffer_line(Event{level, target, fields});
}

struct LineCase {
    std::string name;
    Level level;
    std::vector<Field> fields;
    std::string expected;
};

TEST(BufferLine, FormsEveryValueTypeAsTheLineShowsIt) {
    // -(2^100) is -1267650600228229401496703205376, beyond 64 bits, so the signed 128-bit form is
    // exercised.
    Int128 big_negative = -(Int128(1) << 100);
    // With no message the text between ": " and the first field is empty, which leaves two spaces.
    // A whole double such as 1.0 keeps ".0", and 0.25f is widened to 0.25. Bytes print as
    // lower-case two-digit hex in brackets. ErrorValue prints its text and Debug prints its stored
    // form. Newlines and quotes pass through unescaped.
    std::vector<LineCase> cases = {
        {"start-up line", Level::Info, {{"message", "setup: start"}}, "[INFO] sorvane_lib: setup: start"},
        {"message then fields in order", Level::Info, {{"message", "x"}, {"file_id", 7}, {"error", "boom"}},
         "[INFO] sorvane_lib: x file_id=7 error=boom"},
        {"no message keeps both blanks", Level::Info, {{"progress", 0.5}}, "[INFO] sorvane_lib:  progress=0.5"},
        {"whole float keeps .0", Level::Debug, {{"message", "m"}, {"v", 1.0}}, "[DEBUG] sorvane_lib: m v=1.0"},
        {"32-bit float widened", Level::Debug, {{"message", "m"}, {"v", 0.25f}}, "[DEBUG] sorvane_lib: m v=0.25"},
        {"boolean", Level::Warn, {{"message", "m"}, {"ok", false}}, "[WARN] sorvane_lib: m ok=false"},
        {"byte string", Level::Trace, {{"message", "m"}, {"b", Bytes{{0, 255}}}}, "[TRACE] sorvane_lib: m b=[00 ff]"},
        {"empty byte string", Level::Trace, {{"message", "m"}, {"b", Bytes{}}}, "[TRACE] sorvane_lib: m b=[]"},
        {"unsigned 64-bit", Level::Error, {{"message", "m"}, {"n", std::numeric_limits<std::uint64_t>::max()}},
         "[ERROR] sorvane_lib: m n=18446744073709551615"},
        {"signed 64-bit", Level::Error, {{"message", "m"}, {"n", std::numeric_limits<std::int64_t>::min()}},
         "[ERROR] sorvane_lib: m n=-9223372036854775808"},
        {"signed 128-bit", Level::Info, {{"message", "m"}, {"n", big_negative}},
         "[INFO] sorvane_lib: m n=-1267650600228229401496703205376"},
        {"unsigned 128-bit", Level::Info, {{"message", "m"}, {"n", ~UInt128(0)}},
         "[INFO] sorvane_lib: m n=340282366920938463463374607431768211455"},
        {"error value by display", Level::Error, {{"message", "m"}, {"error", ErrorValue{"disk full"}}},
         "[ERROR] sorvane_lib: m error=disk full"},
        {"other value by debug form", Level::Info, {{"message", "m"}, {"path", Debug{"\"/a b\""}}},
         "[INFO] sorvane_lib: m path=\"/a b\""},
        {"nothing escaped", Level::Info, {{"message", "two\nlines"}, {"q", "a \"b\""}},
         "[INFO] sorvane_lib: two\nlines q=a \"b\""},
    };
    // Every case uses the target sorvane_lib, and the case name labels any failure.
    for (const auto& c : cases) EXPECT_EQ(line_of(c.level, "sorvane_lib", c.fields), c.expected) << c.name;
}

TEST(BufferLine, NonFiniteFloatsUseTheirNames) {
    // NaN prints as "NaN" and negative infinity as "-inf". With no message there are two spaces
    // after the colon.
    EXPECT_EQ(line_of(Level::Info, "t", {{"v", std::numeric_limits<double>::quiet_NaN()}}), "[INFO] t:  v=NaN");
    EXPECT_EQ(line_of(Level::Info, "t", {{"v", -std::numeric_limits<double>::infinity()}}), "[INFO] t:  v=-inf");
}

}  // namespace
}  // namespace sorvane::log
