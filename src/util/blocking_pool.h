// The pool for work that blocks: decoding, model runs, long-lived workers waiting on queues.
// A task never waits for another to finish: when no thread is idle, a new one is started, up
// to a limit, so a long-lived task cannot starve short ones. Threads left idle end on their
// own, so a burst does not leave hundreds of threads behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvane::util {

class BlockingPool {
public:
    static constexpr std::size_t default_max_threads = 512;
    static constexpr std::chrono::milliseconds default_idle_timeout{10'000};

    explicit BlockingPool(std::size_t max_threads = default_max_threads,
                          std::chrono::milliseconds idle_timeout = default_idle_timeout);
    // Runs every task already queued, including tasks that queued tasks spawn, then joins.
    ~BlockingPool();

    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // The result, or the exception the function threw, arrives through the future. The
    // function and everything it owns are destroyed before the future becomes ready, so a
    // Semaphore::Permit moved into it is already back once get() returns. Dropping the
    // future does not wait for the task, but loses whatever it threw. Once max_threads tasks
    // run at the same time, further tasks wait in order for a thread. Throws
    // std::system_error only when the pool has no thread at all and cannot start one.
    template <typename F>
    auto spawn(F&& function) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using Function = std::decay_t<F>;
        using Result = std::invoke_result_t<Function&>;
        std::promise<Result> promise;
        auto future = promise.get_future();
        enqueue([promise = std::move(promise),
                 function = Function(std::forward<F>(function))]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    run_and_drop(function);
                    promise.set_value();
                } else {
                    promise.set_value(run_and_drop(function));
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        return future;
    }

    // Threads alive now, busy or idle.
    std::size_t thread_count() const;

    // The most threads that ever run tasks at once.
    std::size_t max_threads() const { return max_threads_; }

private:
    // Moves the function into a local so that its captures die before the caller sets the
    // promise; a by-value parameter would live until the end of the caller's full-expression.
    template <typename Function>
    static std::invoke_result_t<Function&> run_and_drop(Function& function) {
        Function local = std::move(function);
        return std::invoke(local);
    }

    void enqueue(std::move_only_function<void()> task);
    void start_thread();
    void work(std::uint64_t id);
    void join_exited();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    // Threads not running a task, counted from the moment they are started; a task is queued
    // without a new thread only while there are at least as many of these as queued tasks.
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::unordered_map<std::uint64_t, std::jthread> workers_;
    // A thread cannot join itself: one that ends hands its handle over, to be joined by the
    // next spawn or by the destructor.
    std::vector<std::jthread> exited_;
};

}  // namespace sorvane::util
