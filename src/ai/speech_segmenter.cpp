#include "ai/speech_segmenter.h"

#include <algorithm>
#include <array>

#include "db/transaction.h"

namespace sorvane::ai {

namespace {

constexpr std::array<std::string_view, 10> speech_keywords = {
    "speech", "conversation", "narration", "whispering", "shout",
    "yell",   "screaming",    "child",     "male speech", "female speech",
};

// ASCII lower-casing finds exactly what full Unicode lower-casing would: the keywords are
// plain ASCII, and the only non-ASCII letter that lower-cases into one of their letters (the
// dotted capital I) brings a combining dot along, which no keyword contains.
std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

struct Accumulating {
    double start_sec;
    double end_sec;
    double confidence_sum;
    std::size_t count;

    SpeechSegment close() const {
        return {start_sec, end_sec, confidence_sum / static_cast<double>(count)};
    }
};

// A row whose columns are not the types the table declares is passed over; a failure of the
// read itself ends the call, so that a partial list is never stored as the file's segments.
std::expected<std::vector<SpeechCandidate>, std::string> collect_speech_candidates(db::Statement& events) {
    std::vector<SpeechCandidate> candidates;
    while (true) {
        auto row = events.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return candidates;
        auto start = events.column<double>(0);
        auto end = events.column<double>(1);
        auto category = events.column<std::string>(2);
        auto confidence = events.column<double>(3);
        if (!start || !end || !category || !confidence) continue;
        if (is_speech_event(*category)) candidates.push_back({*start, *end, *confidence});
    }
}

std::expected<void, std::string> replace_segments(db::Connection& connection, std::int64_t file_id,
                                                  std::span<const SpeechSegment> segments) {
    if (auto deleted = connection.execute("DELETE FROM speech_segments WHERE file_id=?1", file_id); !deleted)
        return std::unexpected(deleted.error());
    auto insert = connection.prepare(
        "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (?1,?2,?3,?4)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& segment : segments) {
        insert->reset();
        if (auto bound = insert->bind_all(file_id, segment.start_sec, segment.end_sec, segment.confidence); !bound)
            return std::unexpected(bound.error());
        if (auto done = insert->run(); !done) return std::unexpected(done.error());
    }
    return {};
}

}  // namespace

bool is_speech_event(std::string_view category) {
    const std::string lowered = ascii_lowercase(category);
    return std::ranges::any_of(speech_keywords,
                               [&](std::string_view keyword) { return lowered.find(keyword) != std::string::npos; });
}

std::vector<SpeechSegment> merge_speech_candidates(std::span<const SpeechCandidate> candidates) {
    std::vector<SpeechSegment> segments;
    if (candidates.empty()) return segments;
    Accumulating open{candidates[0].start_sec, candidates[0].end_sec, candidates[0].confidence, 1};
    for (const auto& candidate : candidates.subspan(1)) {
        const double gap = candidate.start_sec - open.end_sec;
        // A gap that is not a number fails the test and starts a new segment.
        if (gap < speech_merge_gap_sec) {
            open.end_sec = std::max(open.end_sec, candidate.end_sec);
            open.confidence_sum += candidate.confidence;
            ++open.count;
        } else {
            segments.push_back(open.close());
            open = {candidate.start_sec, candidate.end_sec, candidate.confidence, 1};
        }
    }
    segments.push_back(open.close());
    return segments;
}

std::expected<std::vector<SpeechSegment>, std::string> save_speech_segments(db::Connection& connection,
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

    std::vector<SpeechSegment> segments = merge_speech_candidates(*candidates);
    if (auto replaced = replace_segments(connection, file_id, segments); !replaced)
        return std::unexpected(replaced.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return segments;
}

}  // namespace sorvane::ai
