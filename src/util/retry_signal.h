// Lets the user ask a worker that gave up to try again: the worker notes how many requests it
// has seen before each attempt, so a request made while it was still failing is not missed.
// While it waits, the worker's reason stays readable, for a page that opened after the failure
// was announced.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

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

    // Waits, with `reason` readable through waiting_reasons(), until more than `seen` requests
    // have been made; false once `stop` is requested.
    bool wait_beyond(std::uint64_t seen, std::stop_token stop, std::string reason) {
        std::unique_lock lock(mutex_);
        reasons_.push_back(reason);
        const bool retried = changed_.wait(lock, stop, [&] { return requests_ > seen; });
        reasons_.erase(std::find(reasons_.begin(), reasons_.end(), reason));
        return retried;
    }

    // The reasons of the workers waiting now, in the order they began to wait.
    std::vector<std::string> waiting_reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t requests_ = 0;
    std::vector<std::string> reasons_;
};

}  // namespace sorvane::util
