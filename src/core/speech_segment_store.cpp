/*
 * Rebuilds a file's speech segments from its stored sound events. Inside one immediate transaction
 * it reads the events in start order and keeps those is_speech_event accepts.
 * merge_speech_candidates merges them into segments, which then take the place of every stored row
 * for the file. Each failure returns before the commit, and the segments are returned only after
 * it.
 */
#include "core/speech_segment_store.h"

#include <span>

#include "db/transaction.h"

namespace sorvane::core {

namespace {

// A row whose columns are not the types the table declares is passed over; a failure of the
// read itself ends the call, so that a partial list is never stored as the file's segments.
std::expected<std::vector<ai::SpeechCandidate>, std::string> collect_speech_candidates(db::Statement& events) {
    // The query orders by start_sec, so the candidates reach the merge sorted by start.
    std::vector<ai::SpeechCandidate> candidates;
    while (true) {
        auto row = events.step();
        if (!row) return std::unexpected(row.error());
        // A file with no speech events returns an empty list. That deletes every stored segment of
        // the file and inserts none.
        if (!*row) return candidates;
        auto start = events.column<double>(0);
        auto end = events.column<double>(1);
        auto category = events.column<std::string>(2);
        auto confidence = events.column<double>(3);
        if (!start || !end || !category || !confidence) continue;
        if (ai::is_speech_event(*category)) candidates.push_back({*start, *end, *confidence});
    }
}

std::expected<void, std::string> replace_segments(db::Connection& connection, std::int64_t file_id,
                                                  std::span<const ai::SpeechSegment> segments) {
    // The deletion comes first so that each call replaces the file's segments rather than adding
    // to them. Calling twice leaves one copy.
    if (auto deleted = connection.execute("DELETE FROM speech_segments WHERE file_id=?1", file_id); !deleted)
        return std::unexpected(deleted.error());
    auto insert = connection.prepare(
        "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (?1,?2,?3,?4)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& segment : segments) {
        // The prepared insert is reused for each segment, so it is reset before its values are
        // bound again.
        insert->reset();
        if (auto bound = insert->bind_all(file_id, segment.start_sec, segment.end_sec, segment.confidence); !bound)
            return std::unexpected(bound.error());
        if (auto done = insert->run(); !done) return std::unexpected(done.error());
    }
    return {};
}

}  // namespace

std::expected<std::vector<ai::SpeechSegment>, std::string> save_speech_segments(db::Connection& connection,
                                                                                std::int64_t file_id) {
    // Immediate: the transaction reads before it writes, and must not meet a refused lock
    // upgrade half-way.
    auto transaction = db::Transaction::begin(connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());

    auto events = connection.prepare(
        "SELECT start_sec, end_sec, category, confidence FROM audio_events WHERE file_id=?1 ORDER BY start_sec");
    if (!events) return std::unexpected(events.error());
    if (auto bound = events->bind(1, file_id); !bound) return std::unexpected(bound.error());
    auto candidates = collect_speech_candidates(*events);
    if (!candidates) return std::unexpected(candidates.error());

    std::vector<ai::SpeechSegment> segments = ai::merge_speech_candidates(*candidates);
    if (auto replaced = replace_segments(connection, file_id, segments); !replaced)
        return std::unexpected(replaced.error());
    // The commit comes last, so the caller gets segments only once they are stored.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return segments;
}

}  // namespace sorvane::core
