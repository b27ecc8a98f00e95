/*
 * Holds the writes in a mutex-guarded deque: push appends at the back, and take_run removes the
 * longest leading run of one command, capped by that command's run limit.
 */
#include "app/write_queue.h"

namespace sorvane::app {

void WriteQueue::push(Write write) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(write));
}

std::vector<WriteQueue::Write> WriteQueue::take_run(const RunLimit& run_limit) {
    std::lock_guard lock(mutex_);
    std::vector<Write> run;
    if (waiting_.empty()) return run;
    const std::string_view command = waiting_.front().command;
    // A limit of 0 takes nothing and leaves the queue unchanged.
    const std::size_t limit = run_limit(command);
    while (!waiting_.empty() && run.size() < limit && waiting_.front().command == command) {
        run.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return run;
}

}  // namespace sorvane::app
