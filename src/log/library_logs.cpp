/*
 * Turns one library record into an event of target "log", its origin in log.target, plus module
 * path, file and line fields when the library gave a place.
 */
#include "log/library_logs.h"

namespace sorvane::log {

void forward_library_record(Level level, std::string_view origin, std::string_view message,
                            std::optional<SourcePlace> place) {
    if (!place) {
        write(level, "log", message, {{"log.target", origin}});
        return;
    }
    write(level, "log", message,
          {{"log.target", origin},
           {"log.module_path", place->module_path},
           {"log.file", place->file},
           {"log.line", static_cast<std::uint64_t>(place->line)}});
}

}  // namespace sorvane::log
