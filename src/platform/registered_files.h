// Which paths the player stream may serve: exactly the audio files the library holds.
#pragma once

#include <filesystem>

#include "db/pool.h"

namespace sorvane::platform {

// True when a row of `files` has this exact path. Any database failure answers false: a file
// that cannot be vouched for is not served.
bool is_registered_file(const db::DbPool& pool, const std::filesystem::path& path);

}  // namespace sorvane::platform
