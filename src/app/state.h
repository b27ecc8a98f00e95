// The managed application state: what setup builds once and the commands take by name.
#pragma once

#include <filesystem>
#include <memory>

#include "ai/embeddings.h"
#include "app/write_queue.h"
#include "core/indexing_job.h"
#include "core/transcription_worker.h"
#include "db/pool.h"
#include "log/log_buffer.h"
#include "util/blocking_pool.h"
#include "util/event_sink.h"
#include "util/outside_reads.h"
#include "util/retry_signal.h"
#include "util/thread_pool.h"
#include "util/worker_state.h"

namespace sorvane::app {

struct AppState {
    db::DbPool pool;                               // `pool`
    std::shared_ptr<log::LogBuffer> log_buffer;    // `logBuf`
    core::IndexingQueueHandle indexing_queue;      // `handle`
    // Empty until the embeddings worker has loaded the model and the class vectors.
    std::shared_ptr<ai::EmbeddingsState> embeddings;  // `emb`
    std::shared_ptr<util::EventSink> app;          // `app`
    std::filesystem::path data_dir;
    // The asynchronous run time on which task commands and workers run. Not owned: a task may
    // hold the last reference to this state, and a pool cannot be destroyed from its own thread.
    util::ThreadPool& tasks;
    // One thread: the commands that write (settings, removals, the factory reset, requests and
    // stops) run here one at a time in the order they were asked for, off the window's thread
    // and without contending with each other for the database's write lock. Not owned, as above.
    util::ThreadPool& library_writes;
    // What waits for that thread, in order (see app/write_queue.h).
    std::shared_ptr<WriteQueue> writes = std::make_shared<WriteQueue>();
    // The pool for blocking work (a search's query embedding), not owned for the same reason.
    util::BlockingPool& blocking;
    // The transcription queue's sending end; destroying the state stops and joins its worker.
    std::shared_ptr<core::TranscriptionWorker> transcription;  // `transcription`
    // Wakes the model workers that gave up, when the user asks them to try again.
    std::shared_ptr<util::RetrySignal> model_retry = std::make_shared<util::RetrySignal>();
    // How far each model worker has got, for a page that opened after its events went out.
    std::shared_ptr<util::WorkerState> indexing_worker_state = std::make_shared<util::WorkerState>();
    std::shared_ptr<util::WorkerState> embeddings_worker_state = std::make_shared<util::WorkerState>();
    // The threads on which the files the user adds are read (see util/outside_reads.h).
    std::shared_ptr<util::OutsideReads> outside_reads = std::make_shared<util::OutsideReads>();
};

}  // namespace sorvane::app
