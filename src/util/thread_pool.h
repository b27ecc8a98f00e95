// The fixed pool for short, CPU-bound tasks: one thread per processor. Work that blocks
// (decoding, model runs, waiting on a queue) belongs on BlockingPool, or it would hold one of
// these few threads hostage.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvane::util {

class ThreadPool {
public:
    // Defaults to std::thread::hardware_concurrency(), at least 1.
    explicit ThreadPool(std::size_t threads = default_size());
    // Runs every task already queued, including tasks that queued tasks spawn, then joins.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a task. move_only_function, so a task may own move-only things such as a
    // Semaphore::Permit. An exception escaping a task is written to stderr and dropped: a
    // task that needs its failure seen by someone must catch and hand it over itself.
    void spawn(std::move_only_function<void()> task);

    std::size_t size() const { return workers_.size(); }

    static std::size_t default_size();

private:
    void work();
    void stop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    bool stopping_ = false;
    // Last, so that the threads are joined before the state they use goes away.
    std::vector<std::jthread> workers_;
};

}  // namespace sorvane::util
