#include "util/blocking_pool.h"

#include <system_error>

namespace sorvane::util {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A task still running may spawn another and so start a thread: collect until none is left.
    for (;;) {
        std::vector<std::jthread> joining;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, thread] : workers_) joining.push_back(std::move(thread));
            workers_.clear();
            for (auto& thread : exited_) joining.push_back(std::move(thread));
            exited_.clear();
        }
        if (joining.empty()) return;
        joining.clear();  // joins
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void BlockingPool::enqueue(std::move_only_function<void()> task) {
    join_exited();
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() + 1 > idle_ && workers_.size() < max_threads_) {
            try {
                start_thread();
            } catch (const std::system_error&) {
                // Out of threads: the task waits for a busy one, unless there is none at all.
                if (workers_.empty()) throw;
            }
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

// Called with mutex_ held; the new thread waits for it before looking at anything.
void BlockingPool::start_thread() {
    const std::uint64_t id = next_id_++;
    // The entry exists before the thread does: were the map to fail after the thread started,
    // destroying the thread would join it while it waits for the lock we hold.
    auto slot = workers_.try_emplace(id).first;
    try {
        slot->second = std::jthread([this, id] { work(id); });
    } catch (...) {
        workers_.erase(slot);
        throw;
    }
    ++idle_;
}

void BlockingPool::work(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
        if (!woken || queue_.empty()) break;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        lock.unlock();
        // The task wraps a promise and catches everything itself.
        task();
        task = nullptr;
        lock.lock();
        ++idle_;
    }
    --idle_;
    // Absent when the destructor has already taken the handle to join it.
    if (auto self = workers_.find(id); self != workers_.end()) {
        exited_.push_back(std::move(self->second));
        workers_.erase(self);
    }
}

void BlockingPool::join_exited() {
    std::vector<std::jthread> joining;
    {
        std::lock_guard lock(mutex_);
        joining.swap(exited_);
    }
    // Outside the lock: the exiting threads have released it, but joining may still wait a
    // moment for them to return.
}

}  // namespace sorvane::util
