// Runs a piece of blocking work on the blocking pool and waits for it, so that an exception
// escaping the work (an abnormal end) comes back as an error text like any other failure.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "util/blocking_pool.h"

namespace sorvane::core {

// `work` returns std::expected<T, std::string>; so does this.
template <typename Work>
std::invoke_result_t<std::decay_t<Work>&> wait_blocking(util::BlockingPool& blocking, Work&& work) {
    using Result = std::invoke_result_t<std::decay_t<Work>&>;
    try {
        return blocking.spawn(std::forward<Work>(work)).get();
    } catch (const std::exception& error) {
        return Result(std::unexpect, error.what());
    } catch (...) {
        return Result(std::unexpect, "blocking task ended abnormally");
    }
}

}  // namespace sorvane::core
