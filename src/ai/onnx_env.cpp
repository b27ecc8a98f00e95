#include "ai/onnx_env.h"

#include "log/library_logs.h"

namespace sorvane::ai {

namespace {

void on_onnx_log(void*, OrtLoggingLevel severity, const char*, const char*, const char* code_location,
                 const char* message) {
    using log::Level;
    Level level = severity <= ORT_LOGGING_LEVEL_VERBOSE ? Level::Debug
                  : severity == ORT_LOGGING_LEVEL_INFO  ? Level::Info
                  : severity == ORT_LOGGING_LEVEL_WARNING ? Level::Warn
                                                          : Level::Error;
    log::forward_library_record(level, "onnxruntime", message ? message : "",
                                code_location ? std::optional<std::string_view>(code_location) : std::nullopt);
}

}  // namespace

Ort::Env& onnx_env() {
    // Warnings and worse: the runtime's verbose and info records describe every graph
    // rewrite and would push everything else out of the 500-line in-memory log.
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "sorvane", on_onnx_log, nullptr);
    return env;
}

}  // namespace sorvane::ai
