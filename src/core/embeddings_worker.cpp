#include "core/embeddings_worker.h"

#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ai/class_embeddings.h"
#include "ai/model_manager.h"
#include "log/log.h"
#include "util/blocking_call.h"
#include "util/json_writer.h"

namespace sorvane::core {

namespace {

constexpr std::string_view log_target = "sorvane_lib";

// A stop between steps ends the worker without a message: the application is going away.
struct Stopped {};
using StepError = std::variant<std::string, Stopped>;

std::expected<ai::Embedder, StepError> load_embedder(const std::filesystem::path& data_dir, util::EventSink& app,
                                                     util::BlockingPool& blocking, std::stop_token stop) {
    // A stop abandons a download under way; its failure is then the stop, not an error.
    auto model_path = ai::ensure_minilm_model(data_dir, app, stop);
    if (stop.stop_requested()) return std::unexpected(Stopped{});
    if (!model_path) return std::unexpected(model_path.error());
    auto tokenizer_path = ai::ensure_minilm_tokenizer(data_dir, app, stop);
    if (stop.stop_requested()) return std::unexpected(Stopped{});
    if (!tokenizer_path) return std::unexpected(tokenizer_path.error());
    // A crash of the loading comes back as a text; a file that fails to load is set aside, so
    // that the next attempt fetches it again rather than failing on it for good.
    // A file that loads but is not what it must be (another model, a tokenizer that fails on
    // its first text) counts as one that does not load.
    auto loaded = util::wait_blocking(blocking, [&]() -> std::expected<ai::MiniLm, std::string> {
        auto minilm = ai::load_minilm(*model_path, *tokenizer_path);
        auto checked = minilm ? ai::check_minilm(*minilm, *model_path, *tokenizer_path)
                              : std::expected<void, ai::FileLoadError>(std::unexpected(minilm.error()));
        if (checked) return *std::move(minilm);
        ai::set_aside_unloadable(checked.error().file, checked.error().text);
        return std::unexpected(checked.error().text);
    });
    if (!loaded) return std::unexpected(loaded.error());
    if (stop.stop_requested()) return std::unexpected(Stopped{});
    auto class_names = ai::ensure_class_map(data_dir, stop);
    if (stop.stop_requested()) return std::unexpected(Stopped{});
    if (!class_names) return std::unexpected(class_names.error());

    auto session = std::make_shared<ai::LockedSession>(std::move(loaded->session));
    auto tokenizer = std::make_shared<const ai::Tokenizer>(std::move(loaded->tokenizer));
    auto class_embeddings = util::wait_blocking(blocking, [&]() -> std::expected<ai::ClassEmbeddings, std::string> {
        auto computed = ai::load_class_embeddings(data_dir, *session, *tokenizer, *class_names);
        if (computed) return *std::move(computed);
        // A class name the pair cannot embed is the fault of the file that failed on it.
        if (computed.error().fault == ai::EmbeddingFault::tokenizer) ai::set_aside_unloadable(*tokenizer_path, computed.error().text);
        if (computed.error().fault == ai::EmbeddingFault::model) ai::set_aside_unloadable(*model_path, computed.error().text);
        return std::unexpected(computed.error().text);
    });
    if (!class_embeddings) return std::unexpected(class_embeddings.error());
    return ai::Embedder{std::move(session), std::move(tokenizer),
                        std::make_shared<const ai::ClassEmbeddings>(*std::move(class_embeddings))};
}

}  // namespace

void embeddings_worker(std::shared_ptr<util::EventSink> app, std::filesystem::path data_dir,
                       std::shared_ptr<ai::EmbeddingsState> state, util::BlockingPool& blocking, std::stop_token stop,
                       util::RetrySignal* retry, util::WorkerState* worker_state) {
    if (stop.stop_requested()) return;
    auto seen = retry == nullptr ? 0 : retry->requests();
    auto embedder = load_embedder(data_dir, *app, blocking, stop);
    while (!embedder) {
        const auto* error = std::get_if<std::string>(&embedder.error());
        if (error == nullptr) return;
        if (worker_state != nullptr) worker_state->failed(*error);
        log::error(log_target, fmt::format("Embeddings worker failed to start: {}", *error));
        util::JsonWriter json;
        json.value(*error);
        app->emit("embeddings-error", std::move(json).take());
        if (retry == nullptr || !retry->wait_beyond(seen, stop, *error)) return;
        seen = retry->requests();
        if (worker_state != nullptr) worker_state->starting();
        log::info(log_target, "Embeddings worker: trying again");
        embedder = load_embedder(data_dir, *app, blocking, stop);
    }
    log::info(log_target, fmt::format("MiniLM loaded. {} class embeddings ready.", embedder->class_embeddings->size()));
    *state->write() = *std::move(embedder);
    if (worker_state != nullptr) worker_state->ready();
    app->emit("embeddings-ready", "null");
}

util::StoppableTask start_embeddings_worker(std::shared_ptr<util::EventSink> app, std::filesystem::path data_dir,
                                            std::shared_ptr<ai::EmbeddingsState> state,
                                            util::BlockingPool& blocking, std::shared_ptr<util::RetrySignal> retry,
                                            std::shared_ptr<util::WorkerState> worker_state) {
    return util::StoppableTask(blocking, [app = std::move(app), data_dir = std::move(data_dir), state = std::move(state),
                                          &blocking, retry = std::move(retry),
                                          worker_state = std::move(worker_state)](std::stop_token stop) mutable {
        embeddings_worker(std::move(app), std::move(data_dir), std::move(state), blocking, stop, retry.get(),
                          worker_state.get());
    });
}

}  // namespace sorvane::core
