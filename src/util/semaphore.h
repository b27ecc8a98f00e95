// Counting semaphore whose permits are owned objects: a permit can be moved into a task on
// another thread and comes back when that task's state is destroyed, however the task ends.
// The count lives in shared state held by every permit, so a permit may outlive the
// Semaphore it came from, and copies of a Semaphore share the same permits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvane::util {

class Semaphore {
    struct State {
        explicit State(std::size_t permits) : available(permits) {}
        std::mutex mutex;
        std::condition_variable released;
        std::size_t available;
    };

public:
    class Permit {
    public:
        Permit(Permit&& other) noexcept = default;
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        // Gives the permit back early; the destructor then does nothing.
        void release() noexcept {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                ++state_->available;
            }
            state_->released.notify_one();
            state_.reset();
        }

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
    };

    explicit Semaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

    // Waits for a free permit.
    Permit acquire() {
        std::unique_lock lock(state_->mutex);
        state_->released.wait(lock, [this] { return state_->available > 0; });
        --state_->available;
        return Permit(state_);
    }

    std::optional<Permit> try_acquire() {
        std::lock_guard lock(state_->mutex);
        if (state_->available == 0) return std::nullopt;
        --state_->available;
        return Permit(state_);
    }

    // Permits free at this moment; only a hint, since other threads may change it at once.
    std::size_t available() const {
        std::lock_guard lock(state_->mutex);
        return state_->available;
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace sorvane::util
