// The library's writes in the order they were asked for, waiting for the one thread that lands
// them. A run of calls of one command asked one after another may be taken together: a
// select-all delete asks for thousands of removals at once, and they land in a few transactions
// instead of thousands, while every other write still lands in its place in the order.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/call.h"

namespace sorvane::app {

class WriteQueue {
public:
    struct Write {
        std::string_view command;
        Call call;
    };
    // How many calls of a command may land together: 1 for a command that lands alone.
    using RunLimit = std::function<std::size_t(std::string_view command)>;

    void push(Write write);

    // The write asked first, with the calls of the same command asked right after it, up to the
    // command's run limit. Empty when an earlier take already got them.
    std::vector<Write> take_run(const RunLimit& run_limit);

private:
    std::mutex mutex_;
    std::deque<Write> waiting_;
};

}  // namespace sorvane::app
