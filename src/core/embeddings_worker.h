// The embeddings worker: the one task that makes the sentence-embedding model present, loads
// it with the sound-class vectors and publishes them for the free-text search.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "ai/embeddings.h"
#include "util/blocking_pool.h"
#include "util/event_sink.h"
#include "util/retry_signal.h"
#include "util/stoppable_task.h"
#include "util/worker_state.h"

namespace sorvane::core {

// Makes minilm.onnx and minilm_tokenizer.json present (with progress events), loads them,
// makes the class map present, loads or computes the class vectors, puts the Embedder into
// `state` in one write and emits "embeddings-ready". The first failure is logged, emitted as
// "embeddings-error" with its text, leaving `state` empty; the worker then waits for a request
// on `retry` and starts over (without `retry` it ends). Model loading and the class vectors run
// on `blocking`. Once `stop` is requested the worker ends before its next step, silently. A
// model or tokenizer file that is present but cannot be loaded is moved aside, so that the
// next attempt fetches it again. `worker_state`, when given, follows the start for a page that
// missed the events.
void embeddings_worker(std::shared_ptr<util::EventSink> app, std::filesystem::path data_dir,
                       std::shared_ptr<ai::EmbeddingsState> state, util::BlockingPool& blocking,
                       std::stop_token stop = {}, util::RetrySignal* retry = nullptr,
                       util::WorkerState* worker_state = nullptr);

// Starts embeddings_worker on a thread of the blocking pool, which must outlive the task.
// Letting go of the task stops the worker (a download under way is abandoned) and waits until
// it has ended, so nothing it runs touches the data folder or the application afterwards.
[[nodiscard]] util::StoppableTask start_embeddings_worker(std::shared_ptr<util::EventSink> app,
                                                          std::filesystem::path data_dir,
                                                          std::shared_ptr<ai::EmbeddingsState> state,
                                                          util::BlockingPool& blocking,
                                                          std::shared_ptr<util::RetrySignal> retry = nullptr,
                                                          std::shared_ptr<util::WorkerState> worker_state = nullptr);

}  // namespace sorvane::core
