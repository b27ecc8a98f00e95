// Lets the user ask a worker that gave up to try again: the worker notes how many requests it
// has seen before each attempt, so a request made while it was still failing is not missed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace sorvane::util {

class RetrySignal {
public:
    void request() {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
        }
        changed_.notify_all();
    }

    std::uint64_t requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Waits until more than `seen` requests have been made; false once `stop` is requested.
    bool wait_beyond(std::uint64_t seen, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return requests_ > seen; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t requests_ = 0;
};

}  // namespace sorvane::util
