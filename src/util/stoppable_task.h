// A long-lived task on the blocking pool that is asked to stop and waited for when its owner
// lets go of it, so that nothing it runs touches what the owner frees afterwards.
#pragma once

#include <future>
#include <stop_token>
#include <utility>

#include "util/blocking_pool.h"

namespace sorvane::util {

class StoppableTask {
public:
    // Starts `body(stop_token)` on `blocking`, which must outlive this. The body should return
    // soon once a stop is requested.
    template <typename Body>
    StoppableTask(BlockingPool& blocking, Body body)
        : finished_(blocking.spawn([body = std::move(body), stop = stop_.get_token()]() mutable { body(stop); })) {}

    // Requests the stop and waits until the body has returned and what it owned is gone.
    ~StoppableTask() {
        if (!finished_.valid()) return;  // moved from
        stop_.request_stop();
        finished_.wait();
    }

    StoppableTask(StoppableTask&&) noexcept = default;
    StoppableTask& operator=(StoppableTask&&) = delete;
    StoppableTask(const StoppableTask&) = delete;
    StoppableTask& operator=(const StoppableTask&) = delete;

private:
    std::stop_source stop_;
    std::future<void> finished_;
};

}  // namespace sorvane::util
