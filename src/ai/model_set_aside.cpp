// What is moved out of the models folder: downloads cut off by the end of the process, and
// files that cannot be loaded.
#include "ai/model_manager.h"

#include <fmt/format.h>

#include "ai/model_paths.h"
#include "log/log.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = model_manager_log_target;

using namespace model_paths;

}  // namespace

void remove_partial_leftovers(const fs::path& models_dir) {
    std::error_code error;
    for (fs::directory_iterator entry(models_dir, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path& path = entry->path();
        if (path.filename().string().find(".partial-") == std::string::npos) continue;
        std::error_code removed;
        if (!entry->is_regular_file(removed) || !fs::remove(path, removed)) continue;
        log::info(target, fmt::format("Removed an unfinished download: {}", quoted(path)));
    }
}

void set_aside_unloadable(const fs::path& path, std::string_view cause) {
    fs::path aside = path;
    aside += ".bad";
    std::error_code error;
    fs::rename(path, aside, error);
    if (!error) {
        log::warn(target, fmt::format("{} cannot be loaded ({}); moved aside to {}, to be downloaded again",
                                      quoted(path), cause, quoted(aside)));
        return;
    }
    // Renaming can fail where deleting does not (a folder of that name in the way).
    std::error_code removed;
    fs::remove(path, removed);
    log::warn(target, fmt::format("{} cannot be loaded ({}); {}", quoted(path), cause,
                                  removed ? fmt::format("it could not be moved aside: {}", error.message())
                                          : std::string("deleted, to be downloaded again")));
}

}  // namespace sorvane::ai
