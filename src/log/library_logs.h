// Records written by the C libraries (SQLite, whisper.cpp with ggml, ONNX Runtime) arrive as
// events of the target "log" carrying their origin in the field log.target, so that they show
// in the in-memory log beside our own and the console filter judges them by their origin.
#pragma once

#include <optional>
#include <string_view>

#include "log/log.h"

namespace sorvane::log {

void forward_library_record(Level level, std::string_view origin, std::string_view message,
                            std::optional<std::string_view> file = std::nullopt);

// Must run before SQLite is first used: SQLite takes its log callback only then.
void forward_sqlite_log();

// whisper.cpp and ggml share one callback.
void forward_whisper_log();

}  // namespace sorvane::log
