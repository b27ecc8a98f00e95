/*
 * A watcher thread waits out the bound; the destructor sets in_time_ under the lock, wakes the
 * watcher and joins it, otherwise the watcher reports and ends the process.
 */
#include "util/exit_deadline.h"

#include <cstdio>
#include <cstdlib>

namespace sorvane::util {

ExitDeadline::ExitDeadline(std::chrono::milliseconds bound, int exit_code) {
    watcher_ = std::thread([this, bound, exit_code] {
        std::unique_lock lock(mutex_);
        if (called_off_.wait_for(lock, bound, [this] { return in_time_; })) return;
        // stderr, not the log: the logging may be what is being torn down.
        std::fprintf(stderr, "sorvane: background work did not stop within %lld ms; ending without it\n",
                     static_cast<long long>(bound.count()));
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit runs no destructors or atexit handlers, so both streams are flushed by hand before
        // it.
        std::_Exit(exit_code);
    });
}

ExitDeadline::~ExitDeadline() {
    {
        std::lock_guard lock(mutex_);
        in_time_ = true;
    }
    called_off_.notify_one();
    watcher_.join();
}

}  // namespace sorvane::util
