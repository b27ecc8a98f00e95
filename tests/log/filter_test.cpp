/*
 * Checks how a comma-separated list of target=level directives decides which events pass, and
 * which expressions parse refuses. It also checks how the environment variable and NO_COLOR set up
 * the console. The table test parses each expression and asks enabled about one target and level.
 * The environment tests set variables and call the from_environment readers, and the fixture
 * clears both variables after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "log/console.h"
#include "log/filter.h"

namespace sorvane::log {
namespace {

// One row of the table: the expression, the event's target and level, and whether the filter
// should admit the event.
struct FilterCase {
    std::string expression;
    std::string target;
    Level level;
    bool printed;
};

TEST(Filter, DirectivesAdmitTheEventsTheyName) {
    // "sorvane" admits both "sorvane_lib" and "sorvane_lib::core::transcription_worker", so a
    // directive matches any target that begins with it. Where two directives match, the longer one
    // decides. For example, sorvane_lib::core::indexing at Trace passes under
    // sorvane_lib::core=trace, while sorvane_lib::db at Info meets only sorvane=warn and is
    // refused. A trailing comma is tolerated.
    std::vector<FilterCase> cases = {
        {"sorvane=info", "sorvane_lib", Level::Info, true},
        {"sorvane=info", "sorvane_lib::core::transcription_worker", Level::Error, true},
        {"sorvane=info", "sorvane_lib", Level::Debug, false},
        {"sorvane=info", "sqlite3", Level::Error, false},
        {"sorvane=debug", "sorvane_lib", Level::Debug, true},
        {"sorvane=debug", "sorvane_lib", Level::Trace, false},
        {"sorvane=DEBUG", "sorvane_lib", Level::Debug, true},
        {"SORVANE=debug", "sorvane_lib", Level::Error, false},  // targets keep their case
        // the longest matching target wins, whatever the order
        {"sorvane_lib::core=trace,sorvane=warn", "sorvane_lib::core::indexing", Level::Trace, true},
        {"sorvane_lib::core=trace,sorvane=warn", "sorvane_lib::db", Level::Info, false},
        {"sorvane=warn, sorvane_lib::core=off", "sorvane_lib::core::indexing", Level::Error, false},
        // a bare level covers the targets no directive names; a bare target admits every level
        {"warn,sorvane=trace", "onnxruntime", Level::Warn, true},
        {"warn,sorvane=trace", "onnxruntime", Level::Info, false},
        {"sqlite3", "sqlite3", Level::Trace, true},
        {"off", "sorvane_lib", Level::Error, false},
        {"sorvane=info,", "sorvane_lib", Level::Info, true},
    };
    // Each expression must parse before enabled is asked. A failure message names both the
    // expression and the target.
    for (const auto& c : cases) {
        auto filter = Filter::parse(c.expression);
        ASSERT_TRUE(filter) << c.expression;
        EXPECT_EQ(filter->enabled(c.target, c.level), c.printed) << c.expression << " / " << c.target;
    }
}

// An empty input, a lone separator, an unknown level, a missing target, a space inside a target
// and a second '=' each make parse return nothing.
TEST(Filter, RejectsWhatIsNotAnExpression) {
    for (std::string bad : {"", " , ", "sorvane=loud", "=info", "a b=info", "sorvane=info=debug"})
        EXPECT_FALSE(Filter::parse(bad)) << '"' << bad << '"';
}

class Environment : public ::testing::Test {
protected:
    // Clearing both variables after every test keeps one test's setting from reaching the next,
    // whatever order the tests run in.
    void TearDown() override {
        unsetenv(Filter::environment_variable);
        unsetenv("NO_COLOR");
    }
};

TEST_F(Environment, FilterFallsBackToTheDefaultSilently) {
    // Unset, an unknown level and a byte that is not UTF-8 all give the same default: sorvane
    // targets at info and above, and nothing for other targets. No error is raised for a bad
    // value.
    for (const char* value : {static_cast<const char*>(nullptr), "sorvane=nonsense", "sorvane=\xff"}) {
        if (value) setenv(Filter::environment_variable, value, 1);
        else unsetenv(Filter::environment_variable);
        Filter filter = Filter::from_environment();
        EXPECT_TRUE(filter.enabled("sorvane_lib", Level::Info)) << (value ? value : "unset");
        EXPECT_FALSE(filter.enabled("sorvane_lib", Level::Debug)) << (value ? value : "unset");
        EXPECT_FALSE(filter.enabled("other", Level::Error)) << (value ? value : "unset");
    }
    // A valid value replaces the default, so debug is now admitted.
    setenv(Filter::environment_variable, "sorvane=debug", 1);
    EXPECT_TRUE(Filter::from_environment().enabled("sorvane_lib", Level::Debug));
}

// Colour stays on when NO_COLOR is unset or set to empty; only a non-empty value turns it off.
TEST_F(Environment, NoColorTurnsColourOffOnlyWhenNotEmpty) {
    unsetenv("NO_COLOR");
    EXPECT_TRUE(colour_from_environment());
    setenv("NO_COLOR", "", 1);
    EXPECT_TRUE(colour_from_environment());
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(colour_from_environment());
}

}  // namespace
}  // namespace sorvane::log
