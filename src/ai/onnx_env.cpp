#include "ai/onnx_env.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "log/library_logs.h"

namespace sorvane::ai {

namespace {

// The runtime's code location is "file:line function" (the file without its folders).
std::optional<log::SourcePlace> source_place(const char* code_location) {
    if (code_location == nullptr) return std::nullopt;
    const std::string_view location = code_location;
    const std::size_t blank = location.find(' ');
    const std::string_view file_and_line = location.substr(0, blank);
    const std::size_t colon = file_and_line.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::uint32_t line = 0;
    const std::string_view digits = file_and_line.substr(colon + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return log::SourcePlace{.module_path = blank == std::string_view::npos ? "" : location.substr(blank + 1),
                            .file = file_and_line.substr(0, colon),
                            .line = line};
}

void on_onnx_log(void*, OrtLoggingLevel severity, const char*, const char*, const char* code_location,
                 const char* message) {
    using log::Level;
    Level level = severity <= ORT_LOGGING_LEVEL_VERBOSE ? Level::Debug
                  : severity == ORT_LOGGING_LEVEL_INFO  ? Level::Info
                  : severity == ORT_LOGGING_LEVEL_WARNING ? Level::Warn
                                                          : Level::Error;
    log::forward_library_record(level, "onnxruntime", message ? message : "", source_place(code_location));
}

}  // namespace

Ort::Env& onnx_env() {
    // Warnings and worse: the runtime's verbose and info records describe every graph
    // rewrite and would push everything else out of the 500-line in-memory log.
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "sorvane", on_onnx_log, nullptr);
    return env;
}

}  // namespace sorvane::ai
