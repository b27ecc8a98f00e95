// Runs the program itself to see what reaches the console. Without a display it logs its start
// and then stops with "Cannot open the display" and the failure status, before any window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct ProgramRun {
    int status;
    std::string output;
};

ProgramRun run_program(const std::string& environment, const std::string& redirect = "") {
    std::string command = "env -u SORVANE_LOG -u NO_COLOR -u DISPLAY -u WAYLAND_DISPLAY " + environment +
                          " " SORVANE_BINARY " " + redirect;
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Entry, StartsLogsAndStopsWithoutADisplay) {
    ProgramRun run = run_program("NO_COLOR=1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(" INFO sorvane_lib: sorvane starting version="), std::string::npos) << run.output;
}

TEST(Entry, ConsoleFollowsTheEnvironment) {
    EXPECT_EQ(run_program("NO_COLOR=1 SORVANE_LOG=sorvane=warn").output, "");
    EXPECT_NE(run_program("NO_COLOR=").output.find("\x1b["), std::string::npos);
    EXPECT_EQ(run_program("NO_COLOR=1").output.find("\x1b["), std::string::npos);
}

TEST(Entry, MissingStandardOutputIsNoError) {
    // The same stop as with an output: writing the log to nothing neither crashes nor fails.
    EXPECT_EQ(run_program("", ">&-").status, 1);
}

}  // namespace
