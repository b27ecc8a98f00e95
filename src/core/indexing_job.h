// One file waiting to be indexed, as the indexing queue carries it.
#pragma once

#include <cstdint>
#include <string>

#include "util/channel.h"

namespace sorvane::core {

struct IndexingJob {
    std::int64_t file_id = 0;
    std::string file_path;
};

// queue_file waits while the queue is full, and the worker takes no job until its model has
// loaded (fetched first, or not at all without a network). With room for a few hundred, a
// bigger drop stopped there and held a task thread per waiting file; a job is a few hundred
// bytes, so a bound past any drop a person makes costs little memory.
inline constexpr std::size_t indexing_queue_capacity = 65'536;

// The sending end of the indexing queue, shared by the commands that queue files.
using IndexingQueueHandle = util::Sender<IndexingJob>;

}  // namespace sorvane::core
