// An application handle that records every event it is asked to emit, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"

namespace sorvane::test {

struct Emitted {
    std::string event;
    std::string payload;

    bool operator==(const Emitted&) const = default;
};

inline void PrintTo(const Emitted& emitted, std::ostream* out) { *out << emitted.event << " " << emitted.payload; }

// Records every event; an optional hook runs inside emit, on the emitting thread.
class RecordingApp : public util::EventSink {
public:
    std::function<void(const Emitted&)> hook;

    void emit(std::string_view event, std::string payload_json) override {
        Emitted emitted{std::string(event), std::move(payload_json)};
        if (hook) hook(emitted);
        {
            std::lock_guard lock(mutex_);
            events_.push_back(emitted);
        }
        changed_.notify_all();
    }

    std::vector<Emitted> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until `count` events of that name have come; false after a minute.
    bool wait_for(std::string_view event, std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
            std::size_t seen = 0;
            for (const auto& e : events_) seen += e.event == event ? 1 : 0;
            return seen >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> events_;
};

}  // namespace sorvane::test
