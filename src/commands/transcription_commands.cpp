#include "commands/transcription_commands.h"

#include <fmt/format.h>

#include "ai/transcriber.h"
#include "commands/stored_file_path.h"
#include "core/transcription_store.h"

namespace sorvane::commands {

void write_json(util::JsonWriter& json, const TranscriptSegment& segment) {
    json.begin_object()
        .key("segment_index").value(segment.segment_index)
        .key("start_sec").value(segment.start_sec)
        .key("end_sec").value(segment.end_sec)
        .key("text").value(segment.text)
        .end_object();
}

std::expected<void, std::string> transcribe_file(std::int64_t file_id, std::string_view language,
                                                 const db::DbPool& pool, core::TranscriptionWorker& worker) {
    // A code the recogniser does not know would be read as no language at all and give a
    // transcript of nonsense reported as done.
    const std::optional<std::string> code = ai::transcription_language_code(language);
    if (!code) return std::unexpected(ai::language_refusal(language));
    auto path = stored_file_path(pool, file_id);
    if (!path) return std::unexpected(path.error());
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    // A request that follows a Stop is a new one, even in the language of the request stopped,
    // and takes the place of a run the Stop has not reached yet.
    const bool after_stop = core::is_transcription_cancelled(**connection, file_id);
    if (!after_stop && worker.is_asked(file_id, *code)) return {};
    auto marked = core::mark_transcription_pending(**connection, file_id, *code);
    if (!marked) return std::unexpected(marked.error());
    worker.enqueue(file_id, std::move(*path), *code, after_stop);
    return {};
}

std::expected<void, std::string> transcribe_segment(std::int64_t file_id, double, double, const db::DbPool& pool,
                                                    core::TranscriptionWorker& worker) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto path = stored_file_path(**connection, file_id);
    if (!path) return std::unexpected(fmt::format("File {} not found", file_id));
    const bool after_stop = core::is_transcription_cancelled(**connection, file_id);
    if (!after_stop && worker.is_asked(file_id, "he")) return {};
    (void)core::mark_transcription_pending_unless_started(**connection, file_id);
    worker.enqueue(file_id, std::move(*path), "he", after_stop);
    return {};
}

std::expected<void, std::string> cancel_transcription(std::int64_t file_id, const db::DbPool& pool,
                                                      const core::TranscriptionWorker& worker, util::EventSink& app) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto cancelled = core::mark_transcription_cancelled(**connection, file_id);
    if (!cancelled) return std::unexpected(cancelled.error());
    // A run that starts meanwhile finds the file 'cancelled' and is skipped; one that had just
    // started announces its own end as well, which the page takes the same way.
    if (*cancelled && !worker.is_running(file_id))
        app.emit("transcription-cancelled", core::transcription_result_json(file_id, 0, **cancelled));
    return {};
}

std::expected<std::vector<TranscriptSegment>, std::string> get_transcription(std::int64_t file_id,
                                                                             const db::DbPool& pool) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement = (*connection)->prepare(
        "SELECT segment_index, start_sec, end_sec, text FROM transcriptions WHERE file_id=?1 ORDER BY start_sec");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, file_id); !bound) return std::unexpected(bound.error());
    std::vector<TranscriptSegment> segments;
    for (;;) {
        // A failed step is the command's failure: a cut transcript must not pass for the whole.
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return segments;
        auto index = statement->column<std::int64_t>(0);
        auto start = statement->column<double>(1);
        auto end = statement->column<double>(2);
        auto text = statement->column<std::string>(3);
        if (index && start && end && text) segments.push_back({*index, *start, *end, std::move(*text)});
    }
}

}  // namespace sorvane::commands
