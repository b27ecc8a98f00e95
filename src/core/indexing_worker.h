// The indexing worker: the one long-lived task that loads the sound-event model and then turns
// queued jobs into indexed files, at most max_concurrent_indexing of them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/indexing_job.h"
#include "db/pool.h"
#include "util/blocking_pool.h"
#include "util/channel.h"
#include "util/event_sink.h"
#include "util/retry_signal.h"
#include "util/stoppable_task.h"
#include "util/worker_state.h"

namespace sorvane::core {

inline constexpr std::size_t default_max_concurrent_indexing = 2;

// What follows the end of a file's indexing, given the file's id.
using AfterIndexing = std::function<void(std::int64_t file_id)>;

// Makes sure yamnet.onnx and the class map are in the data folder's models folder, loads the
// model, emits "indexing-worker-ready" and serves the queue until every sender is gone or
// `stop` is requested; each job runs index_file as its own task on `blocking`, and the worker
// returns only once every such task has ended. A start failure emits "indexing-worker-error"
// with its text; the worker then waits for a request on `retry`, keeping the queue, and starts
// over. Without `retry` it ends, dropping the receiver so that later sends fail. A stop during
// the start (a download under way is abandoned) ends it without either event. A model file
// that is present but cannot be loaded is moved aside, so that the next attempt fetches it
// again. `state`, when given, follows the start for a page that missed the events. `after_file`,
// when given, is called with the file's id each time a file's indexing has ended ('ready' or
// 'error'; not when it was stopped), on that file's task. Blocks its thread for as long as it
// serves.
void indexing_worker(std::shared_ptr<util::EventSink> app, std::filesystem::path data_dir, db::DbPool pool,
                     util::Receiver<IndexingJob> jobs, util::BlockingPool& blocking, std::stop_token stop = {},
                     util::RetrySignal* retry = nullptr, util::WorkerState* state = nullptr,
                     AfterIndexing after_file = {});

// Starts indexing_worker on a thread of the blocking pool, which must outlive the task. Letting
// go of the task stops the worker and waits until it and every task it started have ended, so
// nothing it runs touches the data folder, the database or the application afterwards. Jobs
// still queued are left: their files stay 'pending'.
[[nodiscard]] util::StoppableTask start_indexing_worker(std::shared_ptr<util::EventSink> app,
                                                        std::filesystem::path data_dir, db::DbPool pool,
                                                        util::Receiver<IndexingJob> jobs, util::BlockingPool& blocking,
                                                        std::shared_ptr<util::RetrySignal> retry = nullptr,
                                                        std::shared_ptr<util::WorkerState> state = nullptr,
                                                        AfterIndexing after_file = {});

// The sound-event model's intra-op threads: one chunk is in the model at a time, so its runs
// spread over every physical core but one, which stays for the decoding that runs beside them,
// the storage and the interface (at least one thread).
int yamnet_intra_op_threads();

// The stored max_concurrent_indexing; none when it is missing, unreadable or not a number.
std::optional<std::uint64_t> read_max_concurrent_indexing(const db::DbPool& pool);

// An optional "+" and one or more ASCII digits, nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> parse_max_concurrent_indexing(std::string_view text);

// How many files may be indexed at once on a blocking pool of `pool_threads`: the setting, or
// 2 when it is absent or 0 (no permit at all would leave every job waiting for good), but at
// most a quarter of the pool (at least 1). Each file holds two of the pool's threads (its own
// and the decoding or model run it waits for), and half the pool stays for everything else: a
// pool filled with files would leave their decoding and model runs without a thread for good.
std::size_t indexing_permits(std::optional<std::uint64_t> setting, std::size_t pool_threads);

}  // namespace sorvane::core
