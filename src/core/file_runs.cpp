/*
 * Keeps, under one mutex, the file ids with a run under way and at most one job queued behind
 * each.
 */
#include "core/file_runs.h"

#include <utility>

namespace sorvane::core {

bool FileRuns::start_or_wait(IndexingJob& job) {
    std::lock_guard lock(mutex_);
    auto [entry, idle] = under_way_.try_emplace(job.file_id);
    if (!idle) entry->second = std::move(job);
    return idle;
}

std::optional<IndexingJob> FileRuns::next_after(std::int64_t file_id) {
    std::lock_guard lock(mutex_);
    auto entry = under_way_.find(file_id);
    if (entry == under_way_.end()) return std::nullopt;
    auto next = std::exchange(entry->second, std::nullopt);
    // An empty entry means no job waited, so the file goes idle.
    if (!next) under_way_.erase(entry);
    return next;
}

}  // namespace sorvane::core
