// The stretches of a file that hold speech, derived from its sound events: speech-like events
// merged across gaps shorter than 1.5 s. The transcription reads them to choose what to
// transcribe.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace sorvane::ai {

inline constexpr double speech_merge_gap_sec = 1.5;

struct SpeechSegment {
    double start_sec = 0.0;
    double end_sec = 0.0;
    double confidence = 0.0;  // the mean of its events' confidences

    bool operator==(const SpeechSegment&) const = default;
};

// One speech event, its class already judged.
struct SpeechCandidate {
    double start_sec = 0.0;
    double end_sec = 0.0;
    double confidence = 0.0;
};

// Whether the class name marks speech: it contains, in any letter case, one of "speech",
// "conversation", "narration", "whispering", "shout", "yell", "screaming", "child".
bool is_speech_event(std::string_view category);

// Candidates in start order merged into segments: a candidate starting less than 1.5 s after
// the segment's end so far (or overlapping it) joins it; the segment ends at the latest end.
std::vector<SpeechSegment> merge_speech_candidates(std::span<const SpeechCandidate> candidates);

}  // namespace sorvane::ai
