// A read-write lock that owns what it guards, so the data cannot be reached without holding
// it. Writer-preferring: once a writer waits, new readers queue behind it. glibc's
// std::shared_mutex prefers readers, and a steady stream of readers would starve writers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvane::util {

template <typename T>
class RwLock {
public:
    // Const access for as long as the guard lives. A thread must not take a second read
    // guard while holding one: a writer waiting in between would deadlock both.
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() {
            if (lock_) lock_->unlock_read();
        }

        const T& operator*() const { return lock_->value_; }
        const T* operator->() const { return &lock_->value_; }

    private:
        friend class RwLock;
        explicit ReadGuard(const RwLock* lock) : lock_(lock) {}
        const RwLock* lock_;
    };

    // Exclusive, mutable access for as long as the guard lives.
    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (lock_) lock_->unlock_write();
        }

        T& operator*() const { return lock_->value_; }
        T* operator->() const { return &lock_->value_; }

    private:
        friend class RwLock;
        explicit WriteGuard(RwLock* lock) : lock_(lock) {}
        RwLock* lock_;
    };

    RwLock() = default;
    explicit RwLock(T value) : value_(std::move(value)) {}
    template <typename... Args>
    explicit RwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    ReadGuard read() const {
        std::unique_lock lock(mutex_);
        readers_may_enter_.wait(lock, [this] { return !writer_active_ && waiting_writers_ == 0; });
        ++active_readers_;
        return ReadGuard(this);
    }

    // Fails when a writer holds the lock or waits for it.
    std::optional<ReadGuard> try_read() const {
        std::lock_guard lock(mutex_);
        if (writer_active_ || waiting_writers_ > 0) return std::nullopt;
        ++active_readers_;
        return ReadGuard(this);
    }

    WriteGuard write() {
        std::unique_lock lock(mutex_);
        ++waiting_writers_;
        writer_may_enter_.wait(lock, [this] { return !writer_active_ && active_readers_ == 0; });
        --waiting_writers_;
        writer_active_ = true;
        return WriteGuard(this);
    }

    std::optional<WriteGuard> try_write() {
        std::lock_guard lock(mutex_);
        if (writer_active_ || active_readers_ > 0) return std::nullopt;
        writer_active_ = true;
        return WriteGuard(this);
    }

private:
    void unlock_read() const {
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --active_readers_ == 0 && waiting_writers_ > 0;
        }
        if (last) writer_may_enter_.notify_one();
    }

    void unlock_write() {
        bool writers_waiting = false;
        {
            std::lock_guard lock(mutex_);
            writer_active_ = false;
            writers_waiting = waiting_writers_ > 0;
        }
        // Readers are let in only when no writer waits; otherwise the next writer goes first
        // and wakes them when it is done.
        if (writers_waiting) writer_may_enter_.notify_one();
        else readers_may_enter_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable readers_may_enter_;
    mutable std::condition_variable writer_may_enter_;
    mutable std::size_t active_readers_ = 0;
    std::size_t waiting_writers_ = 0;
    bool writer_active_ = false;
    T value_{};
};

}  // namespace sorvane::util
