// Installs the process-wide logging, so it runs in a program of its own.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <whisper.h>
extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

#include "ai/onnx_env.h"
#include "ai/whisper_log.h"
#include "audio/ffmpeg_log.h"
#include "db/sqlite_log.h"
#include "log/log_buffer.h"
#include "log/setup.h"

namespace sorvane::log {
namespace {

// Installs the process-wide logging on the first call and hands every later caller the same
// buffer. The function-local static makes the result independent of test order. sqlite and whisper
// forwarding are attached in the same step.
std::shared_ptr<LogBuffer> installed_buffer() {
    static std::shared_ptr<LogBuffer> buffer = [] {
        auto b = LogBuffer::create();
        // This check runs inside the initializer, so a failed install is reported against
        // whichever test happened to run first.
        EXPECT_TRUE(install_logging(b));
        db::forward_sqlite_log();
        ai::forward_whisper_log();
        return b;
    }();
    return buffer;
}

// Searches a snapshot taken at the call, so records written afterwards are not seen.
bool holds_line(const std::shared_ptr<LogBuffer>& buffer, std::string_view wanted) {
    auto lines = snapshot_log_lines(*buffer);
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(wanted) != std::string::npos; });
}

// The one held line that contains `wanted`, or an empty text.
std::string line_holding(const std::shared_ptr<LogBuffer>& buffer, std::string_view wanted) {
    // Lines come oldest first, so the earliest matching line is returned.
    for (const std::string& line : snapshot_log_lines(*buffer))
        if (line.find(wanted) != std::string::npos) return line;
    return {};
}

TEST(LibraryLogs, SecondInstallationFails) {
    installed_buffer();
    // Once the shared buffer is installed, installing any other buffer is refused.
    EXPECT_FALSE(install_logging(LogBuffer::create()));
}

TEST(LibraryLogs, SqliteRecordsReachTheBufferUnderTheirOrigin) {
    auto buffer = installed_buffer();
    // The record arrives under target "log", with its origin in log.target. The sqlite result code
    // appears as code=28, the value of SQLITE_WARNING.
    sqlite3_log(SQLITE_WARNING, "disk is %s", "slow");
    EXPECT_TRUE(holds_line(buffer, "[WARN] log: disk is slow log.target=sqlite3 code=28"));
}

TEST(LibraryLogs, WhisperRecordsArriveAsWholeLines) {
    auto buffer = installed_buffer();
    // Opening a model at a path that does not exist fails, and whisper logs an error naming the
    // path. The test looks for that path rather than for exact wording.
    whisper_context* context = whisper_init_from_file_with_params("/nonexistent/model.bin", whisper_context_default_params());
    EXPECT_EQ(context, nullptr);
    auto lines = snapshot_log_lines(*buffer);
    auto failure = std::ranges::find_if(lines, [](const std::string& line) {
        return line.starts_with("[ERROR] log: ") && line.find("/nonexistent/model.bin") != std::string::npos;
    });
    ASSERT_NE(failure, lines.end());
    // The line must end with the target field and contain no newline, whatever line break the
    // library's text carried.
    EXPECT_TRUE(failure->ends_with(" log.target=whisper.cpp")) << *failure;
    EXPECT_EQ(failure->find('\n'), std::string::npos) << *failure;
}

TEST(LibraryLogs, OnnxRuntimeRecordsReachTheBufferWithTheirLevelAndPlace) {
    auto buffer = installed_buffer();
    // Creating a session for a model with an unused initializer makes the runtime log a warning;
    // the session itself is never run.
    const std::string model = std::string(std::getenv("SORVANE_TEST_DATA")) + "/unused_initializer.onnx";
    Ort::Session session(ai::onnx_env(), model.c_str(), Ort::SessionOptions{});

    // The regex below accepts any function name made of word characters and any positive line
    // number, since both come from the runtime's own source.
    const std::string line = line_holding(buffer, "Removing initializer 'unused'");
    EXPECT_TRUE(line.starts_with("[WARN] log: Removing initializer 'unused'.")) << line;
    // The runtime names the function, its source file and the line.
    EXPECT_TRUE(std::regex_search(
        line, std::regex(" log\\.target=onnxruntime log\\.module_path=\\w+ log\\.file=graph\\.cc log\\.line=[1-9][0-9]*$")))
        << line;
}

// A line written in pieces arrives whole, with the context's prefix; debug records come too,
// trace records do not.
TEST(LibraryLogs, FfmpegRecordsArriveAsWholeLinesDownToDebug) {
    auto buffer = installed_buffer();
    // installed_buffer runs first, so logging is in place before ffmpeg forwarding is attached.
    audio::forward_ffmpeg_log();
    // A minimal AVClass gives av_log a named context. Its item name "demuxer" is printed with the
    // context's address as a "[demuxer @ 0x...]" prefix.
    static const AVClass demuxer_class = [] {
        AVClass named{};
        named.class_name = "demuxer";
        named.item_name = av_default_item_name;
        named.version = LIBAVUTIL_VERSION_INT;
        return named;
    }();
    // av_log reads the AVClass pointer from the first member of the context, so a struct with that
    // one member is enough.
    struct {
        const AVClass* av_class = &demuxer_class;
    } demuxer;

    // These two calls form a single line. The first has no newline, so "Header missing " is held
    // until the second call ends the line.
    av_log(&demuxer, AV_LOG_ERROR, "Header missing ");
    av_log(&demuxer, AV_LOG_ERROR, "at %d\n", 417);
    av_log(nullptr, AV_LOG_WARNING, "Estimating duration from bitrate\n");
    av_log(nullptr, AV_LOG_DEBUG, "Format wav probed with size=2048\n");
    // Trace lies below debug, so this record must not reach the buffer.
    av_log(nullptr, AV_LOG_TRACE, "packet 1 pts 0\n");

    const std::string error = line_holding(buffer, "Header missing");
    EXPECT_TRUE(error.starts_with("[ERROR] log: [demuxer @ 0x")) << error;
    EXPECT_TRUE(error.ends_with("] Header missing at 417 log.target=ffmpeg")) << error;
    EXPECT_TRUE(holds_line(buffer, "[WARN] log: Estimating duration from bitrate log.target=ffmpeg"));
    EXPECT_TRUE(holds_line(buffer, "[DEBUG] log: Format wav probed with size=2048 log.target=ffmpeg"));
    EXPECT_FALSE(holds_line(buffer, "packet 1 pts 0"));
}

TEST(LibraryLogs, EveryLevelReachesTheBufferWhateverTheConsoleFilter) {
    auto buffer = installed_buffer();
    // The target lies outside sorvane, so the default console filter would drop it, but the buffer
    // still takes every level.
    trace("elsewhere::module", "quiet detail", {{"n", 1}});
    EXPECT_TRUE(holds_line(buffer, "[TRACE] elsewhere::module: quiet detail n=1"));
}

}  // namespace
}  // namespace sorvane::log
