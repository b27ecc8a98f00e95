// The setup step: opens the database, builds the managed state, recovers unfinished work.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/recovery.h"
#include "app/state.h"

namespace sorvane::app {

struct Startup {
    std::shared_ptr<AppState> state;
    // Kept for the indexing worker, which serves the queue the commands fill.
    util::Receiver<core::IndexingJob> indexing_jobs;
    // What an earlier run left unfinished, to hand to the workers.
    RecoveredWork recovered;
};

// Blocks its thread for its whole length (the database opening and the recovery). A failure
// ends start-up: "Failed to initialize database: {}", "DB pool error: {}", the data folder's or
// the recovery query's own text.
std::expected<Startup, std::string> setup(std::shared_ptr<log::LogBuffer> log_buffer, std::shared_ptr<util::EventSink> app,
                                          util::ThreadPool& tasks, util::ThreadPool& library_writes,
                                          util::BlockingPool& blocking);

}  // namespace sorvane::app
