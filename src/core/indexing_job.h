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

inline constexpr std::size_t indexing_queue_capacity = 256;

// The sending end of the indexing queue, shared by the commands that queue files.
using IndexingQueueHandle = util::Sender<IndexingJob>;

}  // namespace sorvane::core
