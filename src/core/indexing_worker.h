// The indexing worker: the one long-lived task that loads the sound-event model and then turns
// queued jobs into indexed files, at most max_concurrent_indexing of them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "core/indexing_job.h"
#include "db/pool.h"
#include "util/blocking_pool.h"
#include "util/channel.h"

namespace sorvane::core {

inline constexpr std::size_t default_max_concurrent_indexing = 2;

// Makes sure yamnet.onnx and the class map are in the data folder's models folder, loads the
// model, emits "indexing-worker-ready" and serves the queue until every sender is gone; each
// job runs index_file as its own task on `blocking`. A start failure emits
// "indexing-worker-error" with its text and ends the worker, dropping the receiver so that
// later sends fail. Blocks its thread for as long as it serves.
void indexing_worker(std::shared_ptr<app::AppHandle> app, std::filesystem::path data_dir, db::DbPool pool,
                     util::Receiver<IndexingJob> jobs, util::BlockingPool& blocking);

// Starts indexing_worker on a thread of the blocking pool and returns at once.
void start_indexing_worker(std::shared_ptr<app::AppHandle> app, std::filesystem::path data_dir, db::DbPool pool,
                           util::Receiver<IndexingJob> jobs, util::BlockingPool& blocking);

// The stored max_concurrent_indexing; none when it is missing, unreadable or not a number.
std::optional<std::uint64_t> read_max_concurrent_indexing(const db::DbPool& pool);

// An optional "+" and one or more ASCII digits, nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> parse_max_concurrent_indexing(std::string_view text);

// How many files may be indexed at once: the setting, or 2 when it is absent or 0 (no permit
// at all would leave every job waiting for good).
std::size_t indexing_permits(std::optional<std::uint64_t> setting);

}  // namespace sorvane::core
