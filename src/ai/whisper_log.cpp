#include "ai/whisper_log.h"

#include <string>

#include <whisper.h>

#include "log/library_logs.h"

namespace sorvane::ai {

namespace {

// ggml writes a line in pieces (a level, then CONT records) and ends it with a line break;
// each thread assembles its own line.
void on_ggml_log(ggml_log_level level, const char* text, void*) {
    using log::Level;
    thread_local std::string pending;
    thread_local Level pending_level = Level::Info;
    if (level != GGML_LOG_LEVEL_CONT) {
        if (!pending.empty()) log::forward_library_record(pending_level, "whisper.cpp", pending);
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
        log::forward_library_record(pending_level, "whisper.cpp", pending);
        pending.clear();
    }
}

}  // namespace

void forward_whisper_log() {
    whisper_log_set(on_ggml_log, nullptr);
}

}  // namespace sorvane::ai
