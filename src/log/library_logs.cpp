#include "log/library_logs.h"

#include <string>

#include <sqlite3.h>
#include <whisper.h>

namespace sorvane::log {

void forward_library_record(Level level, std::string_view origin, std::string_view message,
                            std::optional<std::string_view> file) {
    if (file) write(level, "log", message, {{"log.target", origin}, {"log.file", *file}});
    else write(level, "log", message, {{"log.target", origin}});
}

namespace {

void on_sqlite_log(void*, int code, const char* message) {
    int primary = code & 0xff;
    Level level = primary == SQLITE_NOTICE ? Level::Info : Level::Warn;
    write(level, "log", message ? message : "", {{"log.target", "sqlite3"}, {"code", code}});
}

// ggml writes a line in pieces (a level, then CONT records) and ends it with a line break;
// each thread assembles its own line.
void on_ggml_log(ggml_log_level level, const char* text, void*) {
    thread_local std::string pending;
    thread_local Level pending_level = Level::Info;
    if (level != GGML_LOG_LEVEL_CONT) {
        if (!pending.empty()) forward_library_record(pending_level, "whisper.cpp", pending);
        pending.clear();
        switch (level) {
            case GGML_LOG_LEVEL_DEBUG: pending_level = Level::Debug; break;
            case GGML_LOG_LEVEL_WARN: pending_level = Level::Warn; break;
            case GGML_LOG_LEVEL_ERROR: pending_level = Level::Error; break;
            default: pending_level = Level::Info; break;
        }
    }
    if (text) pending += text;
    if (!pending.empty() && pending.back() == '\n') {
        pending.pop_back();
        forward_library_record(pending_level, "whisper.cpp", pending);
        pending.clear();
    }
}

}  // namespace

void forward_sqlite_log() {
    sqlite3_config(SQLITE_CONFIG_LOG, on_sqlite_log, nullptr);
}

void forward_whisper_log() {
    whisper_log_set(on_ggml_log, nullptr);
}

}  // namespace sorvane::log
