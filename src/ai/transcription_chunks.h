// Which samples of a file go to the speech recogniser, and where its times land in the file:
// 30-second pieces of every speech segment, or of the whole file when it has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvane::ai {

inline constexpr std::uint64_t whisper_sample_rate = 16'000;
inline constexpr std::uint64_t whisper_chunk_samples = 480'000;  // 30 s: what one recogniser window takes
inline constexpr double whisper_chunk_sec = 30.0;

// A stretch of the file in seconds, as the speech segments are stored.
struct TimeSpan {
    double start_sec = 0.0;
    double end_sec = 0.0;
};

// Samples [start_sample, end_sample) of the decoded audio; the recogniser's times for it are
// counted from offset_sec of the file.
struct TranscriptionChunk {
    std::uint64_t start_sample = 0;
    std::uint64_t end_sample = 0;
    double offset_sec = 0.0;

    bool operator==(const TranscriptionChunk&) const = default;
};

// seconds x 16,000 truncated toward zero; negative and not-a-number give 0, values beyond the
// 64-bit range its largest value.
std::uint64_t seconds_to_sample(double seconds);

// The chunks of a decoding of `sample_count` samples. Without speech segments: consecutive
// 30-second pieces of the whole file, at least one (an empty decoding gives one empty chunk).
// With them, in the order given: each segment cut at the end of the audio and split into
// 30-second pieces, offset by the segment's start. A segment left with nothing to cut (it starts
// at or past the end of the audio, or ends before it starts, as when the file was replaced after
// it was indexed) gives no chunk.
std::vector<TranscriptionChunk> plan_chunks(std::uint64_t sample_count,
                                            const std::optional<std::vector<TimeSpan>>& speech_segments);

// The window cutting, for audio that arrives piece by piece: copies what of `piece` (the file's
// samples from piece_start on) lies within the chunk into `window` (whisper_chunk_samples long),
// at the chunk's own position, so that the chunk's first sample lands at window[0]. Samples
// outside the chunk, and window places outside the piece, are left as they are. Returns the
// number of samples copied.
std::size_t cut_into_window(std::span<const float> piece, std::uint64_t piece_start, const TranscriptionChunk& chunk,
                            std::span<float> window);

// How many seconds of the file's audio the chunk's window holds; the rest of it is padding.
double chunk_audio_sec(const TranscriptionChunk& chunk);

}  // namespace sorvane::ai
