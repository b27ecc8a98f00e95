// Independent pieces of one piece of work, run at the same time on a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sorvane::util {

// Calls `work(i)` once for every i below `count`, on up to `width` threads at once, the
// caller's among them, and returns when every call has ended. The calls take the numbers in
// rising order as threads come free. Should a call throw, the first exception is thrown here
// once all have ended. When no further thread can be started, the ones there are do it all.
template <typename Work>
void side_by_side(std::size_t width, std::size_t count, Work&& work) {
    std::atomic<std::size_t> next{0};
    std::mutex failed_guard;
    std::exception_ptr failed;
    auto take = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::scoped_lock lock(failed_guard);
                if (!failed) failed = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t wanted = std::min(width, count);
        for (std::size_t n = 1; n < wanted; ++n) {
            try {
                helpers.emplace_back(take);
            } catch (const std::system_error&) {
                break;
            }
        }
        take();
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace sorvane::util
