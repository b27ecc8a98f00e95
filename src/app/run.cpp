#include "app/run.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app/setup.h"
#include "core/embeddings_worker.h"
#include "core/indexing_worker.h"
#include "core/transcription_worker.h"
#include "log/log.h"
#include "util/blocking_pool.h"
#include "util/exit_deadline.h"

namespace sorvane::app {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Queued before the indexing worker starts, which takes them in this order once its model is
// ready. The queue has room for far more files than a library holds; a file that finds it full
// stays 'pending' until it is queued again by hand.
void resume_indexing(core::IndexingQueueHandle& queue, std::vector<core::IndexingJob> jobs) {
    if (jobs.empty()) return;
    log::info("sorvane_lib", fmt::format("Start-up: {} files waiting to be indexed are queued again", jobs.size()));
    for (auto& job : jobs) {
        const std::int64_t file_id = job.file_id;
        if (!queue.try_send(std::move(job)))
            log::warn("sorvane_lib", fmt::format("File {} stays waiting: the indexing queue is full", file_id));
    }
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr failure;
    } job{&work, nullptr};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int code = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    if (code == 0)
        code = pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
                auto* running = static_cast<Job*>(argument);
                try {
                    (*running->work)();
                } catch (...) {
                    running->failure = std::current_exception();
                }
                return nullptr;
            },
            &job);
    pthread_attr_destroy(&attributes);
    if (code != 0) return std::unexpected(std::string("cannot start thread: ") + std::strerror(code));
    pthread_join(thread, nullptr);
    if (job.failure) {
        try {
            std::rethrow_exception(job.failure);
        } catch (const std::exception& error) {
            return std::unexpected(std::string(error.what()));
        } catch (...) {
            return std::unexpected(std::string("unknown failure"));
        }
    }
    return {};
}

std::expected<void, std::string> run(std::shared_ptr<log::LogBuffer> log_buffer, Shell& shell) {
    std::optional<AppContext> context;
    if (auto built = run_on_thread_with_stack(context_stack_bytes, [&] { context = generated_context(); }); !built)
        return std::unexpected("cannot build the application context: " + built.error());

    // Declared in the order they are needed, so that they go in the reverse: the workers are
    // stopped and waited for first, then the state is let go of, then the pools end.
    // Closing the window thus waits only for what cannot be cut short (a model load, a decoding
    // under way), and for no longer than the bound; files cut off stay 'processing' and the
    // next start's recovery sets them back.
    std::optional<util::ExitDeadline> teardown_deadline;
    util::ThreadPool tasks;
    util::ThreadPool library_writes{1};
    util::BlockingPool blocking;
    std::optional<Startup> startup;
    std::optional<util::StoppableTask> indexing_worker;
    std::optional<util::StoppableTask> embeddings_worker;
    auto setup_step = [&]() -> std::expected<void, std::string> {
        auto result = setup(log_buffer, shell.handle(), tasks, library_writes, blocking);
        if (!result) return std::unexpected(result.error());
        startup = std::move(*result);
        AppState& state = *startup->state;
        for (auto& row : startup->recovered.transcriptions)
            state.transcription->enqueue(row.file_id, std::move(row.file_path), std::move(row.language));
        resume_indexing(state.indexing_queue, std::move(startup->recovered.indexing));
        // After the recovery, whose connection is back in the pool by now. The state, and the
        // transcription worker with it, outlives this worker and every task it starts.
        indexing_worker.emplace(core::start_indexing_worker(
            state.app, state.data_dir, state.pool, std::move(startup->indexing_jobs), blocking, state.model_retry,
            state.indexing_worker_state, [pool = state.pool, &transcription = *state.transcription](std::int64_t file_id) {
                core::send_waiting_transcription(pool, transcription, file_id);
            }));
        embeddings_worker.emplace(core::start_embeddings_worker(state.app, state.data_dir, state.embeddings, blocking,
                                                                state.model_retry, state.embeddings_worker_state));
        return {};
    };
    auto invoke = [&](Call call) { return invoke_handler(std::move(call), startup->state); };
    auto ran = shell.run(*context, setup_step, invoke);
    teardown_deadline.emplace(teardown_bound, ran ? EXIT_SUCCESS : EXIT_FAILURE);
    return ran;
}

}  // namespace sorvane::app
