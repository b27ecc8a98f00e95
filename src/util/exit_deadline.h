// A bound on how long the process may take to end once it has been asked to.
//
// A thread stuck in the file system (a hung network mount) can be neither woken nor cut
// short, and waiting for it would keep the process alive with its window gone. Past the bound
// the process ends without it: every database change is committed or rolled back by SQLite
// itself, and work cut off is recovered at the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sorvane::util {

class ExitDeadline {
public:
    // From now on, unless destroyed sooner, the process ends with `exit_code` after `bound`,
    // saying so on standard error.
    ExitDeadline(std::chrono::milliseconds bound, int exit_code);
    // The ending was in time: the deadline is called off.
    ~ExitDeadline();

    ExitDeadline(const ExitDeadline&) = delete;
    ExitDeadline& operator=(const ExitDeadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable called_off_;
    bool in_time_ = false;
    std::thread watcher_;
};

}  // namespace sorvane::util
