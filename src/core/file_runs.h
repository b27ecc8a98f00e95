// The files being indexed, so that no file is indexed by two runs side by side: each run
// clears the file's events at its start, so two at once would store every event twice.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/indexing_job.h"

namespace sorvane::core {

class FileRuns {
public:
    // True: the file was idle and is now under way; the caller runs `job`. False: `job` was
    // taken to wait for the run under way. Of the jobs waiting for one file only the latest is
    // kept: its run replaces whatever an earlier one would store.
    bool start_or_wait(IndexingJob& job);

    // Called as a run of the file ends: the job that waited for it, which the caller runs next
    // (the file stays under way), or none, and the file is idle again.
    std::optional<IndexingJob> next_after(std::int64_t file_id);

private:
    std::mutex mutex_;
    // Every file under way, with the job waiting for it, if any.
    std::unordered_map<std::int64_t, std::optional<IndexingJob>> under_way_;
};

}  // namespace sorvane::core
