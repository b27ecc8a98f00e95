/*
 * Builds the start-up state in a fixed order: it finds and opens the database, creates the
 * indexing channel, clears partial model downloads, assembles AppState and then recovers
 * unfinished work from the database. The channel's sending half goes into the state for the
 * commands, and its receiving half goes back in Startup for the indexing worker. Any failure
 * returns its text at once, so nothing after it runs.
 */
#include "app/setup.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include "ai/model_manager.h"
#include "db/data_dir.h"
#include "db/init_db.h"
#include "log/log.h"

namespace sorvane::app {

namespace {
constexpr std::string_view target = "sorvane_lib";
}

std::expected<Startup, std::string> setup(std::shared_ptr<log::LogBuffer> log_buffer, std::shared_ptr<util::EventSink> app,
                                          util::ThreadPool& tasks, util::ThreadPool& library_writes,
                                          util::BlockingPool& blocking) {
    log::info(target, "setup: start");

    auto path = db::db_path();
    if (!path) return std::unexpected(path.error());
    log::info(target, fmt::format("setup: db_path = {}", path->string()));

    auto pool = db::init_db(*path);
    if (!pool) return std::unexpected(fmt::format("Failed to initialize database: {}", pool.error()));
    log::info(target, "setup: db init OK");

    // The channel is created with indexing_queue_capacity as its bound.
    auto [indexing_queue, indexing_jobs] = util::make_channel<core::IndexingJob>(core::indexing_queue_capacity);

    auto data_dir = db::app_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    log::info(target, fmt::format("setup: data_dir = {}", data_dir->string()));
    // Before the workers start: no download can be under way yet.
    ai::remove_partial_leftovers(db::models_dir(*data_dir));

    auto state = std::make_shared<AppState>(AppState{
        .pool = std::move(*pool),
        .log_buffer = std::move(log_buffer),
        .indexing_queue = std::move(indexing_queue),
        .embeddings = std::make_shared<ai::EmbeddingsState>(),
        .app = std::move(app),
        .data_dir = std::move(*data_dir),
        .tasks = tasks,
        .library_writes = library_writes,
        .blocking = blocking,
        .transcription = nullptr,
    });
    // Built from the state's own fields, because the locals were moved into the state above and
    // are now moved-from.
    state->transcription = std::make_shared<core::TranscriptionWorker>(state->app, state->pool, state->data_dir);

    RecoveredWork recovered;
    {
        auto connection = state->pool.get();
        if (!connection) return std::unexpected(fmt::format("DB pool error: {}", connection.error()));
        // A failed query ends setup, though the state above has already been built and is dropped
        // with it.
        auto found = recover_interrupted_work(**connection);
        if (!found) return std::unexpected(found.error());
        recovered = std::move(*found);
    }
    return Startup{std::move(state), std::move(indexing_jobs), std::move(recovered)};
}

}  // namespace sorvane::app
