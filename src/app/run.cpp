#include "app/run.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/setup.h"
#include "core/embeddings_worker.h"
#include "core/indexing_worker.h"
#include "util/blocking_pool.h"
#include "util/exit_deadline.h"

namespace sorvane::app {

namespace {
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
}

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
        const AppState& state = *startup->state;
        for (auto& row : startup->pending_transcriptions)
            state.transcription->enqueue(row.file_id, std::move(row.file_path), std::move(row.language));
        // After the recovery, whose connection is back in the pool by now.
        indexing_worker.emplace(
            core::start_indexing_worker(state.app, state.data_dir, state.pool, std::move(startup->indexing_jobs), blocking,
                                        state.model_retry, state.indexing_worker_state));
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
