// Waits for blocking work on the blocking pool so that an exception escaping the work (an
// abnormal end) comes back as an error text like any other failure.
#pragma once

#include <exception>
#include <expected>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "util/blocking_pool.h"

namespace sorvane::util {

// The result of blocking work already started; an exception it ended with becomes its error.
// `Result` is std::expected<T, std::string>.
template <typename Result>
Result wait_for(std::future<Result>& running) {
    try {
        return running.get();
    } catch (const std::exception& error) {
        return Result(std::unexpect, error.what());
    } catch (...) {
        return Result(std::unexpect, "blocking task ended abnormally");
    }
}

// `work` returns std::expected<T, std::string>; so does this.
template <typename Work>
std::invoke_result_t<std::decay_t<Work>&> wait_blocking(BlockingPool& blocking, Work&& work) {
    using Result = std::invoke_result_t<std::decay_t<Work>&>;
    std::future<Result> running;
    try {
        running = blocking.spawn(std::forward<Work>(work));
    } catch (const std::exception& error) {
        return Result(std::unexpect, error.what());
    }
    return wait_for(running);
}

}  // namespace sorvane::util
