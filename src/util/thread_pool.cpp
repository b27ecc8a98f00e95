#include "util/thread_pool.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace sorvane::util {

namespace {

// stderr rather than the logging facility: the pool sits below logging and has to work
// before logging is installed and after it is gone.
void report_failure(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thread pool: task failed: %s\n", error.what());
    } catch (...) {
        std::fputs("thread pool: task failed with a non-standard exception\n", stderr);
    }
}

}  // namespace

std::size_t ThreadPool::default_size() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

ThreadPool::ThreadPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        // The destructor will not run: stop the threads already started, or joining them
        // would wait forever.
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();  // joins
}

void ThreadPool::spawn(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping only ends a worker once the queue is empty, so queued work is never lost,
        // and a task that spawns more during shutdown still has its own worker to run it.
        if (queue_.empty()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            report_failure(std::current_exception());
        }
        // Whatever the task owns is released before the worker takes the next one.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace sorvane::util
