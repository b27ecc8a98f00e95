// A database whose pool gives up a check-out after a short time, for the tests of that
// time-out. Opening the pool also waits for its connections within that time, which a loaded
// machine can miss; only the opening is tried again, so the time-out under test stays short.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "db/init_db.h"
#include "db/pool.h"

namespace sorvane::test {

inline constexpr std::chrono::milliseconds short_checkout_timeout{200};

inline std::expected<db::DbPool, std::string> init_db_with_short_timeout(const std::filesystem::path& path,
                                                                         std::size_t max_size = db::PoolSettings{}.max_size) {
    const db::PoolSettings settings{.max_size = max_size, .checkout_timeout = short_checkout_timeout};
    auto opened = db::init_db(path, settings);
    for (int attempt = 1; attempt < 50 && !opened && opened.error() == db::pool_timeout_error; ++attempt)
        opened = db::init_db(path, settings);
    return opened;
}

}  // namespace sorvane::test
