#include "ai/speech_segmenter.h"

#include <algorithm>
#include <array>
#include <string>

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

}  // namespace sorvane::ai
