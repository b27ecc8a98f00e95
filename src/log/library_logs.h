// Records written by the C libraries (SQLite, whisper.cpp with ggml, ONNX Runtime, FFmpeg)
// arrive as events of the target "log" carrying their origin in the field log.target, so that
// they show in the in-memory log beside our own and the console filter judges them by their
// origin. Each library's hook lives beside the code that uses the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "log/log.h"

namespace sorvane::log {

// Where in its own source a library wrote a record, for the libraries that say: shown as the
// fields log.module_path, log.file and log.line.
struct SourcePlace {
    std::string_view module_path;  // the function, as the library names it
    std::string_view file;
    std::uint32_t line = 0;
};

void forward_library_record(Level level, std::string_view origin, std::string_view message,
                            std::optional<SourcePlace> place = std::nullopt);

}  // namespace sorvane::log
