// A bounded channel from many producers to one consumer. The bound is the back-pressure: a
// producer faster than its consumer waits instead of piling up memory. Each side learns when
// the other is gone, so neither waits for ever on a partner that no longer exists.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace sorvane::util {

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t bound) : capacity(bound) {}

    std::mutex mutex;
    // _any: the receiver may also wait on a stop token.
    std::condition_variable_any not_empty;
    std::condition_variable not_full;
    std::deque<T> queue;
    const std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

enum class TrySendErrorKind { Full, Closed };

// A failed try_send hands the value back together with the reason.
template <typename T>
struct TrySendError {
    TrySendErrorKind kind;
    T value;
};

enum class TryRecvError { Empty, Disconnected };

// Copies share the channel; the receiver sees the end of input once the last copy is gone.
// A moved-from Sender may only be destroyed or assigned to.
template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    // By value: serves as copy and move assignment, and the old channel is let go of by the
    // parameter's destructor.
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits while the channel is full. Fails, giving the value back, once the receiver is
    // gone, including while waiting.
    std::expected<void, T> send(T value) {
        std::unique_lock lock(state_->mutex);
        state_->not_full.wait(lock, [this] {
            return !state_->receiver_alive || state_->queue.size() < state_->capacity;
        });
        if (!state_->receiver_alive) return std::unexpected(std::move(value));
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->not_empty.notify_one();
        return {};
    }

    // Never waits.
    std::expected<void, TrySendError<T>> try_send(T value) {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive)
            return std::unexpected(TrySendError<T>{TrySendErrorKind::Closed, std::move(value)});
        if (state_->queue.size() >= state_->capacity)
            return std::unexpected(TrySendError<T>{TrySendErrorKind::Full, std::move(value)});
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->not_empty.notify_one();
        return {};
    }

    // True once the receiver is gone; nothing sent can arrive any more.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() noexcept {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->not_empty.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// Dropping the receiver closes the channel: waiting senders are woken with an error and the
// values still queued are destroyed with it. A moved-from Receiver may only be destroyed or
// assigned to.
template <typename T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the next value; nullopt once every sender is gone and nothing is left.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait(lock, [this] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        return pop(lock);
    }

    // As recv(), but also nullopt once `stop` is requested, waiting or not; what is queued
    // stays queued.
    std::optional<T> recv(std::stop_token stop) {
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait(lock, stop, [this] { return !state_->queue.empty() || state_->senders == 0; });
        if (stop.stop_requested() || state_->queue.empty()) return std::nullopt;
        return pop(lock);
    }

    // As recv(stop), waiting at most `timeout`: Empty when it passed (or stop was requested)
    // with nothing queued, Disconnected once every sender is gone and nothing is left.
    template <typename Rep, typename Period>
    std::expected<T, TryRecvError> recv_for(std::stop_token stop, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait_for(lock, stop, timeout, [this] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty() || stop.stop_requested())
            return std::unexpected(state_->senders == 0 && state_->queue.empty() ? TryRecvError::Disconnected
                                                                                 : TryRecvError::Empty);
        return pop(lock);
    }

    // Never waits.
    std::expected<T, TryRecvError> try_recv() {
        std::unique_lock lock(state_->mutex);
        if (state_->queue.empty())
            return std::unexpected(state_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
        return pop(lock);
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    T pop(std::unique_lock<std::mutex>& lock) {
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        lock.unlock();
        state_->not_full.notify_one();
        return value;
    }

    void release() noexcept {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_->not_full.notify_all();
        state_.reset();
        // The dropped values are destroyed here, outside the lock: their destructors may
        // reach for other locks, or even for this channel.
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity is the number of values that may wait in the channel; it must be at least 1.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("make_channel: capacity must be at least 1");
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace sorvane::util
