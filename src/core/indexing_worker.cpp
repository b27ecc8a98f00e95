/*
 * Loads the sound-event model, trying again on request after each failed start, and then serves
 * the indexing queue. Each received job first goes through FileRuns, then takes a permit from a
 * semaphore sized by indexing_permits, and then runs as a task on the blocking pool. That task
 * indexes its file and then any jobs queued behind it for the same file. The worker keeps its
 * tasks' futures and waits for all of them before it returns, so the pool, model, application and
 * FileRuns it lends them outlive every task.
 */
#include "core/indexing_worker.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai/model_manager.h"
#include "ai/onnx_session.h"
#include "ai/physical_cores.h"
#include "ai/yamnet.h"
#include "core/file_runs.h"
#include "core/index_file.h"
#include "log/log.h"
#include "util/blocking_call.h"
#include "util/json_writer.h"
#include "util/semaphore.h"

namespace sorvane::core {

namespace {

constexpr std::string_view log_target = "sorvane_lib";

// Each step returns the first failure's text. Fetching the model file and the class names observes
// `stop`. The session is built and checked on a blocking-pool thread with the count from
// yamnet_intra_op_threads.
std::expected<std::shared_ptr<ai::YamnetModel>, std::string> load_model(const std::filesystem::path& data_dir,
                                                                        util::EventSink& app,
                                                                        util::BlockingPool& blocking,
                                                                        const std::stop_token& stop) {
    auto model_path = ai::ensure_yamnet_model(data_dir, app, stop);
    if (!model_path) return std::unexpected(model_path.error());
    auto class_names = ai::ensure_class_map(data_dir, stop);
    if (!class_names) return std::unexpected(class_names.error());
    const int threads = yamnet_intra_op_threads();
    // A file that loads but is another model is treated as one that does not load.
    auto session = util::wait_blocking(blocking, [path = *model_path, threads]() -> std::expected<ai::OnnxSession, std::string> {
        auto loaded = ai::OnnxSession::load(path, threads);
        if (!loaded) return loaded;
        if (auto checked = ai::check_yamnet_session(*loaded, path.filename().string()); !checked)
            return std::unexpected(checked.error());
        return loaded;
    });
    // A load failure and a failed model check both arrive here as one error, so both set the file
    // aside.
    if (!session) {
        ai::set_aside_unloadable(*model_path, session.error());
        return std::unexpected(session.error());
    }
    ai::log_session_io("YAMNet", *session);
    log::info(log_target, fmt::format("YAMNet intra-op threads: {}", threads));
    // Each task captures its own copy of this shared pointer, so the model lives until the last
    // task holding it ends.
    return std::make_shared<ai::YamnetModel>(std::move(*session), std::move(*class_names));
}

// The payload is the error text alone, written as a JSON string.
void report_start_failure(util::EventSink& app, const std::string& error) {
    log::error(log_target, fmt::format("Indexing worker failed to start: {}", error));
    util::JsonWriter json;
    json.value(error);
    app.emit("indexing-worker-error", std::move(json).take());
}

}  // namespace

void indexing_worker(std::shared_ptr<util::EventSink> app, std::filesystem::path data_dir, db::DbPool pool,
                     util::Receiver<IndexingJob> jobs, util::BlockingPool& blocking, std::stop_token stop,
                     util::RetrySignal* retry, util::WorkerState* state, AfterIndexing after_file) {
    // The request count is taken before each load, so wait_beyond compares against the count from
    // before the attempt it follows.
    auto seen = retry == nullptr ? 0 : retry->requests();
    auto model = load_model(data_dir, *app, blocking, stop);
    // A stop during a failed load ends the loop without the error event. A missing `retry`, or a
    // wait_beyond that returns false, returns at once.
    while (!model && !stop.stop_requested()) {
        if (state != nullptr) state->failed(model.error());
        report_start_failure(*app, model.error());
        if (retry == nullptr || !retry->wait_beyond(seen, stop, model.error())) return;
        seen = retry->requests();
        if (state != nullptr) state->starting();
        log::info(log_target, "Indexing worker: trying again");
        model = load_model(data_dir, *app, blocking, stop);
    }
    // This check is reached even when the load succeeded, so a stop that came during it still ends
    // the worker without "indexing-worker-ready".
    if (stop.stop_requested()) {
        log::info(log_target, "Indexing worker stopped before it was ready");
        return;
    }
    log::info(log_target, fmt::format("YAMNet model loaded ({} classes). Indexing worker ready.",
                                      (*model)->class_names().size()));
    if (state != nullptr) state->ready();
    app->emit("indexing-worker-ready", "null");

    // The setting is read once, here. A later change does not reach a worker that is already
    // serving.
    const auto setting = read_max_concurrent_indexing(pool);
    const std::size_t permit_count = indexing_permits(setting, blocking.max_threads());
    // With a pool of 16 threads and a setting of 8, permit_count is 4 and this warns. With a
    // missing setting nothing is logged.
    if (setting && *setting > permit_count)
        log::warn(log_target, fmt::format("max_concurrent_indexing is {}, more than the {} threads for blocking work can "
                                          "serve: indexing {} files at once",
                                          *setting, blocking.max_threads(), permit_count));
    util::Semaphore permits(permit_count);
    FileRuns runs;
    // Kept so that the worker ends only after its tasks: each holds the pool, the model and the
    // application, works in the data folder and uses `runs`.
    std::vector<std::future<void>> running;
    // The loop runs until recv returns nothing, once every sender is gone or `stop` is requested.
    while (auto job = jobs.recv(stop)) {
        // A refused job is not spawned here. The task already running for that file takes it later
        // through runs.next_after.
        if (!runs.start_or_wait(*job)) continue;
        // A received job waits here, not in the queue, while every permit is held.
        auto permit = permits.acquire();
        // acquire can block for as long as a file takes, so `stop` is checked again after it.
        if (stop.stop_requested()) break;
        // Finished futures are dropped on each new job, so `running` does not keep one per file
        // ever served. wait_for(0) never blocks.
        std::erase_if(running, [](const std::future<void>& task) {
            return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        // The task keeps its permit for the jobs that waited for its file, one after another.
        running.push_back(blocking.spawn([job = std::move(*job), permit = std::move(permit), pool, app,
                                          model = *model, &blocking, &runs, &after_file, stop]() mutable {
            const std::int64_t file_id = job.file_id;
            // The chain starts with the task's own job and then asks runs.next_after for a job
            // queued for the same file. It ends when there is none or `stop` is requested.
            for (std::optional<IndexingJob> next = std::move(job); next && !stop.stop_requested();
                 next = runs.next_after(file_id)) {
                index_file(std::move(*next), pool, *app, *model, blocking, stop);
                // A file whose indexing was cut short by `stop` gets no after_file call.
                if (after_file && !stop.stop_requested()) after_file(file_id);
            }
        }));
    }
    // The wait also covers tasks that have already finished, which return at once.
    for (const auto& task : running) task.wait();
    if (stop.stop_requested()) log::info(log_target, "Indexing worker stopped");
}

util::StoppableTask start_indexing_worker(std::shared_ptr<util::EventSink> app, std::filesystem::path data_dir,
                                          db::DbPool pool, util::Receiver<IndexingJob> jobs,
                                          util::BlockingPool& blocking, std::shared_ptr<util::RetrySignal> retry,
                                          std::shared_ptr<util::WorkerState> state, AfterIndexing after_file) {
    // `retry` and `state` stay alive through their shared pointers held in the lambda. They are
    // handed to the worker as raw pointers that may be null.
    return util::StoppableTask(blocking, [app = std::move(app), data_dir = std::move(data_dir), pool = std::move(pool),
                                          jobs = std::move(jobs), &blocking, retry = std::move(retry),
                                          state = std::move(state),
                                          after_file = std::move(after_file)](std::stop_token stop) mutable {
        indexing_worker(std::move(app), std::move(data_dir), std::move(pool), std::move(jobs), blocking, stop,
                        retry.get(), state.get(), std::move(after_file));
    });
}

int yamnet_intra_op_threads() {
    // One core gives max(1, 2) - 1 = 1 thread, and eight cores give 7.
    return static_cast<int>(std::max<std::size_t>(ai::physical_core_count(), 2) - 1);
}

// Every failure, a missing row and a NULL value all give none, which indexing_permits treats as
// the default.
std::optional<std::uint64_t> read_max_concurrent_indexing(const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::nullopt;
    auto statement = (*connection)->prepare("SELECT value FROM settings WHERE key = 'max_concurrent_indexing'");
    if (!statement) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    auto value = statement->column<std::optional<std::string>>(0);
    if (!value || !*value) return std::nullopt;
    return parse_max_concurrent_indexing(**value);
}

std::optional<std::uint64_t> parse_max_concurrent_indexing(std::string_view text) {
    // The digit check rejects "-", spaces and "0x". "+5" gives 5, and "+" alone is empty and gives
    // none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A value past 2^64 - 1, such as "18446744073709551616", makes from_chars report out of range
    // and gives none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::size_t indexing_permits(std::optional<std::uint64_t> setting, std::size_t pool_threads) {
    // With a pool of 16, most is 4: a setting of 0 gives 2, and 10 gives 4. With a pool of 3, most
    // is max(0, 1) = 1.
    const std::uint64_t most = std::max<std::size_t>(pool_threads / 4, 1);
    const std::uint64_t wanted = !setting || *setting == 0 ? default_max_concurrent_indexing : *setting;
    return static_cast<std::size_t>(std::min(wanted, most));
}

}  // namespace sorvane::core
