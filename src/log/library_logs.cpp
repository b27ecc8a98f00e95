#include "log/library_logs.h"

namespace sorvane::log {

void forward_library_record(Level level, std::string_view origin, std::string_view message,
                            std::optional<std::string_view> file) {
    if (file) write(level, "log", message, {{"log.target", origin}, {"log.file", *file}});
    else write(level, "log", message, {{"log.target", origin}});
}

}  // namespace sorvane::log
