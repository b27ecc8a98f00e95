// Start-up recovery: work an earlier run left unfinished, read back from the stored statuses.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/indexing_job.h"
#include "core/transcription_store.h"
#include "db/connection.h"

namespace sorvane::app {

struct RecoveredWork {
    // Every file waiting to be indexed, in the order it was added.
    std::vector<core::IndexingJob> indexing;
    // The transcriptions left waiting on files that are not to be indexed first; those of the
    // others follow once their indexing has ended (core::send_waiting_transcription).
    std::vector<core::RecoveryRow> transcriptions;
};

// Puts files whose indexing was cut off back to 'pending' (a failure there is ignored: they
// stay 'processing', shown as running, and can be queued again by hand), then lists what to
// hand to the indexing queue and to the transcription worker again. Fails only when a listing
// query cannot be prepared.
std::expected<RecoveredWork, std::string> recover_interrupted_work(db::Connection& connection);

}  // namespace sorvane::app
