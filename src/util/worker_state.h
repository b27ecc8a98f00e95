// What a long-lived worker has reached, readable at any time: its ready and error events go
// out once, and a page that starts listening later asks for this instead.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace sorvane::util {

struct WorkerStateView {
    bool ready = false;
    std::optional<std::string> error = {};  // the last start failure, until the worker tries again
};

class WorkerState {
public:
    void starting() { set({}); }
    void ready() { set({.ready = true}); }
    void failed(std::string error) { set({.error = std::move(error)}); }

    WorkerStateView view() const {
        std::lock_guard lock(mutex_);
        return view_;
    }

private:
    void set(WorkerStateView view) {
        std::lock_guard lock(mutex_);
        view_ = std::move(view);
    }

    mutable std::mutex mutex_;
    WorkerStateView view_;
};

}  // namespace sorvane::util
