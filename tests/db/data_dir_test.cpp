/*
 * Checks where app_data_dir places the data folder for each environment, and that the database
 * file and models folder sit directly inside it. Each case sets XDG_DATA_HOME (set, unset or
 * empty) and HOME, then names the folder it expects.
 */
#include "db/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace sorvane::db {
namespace {

// The third case shows that an empty xdg_data_home behaves like an unset one and falls back to
// HOME/.local/share.
struct Environment {
    std::optional<std::string> xdg_data_home;
    std::string home;
    std::string expected_data_dir;
};

// GLib reads the environment once per process, so each case runs in a child process of its own.
class DataDir : public ::testing::TestWithParam<Environment> {};

TEST_P(DataDir, FollowsTheEnvironment) {
    const Environment& environment = GetParam();
    // The child exits with 0 only when every check holds. The empty matcher string means the
    // child's stderr is not inspected.
    EXPECT_EXIT(
        {
            if (environment.xdg_data_home) setenv("XDG_DATA_HOME", environment.xdg_data_home->c_str(), 1);
            else unsetenv("XDG_DATA_HOME");
            setenv("HOME", environment.home.c_str(), 1);
            const auto dir = app_data_dir();
            const bool right = dir && *dir == std::filesystem::path(environment.expected_data_dir) &&
                               database_file(*dir) == *dir / "sorvane.db" && models_dir(*dir) == *dir / "models";
            std::exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(Environment{"/tmp/sorvane-xdg", "/tmp/sorvane-home", "/tmp/sorvane-xdg/Sorvane"},
                      Environment{std::nullopt, "/tmp/sorvane-home", "/tmp/sorvane-home/.local/share/Sorvane"},
                      Environment{"", "/tmp/sorvane-home", "/tmp/sorvane-home/.local/share/Sorvane"}));

}  // namespace
}  // namespace sorvane::db
