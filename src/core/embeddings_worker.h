// The embeddings worker: the one task that makes the sentence-embedding model present, loads
// it with the sound-class vectors and publishes them for the free-text search.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <stop_token>

#include "ai/embeddings.h"
#include "app/app_handle.h"
#include "util/blocking_pool.h"

namespace sorvane::core {

// Makes minilm.onnx and minilm_tokenizer.json present (with progress events), loads them,
// makes the class map present, loads or computes the class vectors, puts the Embedder into
// `state` in one write and emits "embeddings-ready". The first failure is logged, emitted as
// "embeddings-error" with its text, and ends the worker, leaving `state` empty. Model loading
// and the class vectors run on `blocking`. Once `stop` is requested the worker ends before
// its next step, silently.
void embeddings_worker(std::shared_ptr<app::AppHandle> app, std::filesystem::path data_dir,
                       std::shared_ptr<ai::EmbeddingsState> state, util::BlockingPool& blocking,
                       std::stop_token stop = {});

// The worker running on a thread of the blocking pool, which must outlive this. Destroying it
// stops the worker (a download under way is abandoned) and waits until it has ended, so
// nothing it runs touches the data folder or the application afterwards.
class EmbeddingsWorkerHandle {
public:
    EmbeddingsWorkerHandle(std::shared_ptr<app::AppHandle> app, std::filesystem::path data_dir,
                           std::shared_ptr<ai::EmbeddingsState> state, util::BlockingPool& blocking);
    ~EmbeddingsWorkerHandle();

    EmbeddingsWorkerHandle(const EmbeddingsWorkerHandle&) = delete;
    EmbeddingsWorkerHandle& operator=(const EmbeddingsWorkerHandle&) = delete;

private:
    std::stop_source stop_;
    std::future<void> finished_;
};

}  // namespace sorvane::core
