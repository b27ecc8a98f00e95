// Installs the process-wide logging, so it runs in a program of its own.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <whisper.h>

#include <algorithm>

#include "log/log_buffer.h"
#include "log/setup.h"

namespace sorvane::log {
namespace {

std::shared_ptr<LogBuffer> installed_buffer() {
    static std::shared_ptr<LogBuffer> buffer = [] {
        auto b = LogBuffer::create();
        EXPECT_TRUE(install_logging(b));
        return b;
    }();
    return buffer;
}

bool holds_line(const std::shared_ptr<LogBuffer>& buffer, std::string_view wanted) {
    auto lines = snapshot_log_lines(*buffer);
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(wanted) != std::string::npos; });
}

TEST(LibraryLogs, SecondInstallationFails) {
    installed_buffer();
    EXPECT_FALSE(install_logging(LogBuffer::create()));
}

TEST(LibraryLogs, SqliteRecordsReachTheBufferUnderTheirOrigin) {
    auto buffer = installed_buffer();
    sqlite3_log(SQLITE_WARNING, "disk is %s", "slow");
    EXPECT_TRUE(holds_line(buffer, "[WARN] log: disk is slow log.target=sqlite3 code=28"));
}

TEST(LibraryLogs, WhisperRecordsArriveAsWholeLines) {
    auto buffer = installed_buffer();
    whisper_context* context = whisper_init_from_file_with_params("/nonexistent/model.bin", whisper_context_default_params());
    EXPECT_EQ(context, nullptr);
    auto lines = snapshot_log_lines(*buffer);
    auto failure = std::ranges::find_if(lines, [](const std::string& line) {
        return line.starts_with("[ERROR] log: ") && line.find("/nonexistent/model.bin") != std::string::npos;
    });
    ASSERT_NE(failure, lines.end());
    EXPECT_TRUE(failure->ends_with(" log.target=whisper.cpp")) << *failure;
    EXPECT_EQ(failure->find('\n'), std::string::npos) << *failure;
}

TEST(LibraryLogs, EveryLevelReachesTheBufferWhateverTheConsoleFilter) {
    auto buffer = installed_buffer();
    trace("elsewhere::module", "quiet detail", {{"n", 1}});
    EXPECT_TRUE(holds_line(buffer, "[TRACE] elsewhere::module: quiet detail n=1"));
}

}  // namespace
}  // namespace sorvane::log
